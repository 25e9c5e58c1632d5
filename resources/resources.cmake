# The Windows-only part of the installer executable's build, included from
# installer/CMakeLists.txt: its resources (icon, version information,
# manifest). The system libraries the Windows backend needs come with its
# target, zorp_windows.

# The "HI" icon is the same picture as the icon payload, whatever file a
# packager embeds, with its 32-bit images stored as PNG entries: the
# uncompressed image would otherwise be a second copy of the payload's
# 67 KB. It is written under a fixed name beside the resource script's output,
# which keeps the script free of absolute paths and makes the resources
# rebuild whenever that file changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZORP_RESOURCE_ICON_SOURCE "${ZORP_ICON_PAYLOAD_PATH}")
set(ZORP_RESOURCE_DIR "${CMAKE_CURRENT_BINARY_DIR}/resources")
set(ZORP_ICON_CONVERTER "${CMAKE_CURRENT_LIST_DIR}/png-icon.py")
add_custom_command(
  OUTPUT "${ZORP_RESOURCE_DIR}/HI.ico"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${ZORP_RESOURCE_DIR}"
  COMMAND "${Python3_EXECUTABLE}" "${ZORP_ICON_CONVERTER}" "${ZORP_RESOURCE_ICON_SOURCE}" "${ZORP_RESOURCE_DIR}/HI.ico"
  DEPENDS "${ZORP_RESOURCE_ICON_SOURCE}" "${ZORP_ICON_CONVERTER}"
  COMMENT "Making the installer's icon from ${ZORP_RESOURCE_ICON_SOURCE}"
  VERBATIM)

# The manifest goes in without its comments and indentation, which are for
# the people who edit it and would cost the executable some 500 bytes.
set(ZORP_MANIFEST_COMPACTOR "${CMAKE_CURRENT_LIST_DIR}/compact-manifest.py")
add_custom_command(
  OUTPUT "${ZORP_RESOURCE_DIR}/installer.manifest"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${ZORP_RESOURCE_DIR}"
  COMMAND "${Python3_EXECUTABLE}" "${ZORP_MANIFEST_COMPACTOR}" "${CMAKE_CURRENT_LIST_DIR}/installer.manifest"
    "${ZORP_RESOURCE_DIR}/installer.manifest"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/installer.manifest" "${ZORP_MANIFEST_COMPACTOR}"
  COMMENT "Compacting the installer's manifest"
  VERBATIM)

set(ZORP_RESOURCE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/installer.rc")
target_sources(zorp_installer PRIVATE "${ZORP_RESOURCE_SCRIPT}"
  "${ZORP_RESOURCE_DIR}/HI.ico" "${ZORP_RESOURCE_DIR}/installer.manifest")
# windres looks for the files a script names in its include directories, and
# the files it embeds appear in no dependency list of their own. Only the
# generated folder is searched, so the script can only find what the build made.
set_source_files_properties("${ZORP_RESOURCE_SCRIPT}" PROPERTIES
  INCLUDE_DIRECTORIES "${ZORP_RESOURCE_DIR}"
  OBJECT_DEPENDS "${ZORP_RESOURCE_DIR}/HI.ico;${ZORP_RESOURCE_DIR}/installer.manifest")
