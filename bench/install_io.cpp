// Install I/O: writing the two payload images as the install flow does
// (footprint::payload_stream on the POSIX backend, into the folder held as the
// install holds it: a new temporary file, one write, fsync, close, rename over
// the target, fsync of the folder) against cp of the same bytes into a folder
// on the same disk followed by sync of the two files and the folder (the same
// bytes on the disk), and against cp alone (what the flushing costs).
//
//   bench_install_io <rounds> <work-folder> <application-file> <icon-file>
//       Runs the three sides, each a process of its own timed from the
//       fork to its end: this program in --write mode,
//       `cp <application-file> <icon-file> <folder>/ && sync <the two files>
//       <folder>` (through sh), and the cp alone. The side that goes first
//       changes every round. Before each run the target folder is emptied
//       and the file systems are synced, outside the timing. One line a round:
//         io <round> <stream_us> <cp_sync_us> <stream_in_process_us> <cp_us>
//   bench_install_io --write <folder>
//       Writes the two images into <folder>; prints the time the writing took
//       inside the process, in microseconds.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "footprint/names.h"
#include "footprint/payload.h"
#include "footprint/payload_stream.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_install_io: %s\n", what.c_str());
    std::exit(1);
}

int write_mode(const std::string& folder) {
    const std::int64_t start = now_ns();
    platform::HeldFolder held;
    bool good = platform::hold_folder(folder, held) == platform::HoldResult::held;
    for (const auto& entry : footprint::payload_entries) {
        footprint::payload_stream.open(held.get(), entry.file_name);
        footprint::payload_stream.write(entry.image, entry.size);
        footprint::payload_stream.close();
        good = good && footprint::payload_stream.good();
    }
    const std::int64_t elapsed = now_ns() - start;
    std::printf("%.1f\n", static_cast<double>(elapsed) / 1000.0);
    return good ? 0 : 1;
}

std::string read_whole(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail("cannot read " + path);
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

void empty_folder(const std::string& folder) {
    for (const auto& entry : footprint::payload_entries) {
        const std::string path = folder + "/" + entry.file_name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path);
    }
}

// Runs `argv` and returns its wall time in nanoseconds; what it prints on
// standard output goes to `output`.
std::int64_t run_timed(const std::vector<std::string>& args, std::string& output) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");

    const std::int64_t start = now_ns();
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::int64_t elapsed = now_ns() - start;

    close(pipe_fds[1]);
    output.clear();
    char block[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], block, sizeof block)) > 0) output.append(block, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed");
    return elapsed;
}

void check_same(const std::string& folder, const std::string& application, const std::string& icon) {
    if (read_whole(folder + "/" + footprint::application_file_name) != read_whole(application) ||
        read_whole(folder + "/" + footprint::icon_file_name) != read_whole(icon))
        fail("the files in " + folder + " differ from the sources");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write_mode(argv[2]);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <rounds> <work-folder> <application-file> <icon-file>\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string work = argv[2];
    const std::string application = argv[3];
    const std::string icon = argv[4];

    // cp must copy the very bytes the installer carries.
    const std::string application_bytes = read_whole(application);
    const std::string icon_bytes = read_whole(icon);
    if (application_bytes != std::string(reinterpret_cast<const char*>(app_payload), app_payload_size) ||
        icon_bytes != std::string(reinterpret_cast<const char*>(icon_payload), icon_payload_size))
        fail("the source files differ from the embedded images");

    const std::string stream_folder = work + "/stream";
    const std::string cp_folder = work + "/cp";
    const std::string bare_folder = work + "/cp-bare";
    mkdir(work.c_str(), 0755);
    mkdir(stream_folder.c_str(), 0755);
    mkdir(cp_folder.c_str(), 0755);
    mkdir(bare_folder.c_str(), 0755);

    const std::string self = "/proc/self/exe";
    char self_path[4096];
    const ssize_t self_length = readlink(self.c_str(), self_path, sizeof self_path - 1);
    if (self_length <= 0) fail("cannot find this program");
    self_path[self_length] = '\0';

    const std::vector<std::string> stream_command = {self_path, "--write", stream_folder};
    const std::string in_cp = cp_folder + "/";
    // clang-format off
    const std::vector<std::string> cp_command = {
        "sh", "-c", "cp \"$1\" \"$2\" \"$3\" && sync \"$3$4\" \"$3$5\" \"$3\"", "sh", application, icon, in_cp,
        footprint::application_file_name, footprint::icon_file_name};
    // clang-format on
    const std::vector<std::string> bare_command = {"cp", application, icon, bare_folder + "/"};

    for (int round = 1; round <= rounds; ++round) {
        std::int64_t ns[3] = {};
        std::string in_process, ignored;
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (turn + round) % 3;  // 0 the stream, 1 cp and sync, 2 cp alone
            empty_folder(side == 0 ? stream_folder : side == 1 ? cp_folder : bare_folder);
            sync();
            ns[side] = run_timed(side == 0   ? stream_command
                                 : side == 1 ? cp_command
                                             : bare_command,
                                 side == 0 ? in_process : ignored);
        }
        if (round == 1) {
            check_same(stream_folder, application, icon);
            check_same(cp_folder, application, icon);
            check_same(bare_folder, application, icon);
        }
        std::printf("io %d %.1f %.1f %.1f %.1f\n", round, static_cast<double>(ns[0]) / 1000.0,
                    static_cast<double>(ns[1]) / 1000.0, std::strtod(in_process.c_str(), nullptr),
                    static_cast<double>(ns[2]) / 1000.0);
        std::fflush(stdout);
    }
    empty_folder(stream_folder);
    empty_folder(cp_folder);
    empty_folder(bare_folder);
    return 0;
}
