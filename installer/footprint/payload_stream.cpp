#include "payload_stream.h"

namespace footprint {

PayloadStream payload_stream;

void PayloadStream::open(platform::FolderHandle folder, const std::string& name) {
    folder_ = folder;
    target_ = name;
    good_ = true;
    written_ = false;
}

void PayloadStream::write(const unsigned char* data, std::size_t size) {
    if (!good_ || written_) {
        good_ = false;
        return;
    }
    written_ = true;
    good_ = platform::replace_file(folder_, target_, data, size);
}

void PayloadStream::close() {
    // A file opened and never written is not replaced: that is a failure too.
    if (!written_) good_ = false;
    folder_ = platform::no_folder;
    target_.clear();
}

}  // namespace footprint
