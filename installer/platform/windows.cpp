// The Windows backend of the seam: every call the installer makes into Windows, and the owners of what those calls hand out.
//
// The executable must stay small next to its payload, so this file speaks to
// the system directly (WriteFile, ReadFile, CreateFile) and uses no standard
// stream: the stream and locale machinery alone would weigh more than the
// rest of the installer.
#include "platform.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <memory>
#include <type_traits>

#include "ansi_characters.h"
#include "windows_api.h"

namespace platform {

namespace {

// --- Owners ----------------------------------------------------------------------------------------------

struct CloseHandleDeleter { void operator()(HANDLE handle) const { CloseHandle(handle); } };
using unique_handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseHandleDeleter>;

// Item identifiers come from the shell's allocator and go back to it.
struct CoTaskMemDeleter { void operator()(void* memory) const { CoTaskMemFree(memory); } };
using unique_item = std::unique_ptr<std::remove_pointer_t<PIDLIST_ABSOLUTE>, CoTaskMemDeleter>;

// Holds one reference to a COM interface and releases it when it goes or is reset.
template <class Interface>
class com_ptr {
public:
    com_ptr() = default;
    ~com_ptr() { reset(); }
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;

    Interface* operator->() const { return interface_; }
    Interface* get() const { return interface_; }
    explicit operator bool() const { return interface_ != nullptr; }

    void reset() {
        // Emptied before the release, so that nothing reached from Release
        // can see an interface that is already gone.
        if (Interface* held = interface_) {
            interface_ = nullptr;
            held->Release();
        }
    }
    // The slot for an out-parameter (CoCreateInstance, QueryInterface): a
    // reference held until now is released first, or it would leak.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&interface_);
    }

private:
    Interface* interface_ = nullptr;
};

struct FreeLibraryDeleter { void operator()(HMODULE module) const { FreeLibrary(module); } };
using unique_module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;

// GetProcAddress hands every function out under one type; the caller names the real one.
template <class Function>
Function function_of(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// --- Pacing ----------------------------------------------------------------------------------------------

// Times the pauses. Sleep alone lasts a whole timer tick (15.6 ms by default)
// where 10 ms are asked for, and even a fine timer overshoots a little each
// time; over a message of a hundred characters both would add up. So every
// pause ends at a deadline on the performance counter, and each deadline
// follows on from the last one.
using TimePeriodFunction = UINT(WINAPI*)(UINT);

class Pacer {
public:
    Pacer() = default;
    ~Pacer() {
        if (end_period_) end_period_(1);
    }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    void pause(std::int32_t ms) {
        if (ms <= 0) return;
        if (!started_) start();
        const long long length = ms * ticks_per_second_ / 1000;
        const long long start = now();
        // Behind by less than one pause: the last pause overshot, and this one
        // makes up for it. Further behind, time went to something else (the
        // dialog, the user's typing), which is not ours to make up.
        if (has_deadline_ && start - deadline_ < length)
            deadline_ += length;
        else
            deadline_ = start + length;
        has_deadline_ = true;
        wait_until(deadline_);
    }

private:
    // Not in the constructor: a static object is made before main restricts
    // the library search, and the fallback below loads a library.
    void start() {
        started_ = true;
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        ticks_per_second_ = frequency.QuadPart;
        timer_.reset(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            SYNCHRONIZE | TIMER_MODIFY_STATE));
        if (!timer_) raise_system_tick();
    }

    // Before Windows 10 1803 the timer flag is refused; a finer system tick is
    // the next best thing, and it is the whole system's, so it is given back.
    // winmm is no KnownDLL: it is loaded from the system's folder by name,
    // only on those systems, and so stays out of the import table, whose DLLs
    // would be looked for beside the executable before any code runs.
    void raise_system_tick() {
        winmm_.reset(LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!winmm_) return;
        const auto begin_period = function_of<TimePeriodFunction>(GetProcAddress(winmm_.get(), "timeBeginPeriod"));
        const auto end_period = function_of<TimePeriodFunction>(GetProcAddress(winmm_.get(), "timeEndPeriod"));
        if (begin_period && end_period && begin_period(1) == TIMERR_NOERROR) end_period_ = end_period;
    }

    long long now() const {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }

    // Rounded up, in whole and fractional seconds apart, so that neither
    // overflows with a fast counter nor wakes us before the deadline.
    long long ticks_to(long long ticks, long long units_per_second) const {
        return ticks / ticks_per_second_ * units_per_second +
               (ticks % ticks_per_second_ * units_per_second + ticks_per_second_ - 1) / ticks_per_second_;
    }

    void wait_until(long long deadline) {
        // A wait may still end a little early; the counter decides.
        for (long long remaining = deadline - now(); remaining > 0; remaining = deadline - now()) {
            if (timer_) {
                LARGE_INTEGER due;
                due.QuadPart = -ticks_to(remaining, 10'000'000);  // negative: relative, in 100 ns
                if (SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) &&
                    WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0)
                    continue;
            }
            Sleep(static_cast<DWORD>(ticks_to(remaining, 1000)));
        }
    }

    bool started_ = false;
    long long ticks_per_second_ = 1;
    unique_handle timer_;
    unique_module winmm_;
    TimePeriodFunction end_period_ = nullptr;  // set while the system tick is raised
    long long deadline_ = 0;
    bool has_deadline_ = false;
};

// --- Standard output -------------------------------------------------------------------------------------

// Standard output as the user sees it. A console shows the bytes written to
// it as characters of its own code page, the OEM one (437, or 850 in Western
// Europe), while the texts are in the ANSI code page that the shell hands
// paths over in (1252 there): "Jürgen" would show as "Jⁿrgen". So on a
// console each character is converted from the ANSI code page and written as
// UTF-16, which leaves the console's code pages and modes as they are. A file
// or a pipe gets the bytes themselves.
class StandardOutput {
public:
    void write(char c) {
        if (!checked_) check();
        if (!console_) {
            // Standard output is text on Windows: a line ends in CR LF.
            static const char line_end[] = {'\r', '\n'};
            DWORD written;
            if (c == '\n')
                WriteFile(handle_, line_end, sizeof line_end, &written, nullptr);
            else
                WriteFile(handle_, &c, 1, &written, nullptr);
            return;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool lead_byte = double_byte_ && IsDBCSLeadByteEx(code_page_, byte);
        const ReadyText ready = characters_.take(byte, lead_byte);
        show(ready.stranded);
        show(ready.character);
    }

private:
    void check() {
        checked_ = true;
        handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode;
        console_ = GetConsoleMode(handle_, &mode) != FALSE;
        code_page_ = GetACP();
        CPINFO info;
        double_byte_ = code_page_ != CP_UTF8 && GetCPInfo(code_page_, &info) && info.MaxCharSize == 2;
        characters_ = CharacterGatherer(code_page_ == CP_UTF8 ? AnsiEncoding::utf8
                                        : double_byte_        ? AnsiEncoding::double_byte
                                                              : AnsiEncoding::single_byte);
    }

    void show(const std::string& bytes) {
        if (bytes.empty()) return;
        DWORD written;
        if (bytes == "\n") {
            WriteConsoleW(handle_, L"\r\n", 2, &written, nullptr);
            return;
        }
        WCHAR wide[8];
        const int length = MultiByteToWideChar(code_page_, 0, bytes.data(), static_cast<int>(bytes.size()), wide, 8);
        if (length > 0) WriteConsoleW(handle_, wide, static_cast<DWORD>(length), &written, nullptr);
    }

    bool checked_ = false;
    HANDLE handle_ = nullptr;
    bool console_ = false;
    UINT code_page_ = 0;
    bool double_byte_ = false;
    CharacterGatherer characters_;
};

StandardOutput standard_output;

// --- Standard input --------------------------------------------------------------------------------------

// Standard input as the word read needs it: a byte can be looked at without
// being taken, and what is not taken stays for the process.
class StandardInput {
public:
    int peek() {
        if (next_ == size_ && !fill()) return end_of_input;
        const unsigned char c = static_cast<unsigned char>(buffer_[next_]);
        // Ctrl+Z ends text input on Windows (the console passes it on as a
        // byte); taken for a character it would confirm the installation.
        if (c == end_of_text_input) return end_of_input;
        return c;
    }
    void skip() {
        if (next_ < size_) ++next_;
    }

private:
    static constexpr unsigned char end_of_text_input = 0x1A;

    bool fill() {
        if (ended_) return false;
        DWORD read = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer_, sizeof buffer_, &read, nullptr) || read == 0) {
            ended_ = true;
            return false;
        }
        size_ = read;
        next_ = 0;
        return true;
    }

    char buffer_[256];
    DWORD size_ = 0;
    DWORD next_ = 0;
    bool ended_ = false;
};

StandardInput standard_input;

// At namespace scope, not inside sleep_ms: a function's static would bring in
// the runtime's thread-safe guard and more of the pthread library, to protect
// an object that only the one thread ever uses. Its constructor does nothing:
// it runs before main.
Pacer pacer;

// --- Shell -----------------------------------------------------------------------------------------------

BROWSEINFOA file_open_dialog;

// --- Files -----------------------------------------------------------------------------------------------

// A temporary file is deleted by the system whatever ends the process, as
// long as its delete disposition is set. Two moments lack it: from the
// file's creation to the setting, and from the clearing to the end of the
// rename over the target. The process must not end inside either, or the
// file would stay under its temporary name. Ctrl-C, Ctrl-Break, a closed
// console, log-off and shut-down end the process from a console control
// handler, on a thread the system starts for it; that handler takes this lock
// and never gives it back, so the process ends only between such moments and
// never enters another. Nothing else is shared with that thread.
SRWLOCK no_ending_lock = SRWLOCK_INIT;

class NoEndingHere {
public:
    NoEndingHere() { AcquireSRWLockExclusive(&no_ending_lock); }
    ~NoEndingHere() { ReleaseSRWLockExclusive(&no_ending_lock); }
    NoEndingHere(const NoEndingHere&) = delete;
    NoEndingHere& operator=(const NoEndingHere&) = delete;
};

BOOL WINAPI end_between_file_steps(DWORD) {
    AcquireSRWLockExclusive(&no_ending_lock);
    // Not handled: the system's own handler comes next and ends the process
    // as it would have without this one. After a close, log-off or shut-down
    // the system allows some five seconds, and a rename takes far less.
    return FALSE;
}

bool set_delete_disposition(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Renamed through its handle rather than by name, so that what gets the
// target's name is the file this process wrote, whatever has happened at its
// temporary name meanwhile. A link at the target is replaced itself.
bool rename_over(HANDLE file, const std::string& target) {
    const int characters = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);  // with the zero
    if (characters <= 1) return false;
    const DWORD name_bytes = static_cast<DWORD>(characters - 1) * sizeof(WCHAR);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(WCHAR);
    // Whole structures, so that the handle inside is aligned.
    const std::unique_ptr<FILE_RENAME_INFO[]> rename(
        new FILE_RENAME_INFO[(size + sizeof(FILE_RENAME_INFO) - 1) / sizeof(FILE_RENAME_INFO)]());
    rename[0].ReplaceIfExists = TRUE;
    rename[0].RootDirectory = nullptr;
    rename[0].FileNameLength = name_bytes;
    if (MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename[0].FileName, characters) != characters) return false;
    return SetFileInformationByHandle(file, FileRenameInfo, rename.get(), static_cast<DWORD>(size)) != FALSE;
}

}  // namespace

// --- Process ---------------------------------------------------------------------------------------------

namespace {
// What the shell's folder dialog and shell link load by name, and that is no
// KnownDLL. Windows' own DLLs load their dependencies under the restricted
// search, but Wine's (and an older or patched shell's may do the same)
// resolve theirs from the program's folder first; a copy already loaded
// from the system's folder is used by name instead.
const wchar_t* const shell_dependencies[] = {L"comctl32.dll", L"uxtheme.dll"};
}  // namespace

void restrict_library_search() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
    // Loaded for the rest of the process, on purpose: the shell finds them here.
    for (const wchar_t* name : shell_dependencies) LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void start_console() {
    // Output goes straight to the system a character at a time, and input is
    // buffered only here, so no stream is tied to another or holds text back.
    // What ends the process from the console waits for a file's rename.
    SetConsoleCtrlHandler(end_between_file_steps, TRUE);
}

void initialize_com() {
    // A failure leaves the shell calls to fail on their own, and each of them
    // is already handled where it is made.
    CoInitialize(nullptr);
}

void exit_process(int status) { std::exit(status); }

// --- Console ---------------------------------------------------------------------------------------------

void write_char(char c) { standard_output.write(c); }

bool key_waiting() { return _kbhit() != 0; }

int read_key() {
    const int key = _getch();
    // Arrows, function keys and the like come as two codes: a 0 or 0xE0
    // prefix, then the key's scan code, which on its own could pass for a
    // letter (Shift+F6 gives the code of 'Y'). Such a key is taken whole and
    // reported by its prefix, which no prompt answers.
    if (key == 0 || key == 0xE0) _getch();
    return key;
}

int peek_input() { return standard_input.peek(); }

void skip_input() { standard_input.skip(); }

void sleep_ms(std::int32_t ms) { pacer.pause(ms); }

// --- Shell -----------------------------------------------------------------------------------------------

void zero_folder_dialog() { file_open_dialog = BROWSEINFOA{}; }

void fill_folder_dialog(char* display_name, const char* title) {
    file_open_dialog.hwndOwner = nullptr;
    file_open_dialog.pidlRoot = nullptr;
    file_open_dialog.pszDisplayName = display_name;
    file_open_dialog.lpszTitle = title;
    file_open_dialog.ulFlags = BIF_RETURNFSANCESTORS;
    file_open_dialog.lpfn = nullptr;
    file_open_dialog.lParam = 0;
    file_open_dialog.iImage = 0;
}

bool browse_for_folder(char* path) {
    const unique_item item(SHBrowseForFolderA(&file_open_dialog));
    if (!item) return false;
    // A virtual folder (Control Panel, a library) has no path: no folder for
    // us, as if the dialog had been cancelled.
    return SHGetPathFromIDListA(item.get(), path) != FALSE;
}

bool desktop_folder(char* path) {
    return SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE) != FALSE;
}

namespace {

// Writes `bytes` to a new file beside `path`, created exclusively (never
// through a name or link that is there), and moves it over `path` once it is
// whole: a link at `path` is replaced itself, never written through. The new
// file is named as the payload's are while they are written: the name's
// first character becomes "~", its last the attempt number.
bool replace_with_new_file(const WCHAR* path, const std::string& bytes) {
    WCHAR temporary[2 * max_path];
    const int length = lstrlenW(path);
    if (length >= static_cast<int>(2 * max_path)) return false;
    CopyMemory(temporary, path, (length + 1) * sizeof(WCHAR));
    int name_start = length;
    while (name_start > 0 && temporary[name_start - 1] != L'\\') --name_start;
    if (length - name_start < 2) return false;
    temporary[name_start] = L'~';
    for (WCHAR attempt = L'0'; attempt <= L'9'; ++attempt) {
        temporary[length - 1] = attempt;
        const HANDLE created = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        unique_handle file(created);
        DWORD written = 0;
        const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size();
        const bool closed = CloseHandle(file.release()) != FALSE;
        if (whole && closed && MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) return true;
        DeleteFileW(temporary);
        return false;
    }
    return false;
}

// The bytes the link object saves, taken from a stream in memory.
bool saved_bytes(IPersistStream& link, std::string& bytes) {
    com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(stream.put())))) return false;
    if (FAILED(link.Save(stream.get(), TRUE))) return false;
    ULARGE_INTEGER size;
    LARGE_INTEGER origin{};
    if (FAILED(stream->Seek(origin, STREAM_SEEK_CUR, &size)) || size.QuadPart > 0x100000) return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    ULONG read = 0;
    return SUCCEEDED(stream->Seek(origin, STREAM_SEEK_SET, nullptr)) &&
           SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) && read == bytes.size();
}

}  // namespace

void save_desktop_shortcut(const ShortcutFields& fields, const char* link_name) {
    WCHAR DesktopPath[max_path];
    const bool desktop_known = SHGetSpecialFolderPathW(nullptr, DesktopPath, CSIDL_DESKTOPDIRECTORY, FALSE) != FALSE;

    com_ptr<IShellLinkA> pShortcutLink;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, pShortcutLink.put());
    if (!pShortcutLink) return;
    pShortcutLink->SetPath(fields.target_path.c_str());
    pShortcutLink->SetIconLocation(fields.icon_path.c_str(), fields.icon_index);
    pShortcutLink->SetWorkingDirectory(fields.working_directory.c_str());
    pShortcutLink->SetDescription(fields.description.c_str());

    // IPersistFile::Save would open the name itself and write through
    // whatever link is planted there, with administrator rights. The same
    // bytes, saved to a stream, go into a file of our own instead.
    com_ptr<IPersistStream> pPersistStream;
    pShortcutLink->QueryInterface(IID_IPersistStream, pPersistStream.put());
    // Without the desktop's path the name alone would be relative to
    // whatever the current folder is; better no shortcut than a stray one.
    std::string link_bytes;
    if (pPersistStream && desktop_known && saved_bytes(*pPersistStream.get(), link_bytes)) {
        WCHAR link_path[2 * max_path];
        int length = lstrlenW(DesktopPath);
        CopyMemory(link_path, DesktopPath, length * sizeof(WCHAR));
        link_path[length++] = L'\\';
        if (MultiByteToWideChar(CP_ACP, 0, link_name, -1, link_path + length, 2 * max_path - length) != 0)
            replace_with_new_file(link_path, link_bytes);
    }
    pPersistStream.reset();
    pShortcutLink.reset();
}

// --- Paths -----------------------------------------------------------------------------------------------

char path_separator() { return '\\'; }

bool is_absolute_path(const std::string& path) {
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;

    // \\server\share, then the end or a separator.
    if (path.compare(0, 2, "\\\\") != 0) return false;
    const auto server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return false;
    const auto share_end = path.find('\\', server_end + 1);
    if ((share_end == std::string::npos ? path.size() : share_end) == server_end + 1) return false;
    // \\?\ and \\.\ lead into the system's device namespaces, not to a share.
    const std::string server = path.substr(2, server_end - 2);
    return server != "?" && server != ".";
}

// --- Files -----------------------------------------------------------------------------------------------

namespace {
// Windows drops a dot or a space that ends a part of a path, so "D:\Games.\x"
// opens "D:\Games\x": a folder of another name, perhaps someone else's. Such
// a path is refused rather than followed. "." and ".." keep their meaning.
bool names_another_file(const std::string& path) {
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
        const std::string part = path.substr(part_start, i - part_start);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' ')) return true;
        part_start = i + 1;
    }
    return false;
}
}  // namespace

CreateResult create_temporary_file(const std::string& path, FileHandle& file) {
    if (names_another_file(path)) return CreateResult::failed;
    const NoEndingHere name_without_disposition;
    // Deny-none sharing, as any stream the runtime opens. The reparse-point
    // flag keeps CREATE_NEW from following a dangling link planted at the
    // name and creating the file wherever it points. DELETE access is what
    // the delete disposition and the rename through the handle need.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::name_taken
                                                                           : CreateResult::failed;
    }
    // From here the system deletes the file when its handle closes, which it
    // does for a process that ends in any way, TerminateProcess included.
    if (!set_delete_disposition(handle, true)) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return CreateResult::failed;
    }
    file = reinterpret_cast<FileHandle>(handle);
    return CreateResult::created;
}

bool write_file(FileHandle file, const unsigned char* data, std::size_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    // One call takes less than 4 GiB, so a larger image goes in pieces; a
    // short write is carried on from where it stopped.
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool commit_file(FileHandle file, const std::string& path, const std::string& target) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    const NoEndingHere name_without_disposition;
    // The disposition goes only for the rename: a file still marked when it
    // took the target's name would be deleted there when its handle closes.
    const bool placed = set_delete_disposition(handle, false) && rename_over(handle, target);
    if (!placed && !set_delete_disposition(handle, true)) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return false;
    }
    // A file not placed has its disposition again, and the close deletes it.
    // A placed one keeps its place and the bytes the writes handed to the
    // system; a close cannot take either back.
    CloseHandle(handle);
    return placed;
}

void discard_file(FileHandle file, const std::string&) {
    // Its delete disposition is set: closing the handle deletes the file.
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool delete_file(const std::string& path, bool clear_read_only) {
    if (names_another_file(path)) return false;
    if (clear_read_only) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        // Attributes set through a link's name may land on its target, so a
        // link is never touched here; deleting it removes the link alone.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
            SetFileAttributesA(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL);
        }
    }
    return DeleteFileA(path.c_str()) != FALSE;
}

// --- Registry --------------------------------------------------------------------------------------------

namespace {
HKEY key_of(const RegistryKey& key) { return static_cast<HKEY>(key.get()); }
}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    HKEY handle = nullptr;
    const LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) key.reset(handle);
    return status;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    return RegSetValueExA(key_of(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    HKEY handle = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &handle);
    if (status == ERROR_SUCCESS) key.reset(handle);
    return status;
}

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    DWORD dwType = REG_SZ;
    DWORD dwBufferSize = size;
    const LSTATUS status = RegGetValueA(key_of(key), nullptr, name, RRF_RT_REG_SZ, &dwType, buffer, &dwBufferSize);
    size = dwBufferSize;
    return status;
}

long delete_key(const char* subkey) { return RegDeleteKeyA(HKEY_CURRENT_USER, subkey); }

void close_key(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

}  // namespace platform
