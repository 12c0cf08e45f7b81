# The Windows tests. Cross-built, they run under Wine (the build's
# emulator), in a Wine profile of the build's own made before the first test
# program is listed, and inside the fixture "wine_desktop": a private Xvfb,
# and a Wine server kept up meanwhile with Wine's own processes started
# before any test (a Wine process that a test started would hold that
# test's output open for as long as the server lives).
if(CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wine/made
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh ${CMAKE_BINARY_DIR}/wine
    COMMENT "Making the Wine profile of the tests" VERBATIM)
  add_custom_target(kestrum_wine_prefix DEPENDS ${CMAKE_BINARY_DIR}/wine/made)
  add_dependencies(kestrum_unit_tests kestrum_wine_prefix)

  add_test(NAME windows_desktop_start
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh start ${CMAKE_BINARY_DIR})
  add_test(NAME windows_desktop_stop
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh stop ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_desktop_start PROPERTIES FIXTURES_SETUP wine_desktop)
  set_tests_properties(windows_desktop_stop PROPERTIES FIXTURES_CLEANUP wine_desktop)
endif()

# The backend's own logic, without posting.
add_executable(kestrum_windows_unit_tests src/platform/windows/windows_test.cpp)
target_link_libraries(kestrum_windows_unit_tests PRIVATE kestrum_native kestrum_test_main)
if(TARGET kestrum_wine_prefix)
  add_dependencies(kestrum_windows_unit_tests kestrum_wine_prefix)
endif()
kestrum_discover_tests(kestrum_windows_unit_tests)

# The executable through pipes: the same tests as on POSIX systems, but for
# those of the Linux desktops (GNOME's, linux_*).
file(GLOB KESTRUM_PROCESS_TESTS CONFIGURE_DEPENDS tests/process/*_test.cpp)
list(FILTER KESTRUM_PROCESS_TESTS EXCLUDE REGEX "/(gnome_test|linux_[^/]*)\\.cpp$")
add_executable(kestrum_process_tests ${KESTRUM_PROCESS_TESTS} tests/support/child_windows.cpp)
target_include_directories(kestrum_process_tests PRIVATE tests src)
target_compile_definitions(kestrum_process_tests PRIVATE KESTRUM_BINARY="$<TARGET_FILE:kestrum>")
target_link_libraries(kestrum_process_tests PRIVATE kestrum_test_main nlohmann_json::nlohmann_json)
add_dependencies(kestrum_process_tests kestrum)
if(TARGET kestrum_wine_prefix)
  add_dependencies(kestrum_process_tests kestrum_wine_prefix)
endif()
kestrum_discover_tests(kestrum_process_tests PROPERTIES LABELS process)

# End-to-end: the agent against a window of the tests' own. They share the
# one pointer and keyboard, so they never run alongside each other.
file(GLOB KESTRUM_WINDOWS_E2E_TESTS CONFIGURE_DEPENDS tests/e2e/windows/*.cpp)
add_executable(kestrum_windows_e2e_tests ${KESTRUM_WINDOWS_E2E_TESTS}
  tests/support/child_windows.cpp)
target_include_directories(kestrum_windows_e2e_tests PRIVATE tests src)
target_compile_definitions(kestrum_windows_e2e_tests PRIVATE
  KESTRUM_BINARY="$<TARGET_FILE:kestrum>")
target_link_libraries(kestrum_windows_e2e_tests PRIVATE user32 kestrum_test_main
  nlohmann_json::nlohmann_json)
add_dependencies(kestrum_windows_e2e_tests kestrum)
if(TARGET kestrum_wine_prefix)
  add_dependencies(kestrum_windows_e2e_tests kestrum_wine_prefix)
endif()
kestrum_discover_tests(kestrum_windows_e2e_tests
  PROPERTIES LABELS e2e RUN_SERIAL TRUE)

if(CMAKE_CROSSCOMPILING)
  # Run from Linux with nothing in the environment but what Wine needs, its
  # standard streams Unix pipes: every line ends in a line feed alone, the
  # end of input ends serve, and not a byte of Wine's or the agent's reaches
  # standard error.
  add_test(NAME windows_status_in_a_clean_environment
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/clean-environment.sh $<TARGET_FILE:kestrum>
      ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_status_in_a_clean_environment PROPERTIES
    LABELS process FIXTURES_REQUIRED wine_desktop TIMEOUT 60)
endif()
