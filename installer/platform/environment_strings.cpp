/*
 * Scans the text from left to right, copying what lies before each pair of percent signs and
 * looking up the name between them.
 */
#include "environment_strings.h"

namespace platform {

std::string expand_environment_strings(const std::string& text, const EnvironmentLookup& lookup) {
    std::string expanded;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) break;
        expanded.append(text, at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : lookup(name);
        if (value) {
            expanded += value;
            at = close + 1;
        } else {
            // The closing % is not copied yet: with only B set, to x, %A%B% gives %Ax.
            expanded += '%' + name;
            at = close;  // the closing % may open the next name
        }
    }
    // With no pair left, the rest is copied unchanged, a lone % included.
    expanded.append(text, at, std::string::npos);
    return expanded;
}

}  // namespace platform
