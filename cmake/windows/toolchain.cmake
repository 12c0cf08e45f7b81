# Cross-builds for 64-bit Windows with Debian's mingw-w64 and runs what it
# builds under Wine. Only the -posix compilers carry std::thread and
# std::mutex; the default ones use win32 threads and reject them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRUM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRUM_MINGW_TRIPLET}-windres)

# Libraries and packages come from the mingw tree and from what the build
# makes for Windows itself (the dependencies folder, below the build); the
# programs that run during the build are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUM_MINGW_TRIPLET} ${CMAKE_BINARY_DIR}/windows-dependencies)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable the build runs (test discovery, ctest) goes through Wine,
# in a Wine profile of the build's own and with nothing of Wine's on
# standard error.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# Every executable carries its C and C++ runtimes and winpthread: it runs
# with no DLL beside it but Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
