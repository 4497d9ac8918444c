// Load and unload of the DLL on Windows.
#include <windows.h>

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
