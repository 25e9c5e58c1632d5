// The fake's pauses: the world's clock goes on, and each pause is an event.
#include <cstdint>

#include "fake_backend.h"

namespace platform {

using fake::world;

void sleep_ms(std::int32_t ms) {
    world().clock_ms += ms;
    world().events.push_back({fake::Event::sleep, ms});
}

}  // namespace platform
