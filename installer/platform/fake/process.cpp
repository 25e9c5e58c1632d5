// The fake's library search, COM and the process's exit.
#include "fake_backend.h"

namespace platform {

using fake::world;

void restrict_library_search() {}
void initialize_com() { world().com_initialized = true; }
void exit_process(int status) {
    fake::forget_handles();
    throw fake::ExitRequested{status};
}

}  // namespace platform
