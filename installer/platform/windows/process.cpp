// The process: the library search, COM and the normal exit.
#include <cstdlib>

#include "windows_backend.h"

namespace platform {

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
    // RedirectionGuard: no junction or link that a user without
    // administrator rights made is followed from here on. Windows 11 and 10
    // 22H2 know the policy; elsewhere the call fails, or is missing before
    // Windows 8, and the holds alone keep the folders.
    const auto set_policy = windows::function_of<SetProcessMitigationPolicyFunction>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy"));
    if (set_policy) {
        PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy{};
        policy.EnforceRedirectionTrust = 1;
        set_policy(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
    }
}

void initialize_com() {
    // A failure leaves the shell calls to fail on their own, and each of them
    // is already handled where it is made.
    CoInitialize(nullptr);
}

void exit_process(int status) { std::exit(status); }

}  // namespace platform
