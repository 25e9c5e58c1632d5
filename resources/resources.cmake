# The Windows-only part of the installer executable's build, included from
# installer/CMakeLists.txt: its resources (icon, version information,
# manifest) and its link options. The system libraries the Windows backend
# needs come with its target, zorp_windows.

# The "HI" icon is the same picture as the icon payload, whatever file a
# packager embeds. A copy under a fixed name keeps the resource script free of
# absolute paths and makes the resources rebuild whenever that file changes.
set(ZORP_RESOURCE_ICON_SOURCE "${ZORP_ICON_PAYLOAD_PATH}")
set(ZORP_RESOURCE_DIR "${CMAKE_CURRENT_BINARY_DIR}/resources")
add_custom_command(
  OUTPUT "${ZORP_RESOURCE_DIR}/HI.ico"
  COMMAND "${CMAKE_COMMAND}" -E copy "${ZORP_RESOURCE_ICON_SOURCE}" "${ZORP_RESOURCE_DIR}/HI.ico"
  DEPENDS "${ZORP_RESOURCE_ICON_SOURCE}"
  COMMENT "Taking the installer's icon from ${ZORP_RESOURCE_ICON_SOURCE}"
  VERBATIM)

set(ZORP_RESOURCE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/installer.rc")
target_sources(zorp_installer PRIVATE "${ZORP_RESOURCE_SCRIPT}" "${ZORP_RESOURCE_DIR}/HI.ico")
# windres looks for the files a script names in its include directories, and
# the files it embeds appear in no dependency list of their own.
set_source_files_properties("${ZORP_RESOURCE_SCRIPT}" PROPERTIES
  INCLUDE_DIRECTORIES "${ZORP_RESOURCE_DIR};${CMAKE_CURRENT_LIST_DIR}"
  OBJECT_DEPENDS "${ZORP_RESOURCE_DIR}/HI.ico;${CMAKE_CURRENT_LIST_DIR}/installer.manifest")

# Leaves the C++ demangler and the printf it brings out of the executable;
# the replacement is in platform/windows.cpp.
target_link_options(zorp_installer PRIVATE -Wl,--wrap=__cxa_demangle)
