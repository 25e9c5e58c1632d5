// The one output stream that writes the payload files, opened, written and
// closed once per file.
//
// A file is never written in place: the whole image is handed to
// platform::replace_file in one call, which puts it in the target's place in
// one step or leaves the target as it was (platform.h). So a failure leaves
// the old file as it was, nothing planted at the target's name is ever
// written through, and neither a failure nor an ended run leaves a temporary
// file behind.
#pragma once

#include <cstddef>
#include <string>

#include "../platform/platform.h"

namespace footprint {

class PayloadStream {
public:
    PayloadStream() = default;
    PayloadStream(const PayloadStream&) = delete;
    PayloadStream& operator=(const PayloadStream&) = delete;

    // Opens for the file `name` in `folder`: remembers both, and clears the
    // error state.
    void open(platform::FolderHandle folder, const std::string& name);
    // Puts the whole image in place of the target; a file takes one write.
    void write(const unsigned char* data, std::size_t size);
    // Ends the file's entry.
    void close();
    // False once anything since the last open has failed.
    bool good() const { return good_; }

private:
    platform::FolderHandle folder_ = platform::no_folder;
    std::string target_;
    bool written_ = false;
    bool good_ = true;
};

extern PayloadStream payload_stream;

}  // namespace footprint
