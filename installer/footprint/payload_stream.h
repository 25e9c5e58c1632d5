// The one output stream that writes the payload files, opened, written and
// closed once per file.
//
// A file is never written in place: the bytes go to a new temporary file
// beside the target in its held folder, created exclusively, and replace the target in one move
// when they are all there. So a failure leaves the old file as it was, and
// nothing planted at the target's name is ever written through. The system
// removes the temporary file by itself if the process ends before that move
// (platform.h), so neither a failure nor an ended run leaves it behind.
#pragma once

#include <cstddef>
#include <string>

#include "../platform/platform.h"

namespace footprint {

class PayloadStream {
public:
    PayloadStream() = default;
    ~PayloadStream();
    PayloadStream(const PayloadStream&) = delete;
    PayloadStream& operator=(const PayloadStream&) = delete;

    // Opens for the file `name` in `folder`. A successful open clears the
    // error state; a failed one sets it.
    void open(platform::FolderHandle folder, const std::string& name);
    void write(const unsigned char* data, std::size_t size);
    // Puts the written bytes in place of the target, or on failure discards them.
    void close();
    // False once anything since the last open has failed.
    bool good() const { return good_; }

private:
    void discard();

    platform::FolderHandle folder_ = platform::no_folder;
    std::string target_;
    std::string temporary_;
    platform::FileHandle file_ = platform::no_file;
    bool good_ = true;
};

extern PayloadStream payload_stream;

}  // namespace footprint
