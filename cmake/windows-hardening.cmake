# The protections of the Windows programs that the compiler and the loader
# give, included from installer/CMakeLists.txt.
#
# Every function with a local array or a local whose address is taken checks
# a stack cookie before it returns (-fstack-protector-strong). The cookie is
# the program's own, __stack_chk_guard, seeded by the loader through the load
# configuration; a failed check ends the process at once
# (platform/windows_hardening.cpp). GCC's libssp, which would set it in a
# constructor that loads a DLL, is never linked: the options are the
# compiler's only, never the link's (the driver adds -lssp to a link that
# names them), and link-time optimisation keeps them with each function.
set(ZORP_WINDOWS_HARDENING_OPTIONS -fstack-protector-strong)

# The cookie and the failure, and the load configuration: a member of the
# Windows backend, so that every program that links the backend has them. The
# file is compiled without link-time optimisation, whose whole-program view
# would drop the configuration that only the linker and the loader read. A
# program linked as the installer is (zorp_link_as_installer) keeps the
# configuration; in another one it is left out, and its cookie keeps its
# fixed value.
function(zorp_windows_hardening_sources backend)
  set(source "${PROJECT_SOURCE_DIR}/installer/platform/windows_hardening.cpp")
  target_sources(${backend} PRIVATE "${source}")
  set_source_files_properties("${source}" TARGET_DIRECTORY ${backend} PROPERTIES
    COMPILE_OPTIONS "-fno-lto" SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Links a program as the installer is linked: with the installer's linker
# script (installer/installer.ld, made by the target zorp_linker_script of
# installer/CMakeLists.txt), which keeps the load configuration, and
# finished with what GNU ld cannot write itself (cmake/finish-image.py): the
# header's entries of the load configuration and of the shadow-stack
# compatibility entry, the resource section read-only, the checksum.
function(zorp_link_as_installer target)
  set(script "${PROJECT_BINARY_DIR}/installer/installer.ld")
  add_dependencies(${target} zorp_linker_script)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}" "${PROJECT_SOURCE_DIR}/cmake/finish-image.py")
  target_link_options(${target} PRIVATE "-Wl,-T,${script}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/finish-image.py" "$<TARGET_FILE:${target}>"
    VERBATIM)
endfunction()
