#include "payload_stream.h"

namespace footprint {

PayloadStream payload_stream;

namespace {
// std::to_string would bring its table of all two-digit pairs into the
// Windows installer, 200 bytes for numbers below a thousand.
std::string decimal(unsigned number) {
    char digits[10];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return std::string(first, digits + sizeof digits);
}
}  // namespace

std::string temporary_name_for(const std::string& target, unsigned attempt) {
    const auto name_start = target.find_last_of(platform::path_separator()) + 1;  // npos + 1 == 0
    const std::size_t name_length = target.size() - name_start;
    // The first character marks the file as ours; the attempt number takes the end.
    const std::string number = decimal(attempt);
    if (name_length < 1 + number.size()) return "";
    std::string name = target.substr(name_start);
    name[0] = '~';
    name.replace(name.size() - number.size(), number.size(), number);
    if (name == target.substr(name_start)) return "";
    return target.substr(0, name_start) + name;
}

PayloadStream::~PayloadStream() { discard(); }

void PayloadStream::open(const std::string& target) {
    discard();
    target_ = target;
    good_ = false;
    for (unsigned attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::string candidate = temporary_name_for(target, attempt);
        if (candidate.empty()) return;
        switch (platform::create_temporary_file(candidate, file_)) {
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
    if (file_ == platform::no_file) return;
    // Forgotten before it is handed on: whatever ends the process from here
    // on must not close it a second time.
    const platform::FileHandle file = file_;
    file_ = platform::no_file;
    if (good_)
        good_ = platform::commit_file(file, temporary_, target_);
    else
        platform::discard_file(file, temporary_);
    temporary_.clear();
}

void PayloadStream::discard() {
    if (file_ == platform::no_file) return;
    const platform::FileHandle file = file_;
    file_ = platform::no_file;
    platform::discard_file(file, temporary_);
    temporary_.clear();
}

}  // namespace footprint
