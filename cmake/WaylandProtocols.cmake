# Client bindings for Wayland protocols, made by wayland-scanner at build time
# from the protocol descriptions that the distribution ships (or that this
# repository keeps, where none does).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner and wayland-protocols are needed (libwayland-dev, wayland-protocols)")
endif()

# Adds the header and the interface code of one protocol to a library of C
# sources; the headers land in the build's wayland-protocols folder.
function(kestrum_add_wayland_protocol library xml)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/wayland-protocols)
  add_custom_command(
    OUTPUT ${dir}/${name}-client.h ${dir}/${name}.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}.c
    DEPENDS ${xml} VERBATIM)
  target_sources(${library} PRIVATE ${dir}/${name}-client.h ${dir}/${name}.c)
  target_include_directories(${library} PUBLIC ${dir})
endfunction()
