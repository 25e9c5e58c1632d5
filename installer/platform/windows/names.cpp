// Names as the system holds them, in UTF-16, and as the installer carries
// them, in the narrow text of the ANSI code page.
//
// The manifest makes that code page UTF-8, which carries every name. Before
// Windows 10 1903 the entry is ignored, and the narrow ("A") functions hand
// names over with best fit: a character the code page lacks becomes a
// look-alike ("Ωmega" becomes "Omega", a full-width reverse solidus a real
// one), which for a program with administrator rights is a write, or a
// delete, in a folder nobody chose. So names come from the system in UTF-16
// and are converted here exactly or not at all. The other way, from narrow
// text that came from here, every conversion is exact.
#include <cstddef>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace windows {

std::size_t narrow_name(const WCHAR* wide, char* narrow, std::size_t size) {
    const UINT code_page = GetACP();
    // UTF-8 has every character, and takes neither the flag nor the question;
    // it only refuses half a surrogate pair.
    const bool utf8 = code_page == CP_UTF8;
    BOOL used_default = FALSE;
    const int length = WideCharToMultiByte(code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                                           narrow, static_cast<int>(size), nullptr, utf8 ? nullptr : &used_default);
    return length > 0 && !used_default ? static_cast<std::size_t>(length) : 0;
}

}  // namespace windows

}  // namespace platform
