// The user's own rights in the user's own places: started through sudo, the
// stand-in reaches the desktop and the record as the user would.
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "posix.h"

namespace platform::posix {

namespace {

// A plain decimal number, as sudo writes a user's or group's number; the
// largest is no number, as (uid_t)-1 means "none" to the system.
bool id_from(const char* text, unsigned& id) {
    if (!text || !*text) return false;
    unsigned long long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > 0xFFFFFFFFull) return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    if (value >= 0xFFFFFFFFull) return false;
    id = static_cast<unsigned>(value);
    return true;
}

// The colon-separated fields of each line of a system file of users or groups.
template <class Line>
void for_each_line(const char* path, Line line) {
    std::string text;
    if (!read_file(path, text, 16 * 1024 * 1024)) return;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields(1);
        for (std::size_t i = start; i < end; ++i) {
            if (text[i] == ':')
                fields.emplace_back();
            else
                fields.back() += text[i];
        }
        line(fields);
        start = end + 1;
    }
}

// The name of the user of number `uid`, from the system's file of users;
// "" when it has none. (The stand-in is linked statically and asks no name
// service: a user known only to one counts as no user.)
std::string user_name(unsigned uid) {
    std::string name;
    for_each_line("/etc/passwd", [&](const std::vector<std::string>& fields) {
        unsigned id;
        if (name.empty() && fields.size() >= 3 && !fields[0].empty() && id_from(fields[2].c_str(), id) && id == uid)
            name = fields[0];
    });
    return name;
}

// `gid` and every group that the system's file of groups lists `name` in.
std::vector<gid_t> groups_of(const std::string& name, unsigned gid) {
    std::vector<gid_t> groups{gid};
    for_each_line("/etc/group", [&](const std::vector<std::string>& fields) {
        unsigned id;
        if (fields.size() < 4 || !id_from(fields[2].c_str(), id) || id == gid) return;
        const std::string members = "," + fields[3] + ",";
        if (members.find("," + name + ",") != std::string::npos) groups.push_back(id);
    });
    return groups;
}

}  // namespace

UserRights::UserRights(bool wanted) {
    const char* uid_text = std::getenv("SUDO_UID");
    const char* gid_text = std::getenv("SUDO_GID");
    // Not started through sudo as root: the process's rights are the user's.
    if (!wanted || ::getuid() != 0 || (!uid_text && !gid_text)) return;
    // Started so for someone this system cannot name: better nothing in the
    // user's places than root's rights there.
    held_ = false;
    unsigned uid, gid;
    if (!id_from(uid_text, uid) || !id_from(gid_text, gid)) return;
    const std::string name = user_name(uid);
    if (name.empty()) return;
    const std::vector<gid_t> groups = groups_of(name, gid);
    const int count = ::getgroups(0, nullptr);
    saved_groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count < 0 || ::getgroups(count, saved_groups_.data()) != count ||
        ::setgroups(groups.size(), groups.data()) != 0)
        return;
    changed_ = true;
    saved_gid_ = static_cast<unsigned>(::setfsgid(gid));
    saved_uid_ = static_cast<unsigned>(::setfsuid(uid));
    // Each answers with the value it has now when asked for none.
    held_ = static_cast<unsigned>(::setfsgid(static_cast<gid_t>(-1))) == gid &&
            static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1))) == uid;
}

UserRights::~UserRights() {
    if (!changed_) return;
    ::setfsuid(saved_uid_);
    ::setfsgid(saved_gid_);
    ::setgroups(saved_groups_.size(), saved_groups_.data());
}

}  // namespace platform::posix
