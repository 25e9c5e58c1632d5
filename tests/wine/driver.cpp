// Plays the user's hands for the end-to-end tests under Wine, from inside
// Windows, so that nothing depends on X input focus or keyboard layouts.
//
//   driver run <output file> <program> [ended-input]   Runs <program> in
//       this console and passes its standard output on, byte for byte, both
//       into <output file> and onto the console's screen; standard input and
//       standard error stay the console. With ended-input, standard input is
//       a pipe already closed at its other end: the first read finds its end
//       (keys still reach the console). Ends with the program's exit status.
//       Makes <output file> only once the program has started.
//   driver screen <screen file> <program>   Runs <program> with this console
//       as its standard input, output and error, and keeps <screen file>
//       holding the text the console shows: its rows from the top down to
//       the cursor's, in UTF-8, each without its trailing blanks and ended
//       by a line feed, the cursor's row last and unended. The file is
//       replaced whole, never seen half written. The screen is cleared and
//       made tall enough for a whole run first, so nothing scrolls away.
//       Ends with the program's exit status. Like run, makes its file only
//       once the program has started.
//   driver keys <exe name> <key>...   Writes key presses into the console of
//       the running process <exe name>, as if typed there. A key is one
//       character, or one of: Enter Escape Space Shift Ctrl Alt Left Right Up
//       Down F1 Ctrl+Z Ctrl+C Ctrl+Break.
//   driver pick <title> <item> [ok|cancel|none]   Waits for the folder dialog
//       (a dialog window titled <title> with a tree view; * for any title,
//       as a Wine in another language names it), selects the item
//       and presses OK; or presses Cancel without selecting; or only selects.
//       <item> is the text of a child of the tree's root, or a path of such
//       texts joined by backslashes, each a child of the one before, which is
//       expanded to show it.
//   driver hold <path>   Opens the existing file <path> with no sharing at
//       all, prints "holding" once it has it, and keeps it open until its
//       standard input ends.
//   driver replace <from> <to>   Moves <from> over <to> (MoveFileEx,
//       replacing) and prints "done", or "refused <error code>".
//   driver delete <path>   Deletes <path> (DeleteFile) and prints "done", or
//       "refused <error code>".
//   driver codepage   Prints the ANSI code page that programs run with.
//   driver short-path <path>   Prints the short (8.3) form of the existing
//       <path> that GetShortPathNameW gives, in UTF-8.
//   driver link <path>   Loads the shortcut <path> as any other program does
//       (IShellLinkW, IPersistFile::Load) and prints, a line each in UTF-8,
//       the target that GetPath gives with SLGP_RAWPATH, then without flags,
//       then the path of its ID list; a line is empty where there is none.
//   driver set-string <subkey> <name> sz|expand_sz|unterminated_sz <text>
//       Sets the value <name> of the key <subkey> under HKEY_CURRENT_USER,
//       creating the key, to <text> as given (the ANSI code page), with its
//       terminating zero, or for unterminated_sz as a REG_SZ of exactly the
//       text's characters and no terminator.
//   driver link-key <subkey> <target subkey>   Makes <subkey> under
//       HKEY_CURRENT_USER a registry link to <target subkey> there, as any
//       program of the user's can.
//   driver unlink-key <subkey>   Deletes the link <subkey> itself, never the
//       key it leads to; done when there is none.
//   driver move <title> <x> <y>       Moves the visible top-level window
//       titled <title> to <x>,<y> on the screen and waits until every window
//       has repainted what the move uncovered.
//   driver windows                    Prints every visible top-level window.
//   driver reset <exe name> <subkey>   Ends every running process <exe name>,
//       deletes the key <subkey> under HKEY_CURRENT_USER with everything
//       below it, and prints the user's profile folder (USERPROFILE): what
//       a case needs before it starts, in one start of a program.
//   driver focus <exe name>   Writes a focus event, as a console window
//       gaining focus does, into the console of each running process
//       <exe name> that has one, and prints how many it reached. Programs
//       that read keys pass over it; a wineconsole that could not start its
//       program waits in its console for any input but the mouse's, and ends
//       on it.
//   driver pid <exe name>   Prints the process id, as Windows numbers it,
//       of the running process <exe name>. Reads nothing of that process's
//       own memory, so it answers while a debugger holds the process.
//   driver close-console <exe name>   Closes the console window of the
//       running process <exe name>, as its close button does. Returns once
//       the window is asked to close, not when the process has ended.
//   driver serve   Answers requests, one a line of standard input until its
//       end: a mode of the above that answers at once (not run, screen or
//       hold) and its arguments, in UTF-8, separated by tabs. Each answer is
//       the mode's output, then a line of the character 0x1E and the mode's
//       exit status; standard error goes with standard output. A case makes
//       its requests of one such process: every program started under Wine
//       costs a fifth of a CPU-second.
//
// Every wait is bounded; the exit status is 0 on success, 1 on failure with
// the reason on standard error, 2 on wrong usage.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD wait_limit_ms = 30000;
constexpr DWORD poll_ms = 50;

int fail(const std::string& why) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    return 1;
}

std::string narrow(const std::wstring& text, UINT code_page) {
    const int size = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string utf8(const std::wstring& text) { return narrow(text, CP_UTF8); }

// --- run ---------------------------------------------------------------------

HANDLE open_console(const char* name, const SECURITY_ATTRIBUTES& inherit) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       const_cast<SECURITY_ATTRIBUTES*>(&inherit), OPEN_EXISTING, 0, nullptr);
}

BOOL WINAPI stay_on_ctrl(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Starts `program` with no arguments on the given standard handles, which it inherits.
bool start_program(const char* program, HANDLE input, HANDLE output, HANDLE error, PROCESS_INFORMATION& process) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::string command_line = std::string("\"") + program + "\"";
    return CreateProcessA(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

int run_program(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "ended-input") == 0)) return 2;
    const bool input_ended = argc == 5;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE console_in = open_console("CONIN$", inherit);
    HANDLE console_out = open_console("CONOUT$", inherit);
    if (console_in == INVALID_HANDLE_VALUE || console_out == INVALID_HANDLE_VALUE)
        return fail("no console to run the program in");
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) return fail("cannot create a pipe");
    SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = console_in;
    if (input_ended) {
        HANDLE input_write = nullptr;
        if (!CreatePipe(&input, &input_write, &inherit, 0)) return fail("cannot create a pipe");
        CloseHandle(input_write);
    }

    PROCESS_INFORMATION process{};
    if (!start_program(argv[3], input, pipe_write, console_out, process))
        return fail(std::string("cannot start ") + argv[3]);
    CloseHandle(pipe_write);
    if (input_ended) CloseHandle(input);
    CloseHandle(process.hThread);
    // Made only once the program runs, so that a missing file tells the
    // tests that it never started (Wine under load sometimes cannot start
    // it) and that it may be started again: nothing can have reached it yet.
    HANDLE output = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        TerminateProcess(process.hProcess, 1);
        return fail(std::string("cannot create ") + argv[2]);
    }
    // Ctrl-C and Ctrl-Break reach every process of the console; this one stays
    // to pass on what the program printed before them and its exit status.
    // Set only now: the program must not inherit it.
    SetConsoleCtrlHandler(stay_on_ctrl, TRUE);

    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD put = 0;
        WriteFile(output, buffer, got, &put, nullptr);
        WriteFile(console_out, buffer, got, &put, nullptr);
    }
    CloseHandle(output);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// --- screen -------------------------------------------------------------------

class Screen {
public:
    explicit Screen(HANDLE console) : console_(console) {}

    bool prepare() {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(console_, &info)) return false;
        const COORD size{info.dwSize.X, rows};
        if (info.dwSize.Y < rows && !SetConsoleScreenBufferSize(console_, size)) return false;
        DWORD done = 0;
        const COORD origin{0, 0};
        return FillConsoleOutputCharacterW(console_, L' ', static_cast<DWORD>(size.X) * rows, origin, &done) &&
               SetConsoleCursorPosition(console_, origin);
    }

    std::wstring text() const {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(console_, &info)) return {};
        std::wstring text;
        std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            if (!ReadConsoleOutputCharacterW(console_, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got))
                return {};
            std::wstring shown = row.substr(0, got);
            shown.erase(shown.find_last_not_of(L' ') + 1);
            if (y > 0) text += L'\n';
            text += shown;
        }
        return text;
    }

private:
    static constexpr SHORT rows = 1000;
    HANDLE console_;
};

bool save_utf8(const std::string& path, const std::wstring& text) {
    const std::string bytes = utf8(text);
    const std::string partial = path + ".partial";
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(file);
    return written && MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int run_on_screen(int argc, char** argv) {
    if (argc != 4) return 2;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE console_in = open_console("CONIN$", inherit);
    HANDLE console_out = open_console("CONOUT$", inherit);
    if (console_in == INVALID_HANDLE_VALUE || console_out == INVALID_HANDLE_VALUE)
        return fail("no console to run the program in");
    Screen screen(console_out);
    if (!screen.prepare()) return fail("cannot prepare the console's screen");
    PROCESS_INFORMATION process{};
    if (!start_program(argv[3], console_in, console_out, console_out, process))
        return fail(std::string("cannot start ") + argv[3]);
    CloseHandle(process.hThread);
    // Made only once the program runs, as in run.
    const std::string screen_file = argv[2];
    std::wstring saved = screen.text();
    if (!save_utf8(screen_file, saved)) {
        TerminateProcess(process.hProcess, 1);
        return fail("cannot write " + screen_file);
    }

    for (bool running = true; running;) {
        running = WaitForSingleObject(process.hProcess, poll_ms) == WAIT_TIMEOUT;
        const std::wstring shown = screen.text();
        if (shown != saved && save_utf8(screen_file, shown)) saved = shown;
    }
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// --- keys ---------------------------------------------------------------------

DWORD find_process(const char* exe_name) {
    for (DWORD waited = 0; waited < wait_limit_ms; waited += poll_ms) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            DWORD found = 0;
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
                if (lstrcmpiA(entry.szExeFile, exe_name) == 0) found = entry.th32ProcessID;
            CloseHandle(snapshot);
            if (found) return found;
        }
        Sleep(poll_ms);
    }
    return 0;
}

int print_pid(const char* exe_name) {
    const DWORD pid = find_process(exe_name);
    if (!pid) return fail(std::string("no running process named ") + exe_name);
    std::printf("%lu\n", static_cast<unsigned long>(pid));
    return 0;
}

struct Key {
    WORD virtual_key;
    char ch;
    DWORD state;
};

bool parse_key(const std::string& name, Key& key) {
    struct Named {
        const char* name;
        Key key;
    };
    static const Named named[] = {
        {"Enter", {VK_RETURN, '\r', 0}},
        {"Escape", {VK_ESCAPE, 27, 0}},
        {"Space", {VK_SPACE, ' ', 0}},
        {"Shift", {VK_SHIFT, 0, SHIFT_PRESSED}},
        {"Ctrl", {VK_CONTROL, 0, LEFT_CTRL_PRESSED}},
        {"Alt", {VK_MENU, 0, LEFT_ALT_PRESSED}},
        {"Left", {VK_LEFT, 0, ENHANCED_KEY}},
        {"Right", {VK_RIGHT, 0, ENHANCED_KEY}},
        {"Up", {VK_UP, 0, ENHANCED_KEY}},
        {"Down", {VK_DOWN, 0, ENHANCED_KEY}},
        {"F1", {VK_F1, 0, 0}},
        {"Ctrl+Z", {'Z', 0x1A, LEFT_CTRL_PRESSED}},
        {"Ctrl+C", {'C', 0x03, LEFT_CTRL_PRESSED}},
        {"Ctrl+Break", {VK_CANCEL, 0x03, LEFT_CTRL_PRESSED}},
    };
    for (const auto& n : named)
        if (name == n.name) {
            key = n.key;
            return true;
        }
    if (name.size() != 1) return false;
    const SHORT scan = VkKeyScanA(name[0]);
    if (scan == -1) return false;
    key.virtual_key = LOBYTE(scan);
    key.ch = name[0];
    key.state = (HIBYTE(scan) & 1) ? SHIFT_PRESSED : 0;
    return true;
}

INPUT_RECORD key_event(const Key& key, bool down) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = key.virtual_key;
    record.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(key.virtual_key, MAPVK_VK_TO_VSC));
    record.Event.KeyEvent.uChar.AsciiChar = key.ch;
    // A modifier's own release leaves it no longer pressed.
    const bool modifier = key.virtual_key == VK_SHIFT || key.virtual_key == VK_CONTROL || key.virtual_key == VK_MENU;
    record.Event.KeyEvent.dwControlKeyState = (modifier && !down) ? 0 : key.state;
    return record;
}

struct KeysWritten {
    std::string why_not;  // empty once every event is in
    bool some = false;    // some events are in: writing again would repeat them
};

// Writes `records` into the console of process `pid` in one write, which
// Wine's console takes whole or not at all.
KeysWritten write_keys(DWORD pid, const std::vector<INPUT_RECORD>& records) {
    KeysWritten result;
    FreeConsole();
    if (!AttachConsole(pid)) {
        result.why_not = "cannot attach to the console of " + std::to_string(pid) + ": error " +
                         std::to_string(GetLastError());
        return result;
    }
    // Ctrl+C and Ctrl+Break reach this process too while it is attached.
    SetConsoleCtrlHandler(stay_on_ctrl, TRUE);
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        result.why_not = "cannot open the console input: error " + std::to_string(GetLastError());
    } else {
        DWORD written = 0;
        if (!WriteConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &written)) {
            result.why_not = "cannot write the key events: error " + std::to_string(GetLastError());
        } else if (written != records.size()) {
            result.why_not = "wrote " + std::to_string(written) + " of " + std::to_string(records.size()) +
                             " key events";
            result.some = written > 0;
        }
        CloseHandle(input);
    }
    FreeConsole();
    return result;
}

bool still_running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int send_keys(int argc, char** argv) {
    if (argc < 4) return 2;
    std::vector<INPUT_RECORD> records;
    for (int i = 3; i < argc; ++i) {
        Key key{};
        if (!parse_key(argv[i], key)) return fail(std::string("unknown key: ") + argv[i]);
        records.push_back(key_event(key, true));
        records.push_back(key_event(key, false));
    }
    const DWORD pid = find_process(argv[2]);
    if (!pid) return fail(std::string("no running process named ") + argv[2]);
    // Under load the console's window can come up well after the program
    // has printed through a pipe, and until then Wine may refuse the write
    // whole: nothing has reached the console, and keys typed once it is up
    // would land.
    KeysWritten written = write_keys(pid, records);
    for (DWORD waited = 0; !written.why_not.empty() && !written.some && waited < wait_limit_ms && still_running(pid);
         waited += poll_ms) {
        Sleep(poll_ms);
        written = write_keys(pid, records);
    }
    return written.why_not.empty() ? 0 : fail(written.why_not);
}

// --- focus ---------------------------------------------------------------------

int write_focus(int argc, char** argv) {
    if (argc != 3) return 2;
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return fail("cannot list the processes");
    unsigned reached = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, argv[2]) == 0 && write_keys(entry.th32ProcessID, {focus}).why_not.empty())
            ++reached;
    CloseHandle(snapshot);
    std::printf("%u\n", reached);
    return 0;
}

// --- close-console -------------------------------------------------------------

int close_console(int argc, char** argv) {
    if (argc != 3) return 2;
    const DWORD pid = find_process(argv[2]);
    if (!pid) return fail(std::string("no running process named ") + argv[2]);
    // The window may still be coming up, as for keys.
    HWND window = nullptr;
    for (DWORD waited = 0; !window && waited < wait_limit_ms && still_running(pid); waited += poll_ms) {
        FreeConsole();
        if (!AttachConsole(pid)) return fail("cannot attach to the console of " + std::to_string(pid));
        window = GetConsoleWindow();
        FreeConsole();
        if (!window) Sleep(poll_ms);
    }
    if (!window) return fail("the console has no window");
    return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : fail("cannot close the console window");
}

// --- folder dialog --------------------------------------------------------------

struct DialogSearch {
    const char* title;
    HWND dialog;
};

BOOL CALLBACK match_dialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<DialogSearch*>(param);
    char class_name[64] = {};
    char text[256] = {};
    GetClassNameA(window, class_name, sizeof class_name);
    GetWindowTextA(window, text, sizeof text);
    if (IsWindowVisible(window) && std::strcmp(class_name, "#32770") == 0 &&
        (std::strcmp(search->title, "*") == 0 || std::strcmp(text, search->title) == 0) &&
        FindWindowExA(window, nullptr, WC_TREEVIEWA, nullptr)) {
        search->dialog = window;
        return FALSE;
    }
    return TRUE;
}

HWND wait_for_dialog(const char* title) {
    for (DWORD waited = 0; waited < wait_limit_ms; waited += poll_ms) {
        DialogSearch search{title, nullptr};
        EnumWindows(match_dialog, reinterpret_cast<LPARAM>(&search));
        if (search.dialog) return search.dialog;
        Sleep(poll_ms);
    }
    return nullptr;
}

// The tree view lives in another process: the item's text is read through a
// buffer allocated in that process, in UTF-16, so that a name the ANSI code
// page cannot write is read as it is.
class RemoteTree {
public:
    explicit RemoteTree(HWND tree) : tree_(tree) {
        DWORD pid = 0;
        GetWindowThreadProcessId(tree, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            remote_ = VirtualAllocEx(process_, nullptr, sizeof(TVITEMW) + text_size * sizeof(wchar_t),
                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteTree() {
        if (remote_) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ready() const { return remote_ != nullptr; }

    HTREEITEM next(HTREEITEM item, WPARAM relation) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(tree_, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    }

    std::wstring text(HTREEITEM item) const {
        auto* remote_text = reinterpret_cast<wchar_t*>(static_cast<char*>(remote_) + sizeof(TVITEMW));
        TVITEMW request{};
        request.mask = TVIF_TEXT | TVIF_HANDLE;
        request.hItem = item;
        request.pszText = remote_text;
        request.cchTextMax = text_size;
        SIZE_T moved = 0;
        if (!WriteProcessMemory(process_, remote_, &request, sizeof request, &moved)) return {};
        if (!SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote_))) return {};
        TVITEMW answer{};
        wchar_t text[text_size] = {};
        if (!ReadProcessMemory(process_, remote_, &answer, sizeof answer, &moved)) return {};
        if (!ReadProcessMemory(process_, answer.pszText, text, (text_size - 1) * sizeof(wchar_t), &moved)) return {};
        return text;
    }

    std::vector<std::pair<HTREEITEM, std::wstring>> children(HTREEITEM parent) const {
        std::vector<std::pair<HTREEITEM, std::wstring>> found;
        for (HTREEITEM item = next(parent, TVGN_CHILD); item; item = next(item, TVGN_NEXT))
            found.emplace_back(item, text(item));
        return found;
    }

    HTREEITEM root() const { return next(nullptr, TVGN_ROOT); }

private:
    static constexpr int text_size = 520;
    HWND tree_;
    HANDLE process_ = nullptr;
    void* remote_ = nullptr;
};

// The arguments of the request that serve mode answers, when it does.
std::vector<std::wstring> request_arguments;

// The program's arguments as they were given, beyond the ANSI code page:
// the folder to pick may be named in any script.
std::vector<std::wstring> wide_arguments() {
    if (!request_arguments.empty()) return request_arguments;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> found;
    if (!arguments) return found;
    for (int i = 0; i < count; ++i) found.emplace_back(arguments[i]);
    LocalFree(arguments);
    return found;
}

int pick_folder(int argc, char** argv) {
    if (argc < 4 || argc > 5) return 2;
    const std::vector<std::wstring> arguments = wide_arguments();
    if (arguments.size() != static_cast<size_t>(argc)) return fail("cannot read the arguments in UTF-16");
    const std::wstring wanted = arguments[3];
    const std::string button = argc == 5 ? argv[4] : "ok";
    if (button != "ok" && button != "cancel" && button != "none") return 2;

    HWND dialog = wait_for_dialog(argv[2]);
    if (!dialog) return fail(std::string("no dialog titled ") + argv[2]);
    HWND tree = FindWindowExA(dialog, nullptr, WC_TREEVIEWA, nullptr);
    RemoteTree remote(tree);
    if (!remote.ready()) return fail("cannot reach the dialog's process");

    if (button != "cancel") {
        // The tree fills its root's children as the dialog starts, and an
        // item's children when it is first expanded: wait for each wanted one.
        HTREEITEM found = remote.root();
        std::wstring::size_type start = 0;
        for (;;) {
            const auto end = wanted.find(L'\\', start);
            const std::wstring part = wanted.substr(start, end == std::wstring::npos ? end : end - start);
            const HTREEITEM parent = found;
            if (parent != remote.root()) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
            found = nullptr;
            std::wstring seen;
            for (DWORD waited = 0; !found && waited < wait_limit_ms; waited += poll_ms) {
                seen.clear();
                for (const auto& [item, text] : remote.children(parent)) {
                    if (text == part) found = item;
                    seen += L" [" + text + L"]";
                }
                if (!found) Sleep(poll_ms);
            }
            if (!found) return fail("no item " + utf8(part) + " in the tree; seen:" + utf8(seen));
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(found));
        if (remote.next(nullptr, TVGN_CARET) != found)
            return fail("the item " + utf8(wanted) + " did not become selected");
    }
    if (button == "none") return 0;

    HWND control = GetDlgItem(dialog, button == "ok" ? IDOK : IDCANCEL);
    if (!control) return fail("the dialog has no " + button + " button");
    DWORD_PTR result = 0;
    SendMessageTimeoutA(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, wait_limit_ms, &result);
    for (DWORD waited = 0; IsWindow(dialog) && waited < wait_limit_ms; waited += poll_ms) Sleep(poll_ms);
    if (IsWindow(dialog)) return fail("the dialog stayed open after " + button);
    return 0;
}

// --- windows -----------------------------------------------------------------

struct WindowSearch {
    const char* title;
    HWND window;
    std::vector<HWND> all;
};

BOOL CALLBACK collect_windows(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    if (!IsWindowVisible(window)) return TRUE;
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    if (std::strcmp(text, search->title) == 0) search->window = window;
    search->all.push_back(window);
    return TRUE;
}

BOOL CALLBACK add_child(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

int move_window(int argc, char** argv) {
    if (argc != 5) return 2;
    WindowSearch search{argv[2], nullptr, {}};
    EnumWindows(collect_windows, reinterpret_cast<LPARAM>(&search));
    if (!search.window) return fail(std::string("no window titled ") + argv[2]);
    if (!SetWindowPos(search.window, nullptr, std::atoi(argv[3]), std::atoi(argv[4]), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail("cannot move the window");
    std::vector<HWND> windows = search.all;
    for (HWND top : search.all) EnumChildWindows(top, add_child, reinterpret_cast<LPARAM>(&windows));
    for (DWORD waited = 0; waited < wait_limit_ms; waited += poll_ms) {
        bool pending = false;
        for (HWND window : windows)
            if (IsWindow(window) && GetUpdateRect(window, nullptr, FALSE)) pending = true;
        if (!pending) return 0;
        Sleep(poll_ms);
    }
    return fail("the windows did not repaint");
}

BOOL CALLBACK print_window(HWND window, LPARAM) {
    if (!IsWindowVisible(window)) return TRUE;
    char class_name[64] = {};
    char text[256] = {};
    RECT rect{};
    DWORD pid = 0;
    GetClassNameA(window, class_name, sizeof class_name);
    GetWindowTextA(window, text, sizeof text);
    GetWindowRect(window, &rect);
    GetWindowThreadProcessId(window, &pid);
    std::printf("%p pid %lu class \"%s\" title \"%s\" at %ld,%ld %ldx%ld\n", static_cast<void*>(window),
                static_cast<unsigned long>(pid), class_name, text, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    return TRUE;
}

// --- files and the registry ---------------------------------------------------

int hold_file(int argc, char** argv) {
    if (argc != 3) return 2;
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(std::string("cannot open ") + argv[2] + ": error " + std::to_string(GetLastError()));
    std::printf("holding\n");
    std::fflush(stdout);
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}

int outcome(BOOL done) {
    if (done)
        std::printf("done\n");
    else
        std::printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
    return 0;
}

int set_string(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string kind = argv[4];
    const std::string text = argv[5];
    DWORD type = REG_SZ;
    DWORD size = static_cast<DWORD>(text.size() + 1);
    if (kind == "expand_sz")
        type = REG_EXPAND_SZ;
    else if (kind == "unterminated_sz")
        size = static_cast<DWORD>(text.size());
    else if (kind != "sz")
        return 2;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, argv[2], 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail("cannot create the key: error " + std::to_string(status));
    const std::wstring name(argv[3], argv[3] + std::strlen(argv[3]));
    if (kind == "unterminated_sz") {
        // The system counts a zero that follows the characters in, as if the
        // caller had forgotten it: a character other than zero follows them.
        std::wstring wide(text.size() + 1, L'|');
        const int length = text.empty() ? 0
                                        : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                              wide.data(), static_cast<int>(wide.size()));
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.data()),
                                static_cast<DWORD>(length * sizeof(wchar_t)));
    } else {
        status = RegSetValueExA(key, argv[3], 0, type, reinterpret_cast<const BYTE*>(text.data()), size);
    }
    // The value as stored, in UTF-16 (one character for each byte of a
    // single-byte code page): an unterminated one must really lack its zero.
    DWORD stored_size = 0;
    DWORD stored_type = 0;
    const LSTATUS queried = RegQueryValueExW(key, name.c_str(), nullptr, &stored_type, nullptr, &stored_size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fail("cannot set the value: error " + std::to_string(status));
    if (queried != ERROR_SUCCESS || stored_type != type) return fail("the value was not stored as asked");
    if (stored_size != 2 * size) return fail("the value holds " + std::to_string(stored_size) + " bytes, not as asked");
    return 0;
}

// --- reset -------------------------------------------------------------------

bool end_processes(const char* exe_name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool ended = true;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, exe_name) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        // One that has ended since the snapshot cannot be opened, and needs nothing.
        if (!process) continue;
        if (!TerminateProcess(process, 1) || WaitForSingleObject(process, wait_limit_ms) != WAIT_OBJECT_0)
            ended = false;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return ended;
}

int reset(int argc, char** argv) {
    if (argc != 4) return 2;
    if (!end_processes(argv[2])) return fail(std::string("cannot end ") + argv[2]);
    const LSTATUS deleted = RegDeleteTreeA(HKEY_CURRENT_USER, argv[3]);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        return fail("cannot delete the key: error " + std::to_string(deleted));
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, argv[3], 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return fail("the key is still there");
    }
    wchar_t profile[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return fail("no USERPROFILE");
    std::printf("%s\n", utf8(profile).c_str());
    return 0;
}

// What another program of the user finds in a shortcut: this one runs in the
// system's ANSI code page, whatever the shortcut's writer ran in.
int read_link(int argc) {
    const std::vector<std::wstring> arguments = wide_arguments();
    if (argc != 3 || arguments.size() != 3) return 2;
    if (FAILED(CoInitialize(nullptr))) return fail("cannot start COM");
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    std::string lines;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    if (SUCCEEDED(result)) result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) result = file->Load(arguments[2].c_str(), STGM_READ);
    if (SUCCEEDED(result)) {
        for (const DWORD flags : {DWORD{SLGP_RAWPATH}, DWORD{0}}) {
            wchar_t path[MAX_PATH * 4] = L"";
            if (link->GetPath(path, MAX_PATH * 4, nullptr, flags) != S_OK) path[0] = L'\0';
            lines += utf8(path) + "\n";
        }
        PIDLIST_ABSOLUTE items = nullptr;
        wchar_t path[MAX_PATH] = L"";
        if (link->GetIDList(&items) != S_OK || !items || !SHGetPathFromIDListW(items, path)) path[0] = L'\0';
        CoTaskMemFree(items);
        lines += utf8(path) + "\n";
    }
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    if (FAILED(result)) return fail("cannot load the shortcut: error " + std::to_string(result));
    std::fputs(lines.c_str(), stdout);
    return 0;
}

// --- short-path ----------------------------------------------------------------

int short_path(int argc) {
    const std::vector<std::wstring> arguments = wide_arguments();
    if (argc != 3 || arguments.size() != 3) return 2;
    wchar_t path[MAX_PATH * 4] = L"";
    const DWORD length = GetShortPathNameW(arguments[2].c_str(), path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return fail("no short path: error " + std::to_string(GetLastError()));
    std::printf("%s\n", utf8(path).c_str());
    return 0;
}

// --- link-key, unlink-key ---------------------------------------------------

// The registry's own name of HKEY_CURRENT_USER's key `subkey`, which a link holds.
std::wstring registry_name(const std::string& subkey) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    union {
        TOKEN_USER user;
        BYTE bytes[256];
    } owner{};
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, &owner, sizeof owner, &size);
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!known || !ConvertSidToStringSidW(owner.user.User.Sid, &sid)) return L"";
    std::wstring name = L"\\Registry\\User\\" + std::wstring(sid) + L"\\" + std::wstring(subkey.begin(), subkey.end());
    LocalFree(sid);
    return name;
}

int link_key(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::wstring target = registry_name(argv[3]);
    if (target.empty()) return fail("cannot name the user's key");
    HKEY link = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, argv[2], 0, nullptr, REG_OPTION_CREATE_LINK,
                                     KEY_SET_VALUE | KEY_CREATE_LINK, nullptr, &link, nullptr);
    if (status != ERROR_SUCCESS) return fail("cannot create the link: error " + std::to_string(status));
    status = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                            static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    if (status != ERROR_SUCCESS) return fail("cannot set the link's target: error " + std::to_string(status));
    return 0;
}

int unlink_key(int argc, char** argv) {
    if (argc != 3) return 2;
    HKEY link = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, argv[2], REG_OPTION_OPEN_LINK, DELETE, &link);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS) return fail("cannot open the link: error " + std::to_string(status));
    using NtDeleteKeyFunction = LONG(WINAPI*)(HANDLE);
    const auto delete_key = reinterpret_cast<NtDeleteKeyFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    const LONG deleted = delete_key(link);
    RegCloseKey(link);
    return deleted == 0 ? 0 : fail("cannot delete the link: status " + std::to_string(deleted));
}

int answer(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    int status = 2;
    // clang-format off
    if (command == "keys") status = send_keys(argc, argv);
    else if (command == "pick") status = pick_folder(argc, argv);
    else if (command == "move") status = move_window(argc, argv);
    else if (command == "windows") status = EnumWindows(print_window, 0) ? 0 : 1;
    else if (command == "hold") status = hold_file(argc, argv);
    else if (command == "close-console") status = close_console(argc, argv);
    else if (command == "replace" && argc == 4) status = outcome(MoveFileExA(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING));
    else if (command == "delete" && argc == 3) status = outcome(DeleteFileA(argv[2]));
    else if (command == "set-string") status = set_string(argc, argv);
    else if (command == "link-key") status = link_key(argc, argv);
    else if (command == "unlink-key") status = unlink_key(argc, argv);
    else if (command == "reset") status = reset(argc, argv);
    else if (command == "focus") status = write_focus(argc, argv);
    else if (command == "pid" && argc == 3) status = print_pid(argv[2]);
    else if (command == "link") status = read_link(argc);
    else if (command == "short-path") status = short_path(argc);
    else if (command == "codepage" && argc == 2) status = (std::printf("%u\n", GetACP()), 0);
    // clang-format on
    return status;
}

std::wstring wide(const std::string& bytes, UINT code_page) {
    const int size = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// Each argument reaches the mode as the C runtime hands a program its
// arguments: in the ANSI code page, and whole in wide_arguments().
int serve() {
    // Ctrl+C and Ctrl+Break written into an installer's console reach this
    // process too, while keys has it attached there.
    SetConsoleCtrlHandler(stay_on_ctrl, TRUE);
    std::string line;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        request_arguments = {L"driver"};
        std::vector<std::string> ansi = {"driver"};
        for (std::string::size_type start = 0;;) {
            const auto end = line.find('\t', start);
            const std::wstring argument = wide(line.substr(start, end == std::string::npos ? end : end - start),
                                               CP_UTF8);
            request_arguments.push_back(argument);
            ansi.push_back(narrow(argument, CP_ACP));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        std::vector<char*> argv;
        for (auto& argument : ansi) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // hold would read the requests that follow as its own input.
        const int status = ansi[1] == "hold" ? 2 : answer(static_cast<int>(ansi.size()), argv.data());
        std::printf("\x1e%d\n", status);
        std::fflush(stdout);
        line.clear();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "run") return run_program(argc, argv);
    if (command == "screen") return run_on_screen(argc, argv);
    if (command == "serve" && argc == 2) {
        // Binary, as Python reads it: a line ends with a line feed alone.
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        return serve();
    }
    const int status = answer(argc, argv);
    if (status == 2)
        std::fprintf(stderr,
                     "usage: driver run <output file> <program> [ended-input]\n"
                     "       driver screen <screen file> <program>\n"
                     "       driver keys <exe name> <key>...\n"
                     "       driver pick <dialog title> <item> [ok|cancel|none]\n"
                     "       driver move <title> <x> <y>\n"
                     "       driver windows\n"
                     "       driver reset <exe name> <subkey>\n"
                     "       driver close-console <exe name>\n"
                     "       driver focus <exe name>\n"
                     "       driver pid <exe name>\n"
                     "       driver hold <path>\n"
                     "       driver replace <from> <to>\n"
                     "       driver delete <path>\n"
                     "       driver codepage\n"
                     "       driver link <path>\n"
                     "       driver set-string <subkey> <name> sz|expand_sz|unterminated_sz <text>\n"
                     "       driver link-key <subkey> <target subkey>\n"
                     "       driver unlink-key <subkey>\n"
                     "       driver serve\n");
    return status;
}
