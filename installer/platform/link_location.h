// The location record (LinkInfo) of a saved shell link, made readable by
// every program. A link object writes the target's local path there in the
// ANSI code page of the process that saves it, and each reader reads it in
// its own: with UTF-8 as the installer's code page, every other program
// would read a name beyond ASCII as another name. Portable, so that the
// tests can drive it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Rewrites the LinkInfo of the Shell Link bytes `link` to name the target
// `unicode_path` (UTF-16LE, without its terminator) in the Unicode local
// path, and `ansi_path` (the system's ANSI code page, without its
// terminator; empty where that code page cannot carry the name exactly) in
// the narrow one. The volume it names stays; a network location goes, as its
// share name is as narrow as the local path was. Neither path may hold a
// zero. A link without a local path is left as it is. False, and `link`
// unchanged, where the bytes are no Shell Link this can read.
bool relocate_link_target(std::string& link, std::string_view ansi_path, std::string_view unicode_path);

}  // namespace platform
