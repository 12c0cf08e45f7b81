// Preloaded into an agent by the serve benchmark: counts the heap
// allocations the process makes and, as it exits, writes the count to the
// file that KESTRUM_BENCH_ALLOCATIONS names. Every call goes on to the C
// library's own allocator (glibc's, so Linux only); operator new comes here
// through malloc.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<unsigned long> allocations{0};

void counted() { allocations.fetch_add(1, std::memory_order_relaxed); }

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    counted();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    counted();
    return __libc_calloc(count, size);
}

// Every call counts, since each may move the block.
void* realloc(void* block, std::size_t size) {
    counted();
    return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

void* memalign(std::size_t alignment, std::size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    counted();
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? 12 /* ENOMEM */ : 0;
}

__attribute__((destructor)) void reportAllocations() {
    const char* path = std::getenv("KESTRUM_BENCH_ALLOCATIONS");
    if (path == nullptr) return;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lu\n", allocations.load());
    if (length > 0) (void)!::write(file, text, static_cast<std::size_t>(length));
    ::close(file);
}

} // extern "C"
