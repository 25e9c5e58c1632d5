// What the Windows loader reads of the installer before any of its code runs:
// the load configuration, with the stack cookie it seeds and the search path
// of the DLLs the imports bring in, and the debug entry that marks the
// program compatible with the shadow stack.
//
// The layouts are the PE format's (IMAGE_LOAD_CONFIG_DIRECTORY64 through
// SecurityCookie, IMAGE_DEBUG_DIRECTORY), written out here because the
// C runtime of this toolchain (mingw-w64 10) defines no load configuration.
// GNU ld 2.40 does not point the header at a configuration, even one named
// _load_config_used as other linkers expect; cmake/finish-image.py does, and
// fills in the debug entry's addresses, which only the finished file knows.
#include <cstdint>

namespace {

struct LoadConfiguration {
    std::uint32_t size{};
    std::uint32_t time_date_stamp{};
    std::uint16_t major_version{};
    std::uint16_t minor_version{};
    std::uint32_t global_flags_clear{};
    std::uint32_t global_flags_set{};
    std::uint32_t critical_section_default_timeout{};
    std::uint64_t de_commit_free_block_threshold{};
    std::uint64_t de_commit_total_free_threshold{};
    std::uint64_t lock_prefix_table{};
    std::uint64_t maximum_allocation_size{};
    std::uint64_t virtual_memory_threshold{};
    std::uint64_t process_affinity_mask{};
    std::uint32_t process_heap_flags{};
    std::uint16_t csd_version{};
    std::uint16_t dependent_load_flags{};
    std::uint64_t edit_list{};
    const void* security_cookie{};
};
static_assert(sizeof(LoadConfiguration) == 0x60, "the PE format's layout, through SecurityCookie");

struct DebugEntry {
    std::uint32_t characteristics{};
    std::uint32_t time_date_stamp{};
    std::uint16_t major_version{};
    std::uint16_t minor_version{};
    std::uint32_t type{};
    std::uint32_t size_of_data{};
    std::uint32_t address_of_raw_data{};  // filled in after the link
    std::uint32_t pointer_to_raw_data{};  // filled in after the link
};
static_assert(sizeof(DebugEntry) == 28, "the PE format's IMAGE_DEBUG_DIRECTORY");

// The debug entry and its data follow the configuration directly, where
// cmake/finish-image.py looks for them.
struct LoaderData {
    LoadConfiguration configuration;
    DebugEntry extended_characteristics;
    std::uint32_t extended_characteristics_data;
};

constexpr std::uint16_t load_library_search_system32 = 0x800;
constexpr std::uint32_t debug_type_ex_dllcharacteristics = 20;
constexpr std::uint32_t ex_dllcharacteristics_cet_compat = 0x01;

}  // namespace

extern "C" {

// The value the compiled checks compare against, at the value the loader
// recognises as unseeded and replaces with a random one before the first
// instruction of the program (its 16 top bits stay zero). GCC's own libssp
// would set it in a constructor instead, through CryptAcquireContextA,
// which loads the cryptographic provider's DLLs before main has restricted
// the DLL search.
std::uintptr_t __stack_chk_guard = 0x00002B992DDFA232;

// A check that failed: the stack is no longer the program's, so nothing of it
// may run, not even the C runtime's exit. The fast-fail interrupt with the
// stack-cookie code ends the process at once with STATUS_STACK_BUFFER_OVERRUN.
[[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail() {
    constexpr unsigned fast_fail_stack_cookie_check_failure = 2;
    asm volatile("int $0x29" : : "c"(fast_fail_stack_cookie_check_failure));
    __builtin_unreachable();
}

// First in the read-only data, where cmake/finish-image.py looks for it
// (cmake/fold-sections.py puts it there).
__attribute__((section(".rdata$zorp_load_config"))) extern const LoaderData _load_config_used = {
    .configuration = {.size = sizeof(LoadConfiguration),
                      .dependent_load_flags = load_library_search_system32,
                      .security_cookie = &__stack_chk_guard},
    .extended_characteristics = {.type = debug_type_ex_dllcharacteristics, .size_of_data = sizeof(std::uint32_t)},
    .extended_characteristics_data = ex_dllcharacteristics_cet_compat,
};

}  // extern "C"
