/*
 * Writes a payload file under a temporary name, which close either moves to the target or
 * discards. Each file needs open, write and close in that order; good_ carries a failure in any of
 * them to the caller, while file_ tells whether a temporary file still has to be settled.
 */
#include "payload_stream.h"

#include "../platform/temporary_names.h"

namespace footprint {

PayloadStream payload_stream;

PayloadStream::~PayloadStream() { discard(); }

void PayloadStream::open(platform::FolderHandle folder, const std::string& name) {
    // Must come first: dropping a file left open still needs the old folder_ and temporary_.
    discard();
    folder_ = folder;
    target_ = name;
    good_ = false;
    // Only a taken name leads to another attempt; when the attempts run out, good_ is still false.
    for (unsigned attempt = 0; attempt < platform::max_temporary_attempts; ++attempt) {
        const std::string candidate = platform::temporary_name_for(name, attempt);
        if (candidate.empty()) return;
        switch (platform::create_temporary_file(folder, candidate, file_)) {
            case platform::CreateResult::created:
                temporary_ = candidate;
                good_ = true;
                return;
            case platform::CreateResult::name_taken:
                continue;
            case platform::CreateResult::failed:
                return;
        }
    }
}

void PayloadStream::write(const unsigned char* data, std::size_t size) {
    if (!good_ || file_ == platform::no_file) return;
    if (!platform::write_file(file_, data, size)) good_ = false;
}

void PayloadStream::close() {
    // After a failed open there is nothing to settle, and good_ stays false.
    if (file_ == platform::no_file) return;
    // Forgotten before it is handed on: whatever ends the process from here
    // on must not close it a second time.
    const platform::FileHandle file = file_;
    file_ = platform::no_file;
    if (good_)
        good_ = platform::commit_file(file, folder_, temporary_, target_);
    else
        platform::discard_file(file, folder_, temporary_);
    temporary_.clear();
}

void PayloadStream::discard() {
    if (file_ == platform::no_file) return;
    const platform::FileHandle file = file_;
    file_ = platform::no_file;
    platform::discard_file(file, folder_, temporary_);
    temporary_.clear();
}

}  // namespace footprint
