/*
 * Checks the pieces a Windows .lnk file is built from, then the built file as a whole. Two tables
 * hold the UTF-8 to UTF-16 decoder and the conversion to 100 ns file times to worked values. The
 * last test hands whole links to the external lnkinfo tool: the bytes go into a temporary file,
 * the tool's printed lines come back as a map, and chosen entries are compared. It is skipped
 * where the tool is not installed; the two tables do not depend on it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "posix.h"

namespace {

using platform::posix::filetime_from;
using platform::posix::LinkTarget;

TEST(PosixShellLink, DecodesUtf8IntoUtf16) {
    const struct {
        // Octal where a hex digit follows the byte: \xFFb would be read as one longer escape,
        // while \377 ends after three digits.
        std::string narrow;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"ZORP2.2", u"ZORP2.2"},
        {"j\xC3\xB6rg", u"j\u00F6rg"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"\xEF\xBF\xBD", u"\uFFFD"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // U+1F600, a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF, the last code point
        // Each byte that starts no valid sequence becomes one U+FFFD, and
        // decoding goes on at the next byte.
        {"a\377b", u"a\uFFFDb"},
        {"\x80", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD\uFFFD"},
        {"\342\202A", u"\uFFFD\uFFFDA"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::posix::utf16_from_narrow(c.narrow), c.units) << c.narrow;
}

// 1970 lies 11644473600 seconds after 1601, so 1700000000.5 s becomes (1700000000 + 11644473600) *
// 10000000 + 5000000 = 133444736005000000.
TEST(PosixShellLink, CountsFileTimesFrom1601) {
    const struct {
        // Signed, for times before 1970. At -11644473600 the result is 0, and a second earlier it
        // must stay 0, where an unsigned result could wrap to a huge one.
        std::int64_t seconds;
        std::int64_t nanoseconds;
        std::uint64_t filetime;
    } cases[] = {
        {0, 0, 116444736000000000},
        {0, 999, 116444736000000009},  // in whole 100 ns
        {1700000000, 500000000, 133444736005000000},
        {-11644473600, 0, 0},
        {-11644473600, 100, 1},
        {-11644473601, 0, 0},  // before 1601
    };
    for (const auto& c : cases) EXPECT_EQ(filetime_from(c.seconds, c.nanoseconds), c.filetime) << c.seconds;
}

bool lnkinfo_installed() { return std::system("lnkinfo -V >/dev/null 2>&1") == 0; }

// What lnkinfo prints of a .lnk file, "Name : value" lines as name to value;
// empty when it fails.
std::map<std::string, std::string> lnkinfo(const std::string& bytes) {
    // A writable array, because mkstemps puts the chosen name over the six X's; the 4 below is the
    // length of ".lnk", which it keeps.
    char pattern[] = "/tmp/zorp-posix-tests-XXXXXX.lnk";
    const int fd = ::mkstemps(pattern, 4);
    if (fd < 0) return {};
    ::close(fd);
    // The unnamed stream is flushed and closed at the end of this statement, before the tool opens
    // the file.
    std::ofstream(pattern, std::ios::binary) << bytes;
    std::string output;
    if (FILE* pipe = ::popen(("lnkinfo '" + std::string(pattern) + "' 2>/dev/null").c_str(), "r")) {
        char block[4096];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
        // Waits for the tool once its output is read to the end. What it printed before a nonzero
        // exit or a death by signal is dropped, so a half-read link counts as unreadable.
        const int status = ::pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output.clear();
    }
    std::filesystem::remove(pattern);
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        // The first colon, since values hold colons too: "22:13:20" in a time must stay whole.
        const std::size_t colon = line.find(':');
        const std::size_t name_start = line.find_first_not_of('\t');
        // Passes over lines with no colon or with only tabs before it. After this, colon is at
        // least 1, so colon - 1 cannot wrap.
        if (colon == std::string::npos || name_start >= colon) continue;
        const std::size_t name_end = line.find_last_not_of("\t ", colon - 1);
        // Steps over the colon and the blank after it. The bound gives a line that ends at its
        // colon an empty value, where substr would throw.
        const std::size_t value_start = std::min(line.size(), colon + 2);
        fields[line.substr(name_start, name_end + 1 - name_start)] = line.substr(value_start);
    }
    return fields;
}

TEST(PosixShellLink, ReadsBackWithLnkinfo) {
    if (!lnkinfo_installed()) GTEST_SKIP() << "lnkinfo (Debian package liblnk-utils) is not installed";

    LinkTarget seen;
    seen.seen = true;
    seen.creation_time = filetime_from(1700000000, 0);
    seen.access_time = filetime_from(1700000001, 500000000);
    seen.write_time = filetime_from(1700003600, 0);
    seen.size = 123456;
    // 1 + 200 + 1 + 40 = 242 bytes, and 254 with "/ZORP2.2.exe" added.
    const std::string long_folder = "/" + std::string(200, 'g') + "/" + std::string(40, 'h');

    // lnkinfo reads an empty string entry as an error, and mends surrogate
    // pairs wrongly (U+1F600 comes back as U+1F201), so the cases have
    // neither; the decoder's own table covers them.
    const struct {
        const char* name;
        platform::ShortcutFields fields;
        // Left empty for a target that is not there: attributes and size are then expected as 0
        // and the times as not set.
        LinkTarget target;
        // Only these entries are compared; whatever else lnkinfo prints is ignored.
        std::vector<std::pair<std::string, std::string>> shown;
    } cases[] = {
        {"target seen",
         {"/home/player/Games/ZORP2.2.exe", "/home/player/Games/HI.ico", 0, "/home/player/Games", "ZORP2.2"},
         seen,
         {{"Local path", "/home/player/Games/ZORP2.2.exe"},
          {"Description", "ZORP2.2"},
          {"Working directory", "/home/player/Games"},
          {"Icon location", "/home/player/Games/HI.ico"},
          {"Icon index", "0"},
          {"Drive type", "Fixed (3)"},
          {"File attribute flags", "0x00000020"},
          {"File size", "123456 bytes"},
          {"Creation time", "Nov 14, 2023 22:13:20.000000000 UTC"},
          {"Access time", "Nov 14, 2023 22:13:21.500000000 UTC"},
          {"Modification time", "Nov 14, 2023 23:13:20.000000000 UTC"}}},
        {"target not there, names beyond ASCII",
         {"/home/j\xC3\xB6rg/Spiele/ZORP2.2.exe", "/home/j\xC3\xB6rg/Spiele/HI.ico", 2, "/home/j\xC3\xB6rg/Spiele",
          "ZORP(v2.2) \xE2\x80\x94 \xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
         {},
         {{"Local path", "/home/j\xC3\xB6rg/Spiele/ZORP2.2.exe"},
          {"Description", "ZORP(v2.2) \xE2\x80\x94 \xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
          {"Working directory", "/home/j\xC3\xB6rg/Spiele"},
          {"Icon location", "/home/j\xC3\xB6rg/Spiele/HI.ico"},
          {"Icon index", "2"},
          {"File attribute flags", "0x00000000"},
          {"File size", "0 bytes"},
          {"Creation time", "Not set (0)"},
          {"Access time", "Not set (0)"},
          {"Modification time", "Not set (0)"}}},
        {"bytes that are not UTF-8",
         {"/srv/ZORP2.2.exe", "/srv/HI.ico", 0, "/srv/\xC3(", "bad \xFF byte"},
         {},
         {{"Local path", "/srv/ZORP2.2.exe"},
          {"Description", "bad \xEF\xBF\xBD byte"},
          {"Working directory", "/srv/\xEF\xBF\xBD("}}},
        {"long paths",
         {long_folder + "/ZORP2.2.exe", long_folder + "/HI.ico", 0, long_folder, "ZORP2.2"},
         {},
         {{"Local path", long_folder + "/ZORP2.2.exe"},
          {"Working directory", long_folder},
          {"Icon location", long_folder + "/HI.ico"}}},
    };
    for (const auto& c : cases) {
        const auto fields = lnkinfo(platform::posix::shell_link(c.fields, c.target));
        // An empty map means that the tool failed, so the test stops here instead of reporting
        // each entry as missing.
        ASSERT_FALSE(fields.empty()) << c.name << ": lnkinfo could not read the link";
        for (const auto& [name, value] : c.shown) {
            const auto found = fields.find(name);
            EXPECT_TRUE(found != fields.end() && found->second == value)
                << c.name << ": " << name << " is \"" << (found == fields.end() ? "(missing)" : found->second)
                << "\", not \"" << value << "\"";
        }
    }
}

}  // namespace
