// The application the installer carries: two byte images embedded at build
// time, written out unchanged in the order of `payload_entries`.
#pragma once

#include <cstddef>

extern "C" {
extern const unsigned char app_payload[];
extern const std::size_t app_payload_size;
extern const unsigned char icon_payload[];
extern const std::size_t icon_payload_size;
}

namespace footprint {

struct PayloadEntry {
    const char* file_name;
    const unsigned char* image;
    const std::size_t& size;
};

extern const PayloadEntry payload_entries[2];

}  // namespace footprint
