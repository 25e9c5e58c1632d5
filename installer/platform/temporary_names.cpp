#include "temporary_names.h"

namespace platform {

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
    // The first character marks the file as ours; the attempt number takes the end.
    const std::string number = decimal(attempt);
    if (target.size() < 1 + number.size()) return "";
    std::string name = target;
    name[0] = '~';
    name.replace(name.size() - number.size(), number.size(), number);
    if (name == target) return "";
    return name;
}

}  // namespace platform
