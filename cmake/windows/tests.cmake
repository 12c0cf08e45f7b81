# The Windows tests, run under Wine when cross-built: in a Wine profile of
# the build's own, made before the first test program is listed.
if(CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wine/made
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh ${CMAKE_BINARY_DIR}/wine
    COMMENT "Making the Wine profile of the tests" VERBATIM)
  add_custom_target(kestrum_wine_prefix DEPENDS ${CMAKE_BINARY_DIR}/wine/made)
  add_dependencies(kestrum_unit_tests kestrum_wine_prefix)
endif()
