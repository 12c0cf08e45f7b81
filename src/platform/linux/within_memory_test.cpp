#include "platform/linux/within_memory.h"

#include <gtest/gtest.h>

namespace kestrum::linuxdesk {
namespace {

int made = 0;

bool postRunningOut(int) { throw std::bad_alloc(); }
bool postAnswering(int value) { return value == 7; }
int* makeRunningOut() { throw std::bad_alloc(); }
int* makeAnswering() { return &made; }
void prepareRunningOut(const char*, std::size_t) { throw std::bad_alloc(); }

TEST(WithinMemory, AnAllocationThatFailsInsideAnswersAsAFailureOfTheOperation) {
    EXPECT_FALSE(withinMemory<postRunningOut>(7));
    EXPECT_EQ(withinMemory<makeRunningOut>(), nullptr);
    EXPECT_NO_THROW(withinMemory<prepareRunningOut>("x", 1));
}

TEST(WithinMemory, OtherwiseTheOperationAnswersItself) {
    EXPECT_TRUE(withinMemory<postAnswering>(7));
    EXPECT_FALSE(withinMemory<postAnswering>(8));
    EXPECT_EQ(withinMemory<makeAnswering>(), &made);
}

} // namespace
} // namespace kestrum::linuxdesk
