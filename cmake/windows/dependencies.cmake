# The libraries that the Windows build needs and Debian ships only for Linux,
# built for Windows from Debian's own sources into the build folder, once,
# at configure time: utf8proc from its source package (fetched through a
# deb-src list of the build's own), GoogleTest from the sources its package
# installs. nlohmann-json is a header and is used as packaged.
set(KESTRUM_WINDOWS_DEPENDENCIES ${CMAKE_BINARY_DIR}/windows-dependencies)
set(KESTRUM_DEPENDENCY_LOG ${CMAKE_BINARY_DIR}/windows-dependencies.log)
list(APPEND CMAKE_PREFIX_PATH ${KESTRUM_WINDOWS_DEPENDENCIES})
# utf8proc is linked in: the executable needs no DLL beside it.
set(KESTRUM_STATIC_UTF8PROC ON)

# Configures, builds and installs one CMake project for Windows; its output
# goes to the log, shown only when it fails.
function(kestrum_build_for_windows name source)
  set(folder ${CMAKE_BINARY_DIR}/windows-dependencies-build/${name})
  foreach(step IN ITEMS configure compile install)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} -S ${source} -B ${folder} -G Ninja
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX=${KESTRUM_WINDOWS_DEPENDENCIES} -DBUILD_SHARED_LIBS=OFF ${ARGN})
    elseif(step STREQUAL "compile")
      set(command ${CMAKE_COMMAND} --build ${folder})
    else()
      set(command ${CMAKE_COMMAND} --install ${folder})
    endif()
    execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    file(APPEND ${KESTRUM_DEPENDENCY_LOG} "${out}")
    if(failed)
      message(FATAL_ERROR "building ${name} for Windows failed at ${step}:\n${out}")
    endif()
  endforeach()
endfunction()

if(NOT EXISTS ${KESTRUM_WINDOWS_DEPENDENCIES}/lib/libutf8proc.a)
  set(sources ${CMAKE_BINARY_DIR}/debian-sources)
  file(REMOVE_RECURSE ${sources})
  execute_process(
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/debian-source.sh utf8proc ${sources}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
  file(APPEND ${KESTRUM_DEPENDENCY_LOG} "${out}")
  if(failed)
    message(FATAL_ERROR "fetching utf8proc's Debian source failed:\n${out}")
  endif()
  file(GLOB utf8proc_source LIST_DIRECTORIES true ${sources}/utf8proc-*)
  kestrum_build_for_windows(utf8proc ${utf8proc_source})
endif()

if(KESTRUM_TESTS AND NOT EXISTS ${KESTRUM_WINDOWS_DEPENDENCIES}/lib/cmake/GTest)
  # Linked statically into each test, as the agent links its runtime.
  kestrum_build_for_windows(googletest /usr/src/googletest -DBUILD_GMOCK=OFF
    -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF)
endif()

# The header-only JSON library, from the Linux package: it is the same text,
# seen through a folder of its own so that no other Linux header is.
file(MAKE_DIRECTORY ${KESTRUM_WINDOWS_DEPENDENCIES}/json)
file(CREATE_LINK /usr/include/nlohmann ${KESTRUM_WINDOWS_DEPENDENCIES}/json/nlohmann SYMBOLIC)
if(NOT EXISTS ${KESTRUM_WINDOWS_DEPENDENCIES}/json/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp is missing: install nlohmann-json3-dev")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KESTRUM_WINDOWS_DEPENDENCIES}/json)
