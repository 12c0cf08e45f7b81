// The baseline for the serve benchmark: the least an agent can do, through
// the same standard streams. It announces itself, then answers every line
// with "ok", flushing each reply.
#include <cstdio>
#include <cstdlib>

int main() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, stdin) != -1) {
        std::fputs("ok\n", stdout);
        std::fflush(stdout);
    }
    std::free(line);
    return 0;
}
