// The main of the Windows test programs: GoogleTest's, but the process ends
// at once when the tests are done. Under Wine a process that returns from
// main goes through ExitProcess, which tells the Wine server it has ended
// and then runs the Unix libraries' exit handlers (X11's among them, once a
// window was made); the server polls for the Unix process and kills it with
// SIGKILL when it is still there about half a second later. On a loaded
// machine those handlers can take that long, and then a program whose tests
// all passed is seen killed by a signal. TerminateProcess on the process
// itself leaves at once, with the tests' own status. The tests' objects need
// no destructors to run: the system takes back what they held.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
