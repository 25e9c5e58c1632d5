// The C++ runtime's ways of failing, for the Windows installer: the standard
// library's error helpers and the global operator new and delete.
//
// The installer throws and catches nothing, so an exception from the standard
// library (out of memory, a string beyond its maximum length) can only end
// the process. libstdc++'s own helpers throw it first, and that alone links
// in its whole exception machinery (the unwinder, the type information, the
// terminate handler with its demangler), some 30 KB more than the installer
// itself. These end the process as the uncaught exception would: the same
// message on standard error, then abort().
//
// The helpers replace every function of the libstdc++ member that defines
// them (functexcept.o): with one left out, the linker would pull that member
// in beside these, and both definitions would clash.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <bits/functexcept.h>  // the declarations these definitions must match

namespace {

// fwrite alone, because the C runtime's own start-up imports it already:
// every other function of the C library costs the import table room.
void write_error(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }
void write_error(const char* text) { write_error(text, std::strlen(text)); }

// The message of libstdc++'s terminate handler for an uncaught exception.
[[noreturn]] void fail(const char* type, const char* what) {
    write_error("terminate called after throwing an instance of '");
    write_error(type);
    write_error("'\n  what():  ");
    write_error(what);
    write_error("\n");
    std::abort();
}

}  // namespace

namespace std {

void __throw_bad_exception() { fail("std::bad_exception", "std::bad_exception"); }
void __throw_bad_alloc() { fail("std::bad_alloc", "std::bad_alloc"); }
void __throw_bad_array_new_length() { fail("std::bad_array_new_length", "std::bad_array_new_length"); }
void __throw_bad_cast() { fail("std::bad_cast", "std::bad_cast"); }
void __throw_bad_typeid() { fail("std::bad_typeid", "std::bad_typeid"); }
void __throw_logic_error(const char* what) { fail("std::logic_error", what); }
void __throw_domain_error(const char* what) { fail("std::domain_error", what); }
void __throw_invalid_argument(const char* what) { fail("std::invalid_argument", what); }
void __throw_length_error(const char* what) { fail("std::length_error", what); }
void __throw_out_of_range(const char* what) { fail("std::out_of_range", what); }
// The message's format is shown as it is, its %s and %zu unfilled: filling
// them in would cost more code than all the other helpers together, for an
// error that needs the source to be understood anyway.
void __throw_out_of_range_fmt(const char* format, ...) { fail("std::out_of_range", format); }
void __throw_runtime_error(const char* what) { fail("std::runtime_error", what); }
void __throw_range_error(const char* what) { fail("std::range_error", what); }
void __throw_overflow_error(const char* what) { fail("std::overflow_error", what); }
void __throw_underflow_error(const char* what) { fail("std::underflow_error", what); }

}  // namespace std

// The replaceable global allocation functions. No new-handler is ever set, so
// a failed allocation has nothing to retry with.
void* operator new(std::size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    std::__throw_bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

// The C runtime's handler of errors in its math functions. Its default
// prints a formatted line for each, and its messages and the formatting cost
// the installer some 600 bytes, though it calls no math function at all.
// Returning 0 leaves every such error to the function's own result, as the
// default does after its line.
extern "C" int _matherr(struct _exception*) { return 0; }

// The C runtime's applier of pseudo-relocations: the fix-ups that the linker
// leaves for data a program takes from a DLL by a plain reference. The
// installer takes none, so the list between these two linker symbols is
// empty, and the applier with its page-protection calls and its formatted
// error reports would cost the installer some 2 KB for nothing. A change that
// ever makes the list non-empty fails at the first start, before anything
// else runs, rather than running with references left unfixed.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__;
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__;
extern "C" void _pei386_runtime_relocator() {
    if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}
