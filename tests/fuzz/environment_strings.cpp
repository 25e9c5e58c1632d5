// %NAME% expansion of an expandable registry string. With nothing set, or
// with each name set to its own %NAME%, the text comes back as it was
// written; with values that hold no %, no % is added; and no name is looked
// up that holds a %, nor more names than the text has %.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/environment_strings.h"

namespace {

using platform::expand_environment_strings;

std::string value_for(const std::string& name) { return "<" + name + ">"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text ends at its first zero, as a registry string is read.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));

    if (expand_environment_strings(text, [](const std::string&) -> const char* { return nullptr; }) != text)
        std::abort();

    std::string held;
    const auto itself = [&held](const std::string& name) {
        held = "%" + name + "%";
        return held.c_str();
    };
    if (expand_environment_strings(text, itself) != text) std::abort();

    std::size_t looked_up = 0;
    const auto some = [&held, &looked_up](const std::string& name) -> const char* {
        if (name.empty() || name.find('%') != std::string::npos) std::abort();
        ++looked_up;
        if (name.size() % 2 == 0) return nullptr;  // names of an odd length are set
        held = value_for(name);
        return held.c_str();
    };
    const std::string expanded = expand_environment_strings(text, some);
    const auto percents = [](const std::string& s) { return std::count(s.begin(), s.end(), '%'); };
    if (percents(expanded) > percents(text)) std::abort();
    // Each % of the text ends or opens at most one name.
    if (looked_up > static_cast<std::size_t>(percents(text))) std::abort();
    return 0;
}
