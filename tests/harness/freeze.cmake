# The freeze rig (freeze.c) runs on the Linux side, beside Wine or beside the
# native installer: it is built by the machine's own C compiler, never by a
# cross or a sanitizing one.
# It goes to the including folder's build folder; ZORP_FREEZE_RIG is its path.
find_program(ZORP_HOST_CC NAMES cc gcc REQUIRED)
set(ZORP_FREEZE_RIG "${CMAKE_CURRENT_BINARY_DIR}/freeze")
add_custom_command(
  OUTPUT "${ZORP_FREEZE_RIG}"
  COMMAND "${ZORP_HOST_CC}" -std=c11 -O2 -Wall -Wextra -Wpedantic -o "${ZORP_FREEZE_RIG}" "${CMAKE_CURRENT_LIST_DIR}/freeze.c"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/freeze.c"
  COMMENT "Building the freeze rig with the host's C compiler")
add_custom_target(zorp_freeze ALL DEPENDS "${ZORP_FREEZE_RIG}")
