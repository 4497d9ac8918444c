// Load and unload of the DLL on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fakeavs/fixture.h"
#include "tests/fakeavs/server.h"

// DLL_PROCESS_DETACH comes with a null lpReserved for FreeLibrary and a non-null one when the
// process ends, which the trace does not report as an unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        fakeavs::module_loaded();
    } else if (reason == DLL_PROCESS_DETACH) {
        fakeavs::module_unloaded(reserved != nullptr);
    }
    return TRUE;
}

namespace {

std::wstring from_utf8(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], size);
    out.pop_back();
    return out;
}

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace

#ifdef FAKEAVS_UCRT_PLUGIN
// The helper DLL built against the Universal C runtime (ucrt_plugin.c), as AviSynth+ and the
// plugins built with Microsoft's compiler bring it: linked, so that it and its run time start
// when this library is loaded.
extern "C" {
__declspec(dllimport) void qlv_ucrt_print(const char* line);
__declspec(dllimport) void qlv_ucrt_abort(void);
__declspec(dllimport) void qlv_ucrt_exit(void);
}
#endif

void fakeavs::trace_process_settings() {
    wchar_t directory[MAX_PATH + 1] = L"";
    const DWORD length = GetDllDirectoryW(MAX_PATH + 1, directory);
    FAKEAVS_TRACE("process_settings error_mode=0x%X dll_directory=%s",
                  static_cast<unsigned>(GetErrorMode()),
                  quoted(length <= MAX_PATH ? to_utf8(directory).c_str() : "(too long)").c_str());
}

uint8_t* fakeavs::partly_unreadable_memory(std::size_t size, std::size_t readable) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory) return nullptr;
    auto* bytes = static_cast<uint8_t*>(memory);
    DWORD before = 0;
    if (readable < size &&
        !VirtualProtect(bytes + readable, size - readable, PAGE_NOACCESS, &before)) {
        VirtualFree(memory, 0, MEM_RELEASE);
        return nullptr;
    }
    return bytes;
}

// The lock the C runtime's own stream functions take on standard error: its exported
// _lock_file, looked up by name, since MinGW's static stand-in for it numbers the runtime's locks
// as one version of msvcrt.dll does, which is not what every msvcrt.dll (Wine's among them) does.
void fakeavs::lock_standard_error() {
    using LockFile = void(__cdecl*)(FILE*);
    const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    const auto lock_file = runtime ? reinterpret_cast<LockFile>(reinterpret_cast<void*>(
                                         GetProcAddress(runtime, "_lock_file")))
                                   : nullptr;
    if (!lock_file) {
        FAKEAVS_TRACE("ERROR stderr_lock: msvcrt.dll exports no _lock_file");
        return;
    }
    lock_file(stderr);
}

const char* fakeavs::unlimited_address_space() {
    // A 32-bit process has 4 GiB at most.
    return sizeof(void*) == 4 ? nullptr : "a 64-bit process has 128 TiB of address space";
}

void fakeavs::module_print(const char* where) {
    const std::string line = std::string("fakeavs WriteFile: ") + where + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
#ifdef FAKEAVS_UCRT_PLUGIN
    qlv_ucrt_print((std::string("ucrt printf: ") + where).c_str());
#endif
}

void fakeavs::ucrt_end(bool abort) {
#ifdef FAKEAVS_UCRT_PLUGIN
    if (abort) qlv_ucrt_abort();
    qlv_ucrt_exit();
#else
    (void)abort;
    FAKEAVS_TRACE("ERROR ucrt_abort, ucrt_exit: only the variant ucrt_plugin has them");
#endif
    std::abort();
}

std::FILE* fakeavs::open_named_file(const char* path, bool utf8) {
    if (!utf8) return std::fopen(path, "rb");
    const std::wstring name = from_utf8(path);
    return name.empty() ? nullptr : _wfopen(name.c_str(), L"rb");
}

bool fakeavs::fixture_from_environment(std::string& path, bool& utf8) {
    const wchar_t* value = _wgetenv(L"QLV_FAKEAVS_FIXTURE");
    if (!value || !*value) return false;
    path = to_utf8(value);
    utf8 = true;
    return true;
}
