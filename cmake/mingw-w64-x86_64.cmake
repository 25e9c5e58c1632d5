# Cross-compiles for 64-bit Windows (PE32+, console subsystem) with Debian's
# mingw-w64 packages: gcc-mingw-w64-x86-64-posix, g++-mingw-w64-x86-64-posix
# and binutils-mingw-w64-x86-64.
#
# The executable must run from a bare folder on any Windows, so everything the
# compiler brings is linked in (-static): without it the posix-thread variant
# of the runtime pulls in libwinpthread-1.dll, and libstdc++ and libgcc their
# own DLLs.
#
# Builds are reproducible: two clean builds of the same tree, wherever they
# sit, give the same bytes. The linker writes no time stamp, and no absolute
# source or build path reaches the output (the prefix maps cover __FILE__ and
# debug info alike).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_ASM_COMPILER ${ZORP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_RC_COMPILER ${ZORP_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross sysroot only; programs that run
# during the build (and the tests' host tools) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Maps the build tree before the source tree's own mapping can shorten it,
# since GCC tries the map given last first.
set(ZORP_PREFIX_MAPS "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build")

# Each function and object in its own section, so that the linker can drop
# what nothing uses.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections ${ZORP_PREFIX_MAPS}")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections ${ZORP_PREFIX_MAPS}")
set(CMAKE_ASM_FLAGS_INIT "${ZORP_PREFIX_MAPS}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -mconsole -Wl,--gc-sections -Wl,--no-insert-timestamp")
# The release builds carry no symbols.
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
