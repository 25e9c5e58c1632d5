/*
 * Restricts the library search before the installer runs, whose result becomes the exit status.
 */
#include "flows.h"
#include "platform/platform.h"

int main() {
    platform::restrict_library_search();
    return run_installer();
}
