// Load and unload of the shared object on Linux.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tests/fakeavs/fixture.h"
#include "tests/fakeavs/server.h"

// The C++ ABI's exit-handler registration (libc exports it); a null owner keeps dlclose from
// running the handler.
extern "C" int __cxa_atexit(void (*handler)(void*), void* arg, void* owner);
// LeakSanitizer's way to be told of a block kept on purpose; present only in sanitized builds.
extern "C" void __lsan_ignore_object(const void* block) __attribute__((weak));

namespace {

// glibc runs this library's destructor at dlclose and also at exit(); only the first is an
// unload. exit() runs handlers registered with no owner before the loader's destructors, so
// the constructor registers one that marks a word that outlives the library: the word is
// leaked on purpose, and the handler is libc's own time(), which stores a non-zero time into
// it, because code of this library may be unmapped long before the process exits.
std::time_t* exit_started = nullptr;

__attribute__((constructor)) void on_load() {
    exit_started = static_cast<std::time_t*>(std::calloc(1, sizeof(std::time_t)));
    if (exit_started) {
        // Once the library is unmapped nothing the leak checker scans points at the word.
        if (__lsan_ignore_object) __lsan_ignore_object(exit_started);
        auto* handler = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&std::time));
        __cxa_atexit(handler, exit_started, nullptr);
    }
    fakeavs::module_loaded();
}

__attribute__((destructor)) void on_unload() {
    fakeavs::module_unloaded(exit_started && *exit_started != 0);
}

}  // namespace

std::FILE* fakeavs::open_named_file(const char* path, bool) { return std::fopen(path, "rb"); }

void fakeavs::trace_process_settings() { FAKEAVS_TRACE("process_settings none"); }

uint8_t* fakeavs::partly_unreadable_memory(std::size_t size, std::size_t readable) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<uint8_t*>(memory);
    if (readable < size && mprotect(bytes + readable, size - readable, PROT_NONE) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    return bytes;
}

void fakeavs::lock_standard_error() { flockfile(stderr); }

const char* fakeavs::unlimited_address_space() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= (rlim_t{4} << 30)) {
        return nullptr;
    }
    return "the address space has no limit of 4 GiB or less (RLIMIT_AS)";
}

// Linux has no second C run time to print through.
void fakeavs::module_print(const char*) {}

void fakeavs::ucrt_end(bool) {
    FAKEAVS_TRACE("ERROR ucrt_abort, ucrt_exit: only the Windows variant ucrt_plugin has them");
    std::abort();
}

bool fakeavs::fixture_from_environment(std::string& path, bool& utf8) {
    const char* value = std::getenv("QLV_FAKEAVS_FIXTURE");
    if (!value || !*value) return false;
    path = value;
    utf8 = false;
    return true;
}
