// The process: the library search, COM and the normal exit.
#include <cstdlib>

#include "posix.h"

namespace platform {

// The stand-in is linked statically: it loads no library.
void restrict_library_search() {}

void initialize_com() {}

void exit_process(int status) { std::exit(status); }

}  // namespace platform
