// UTF-16 text on Windows: the command line's arguments and the paths the runner writes, in the
// ANSI code page where it holds them and in UTF-8 where it does not.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_shared.h"

namespace platform {

bool narrow(const wchar_t* text, UINT code_page, std::string& out) {
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaulted_out = utf8 ? nullptr : &defaulted;
    const int size =
        WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, nullptr, defaulted_out);
    if (size <= 0 || defaulted) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(code_page, flags, text, -1, &out[0], size, nullptr, defaulted_out) !=
            size ||
        defaulted) {
        return false;
    }
    out.pop_back();  // the terminating zero
    return true;
}

bool argument_from_utf16(const wchar_t* text, unsigned code_page, Argument& out) {
    std::string utf8;
    if (!narrow(text, CP_UTF8, utf8)) return false;
    // Where the ANSI code page is UTF-8, the narrow functions take UTF-8: the UTF-8 text is the
    // ANSI text and nothing needs the UTF-16 route (nor could Windows check the text for best-fit
    // stand-ins: it refuses that check for UTF-8).
    if (code_page == CP_UTF8) {
        out = {utf8, false};
        return true;
    }
    std::string ansi;
    if (narrow(text, code_page, ansi) && widen(ansi.c_str(), code_page) == text) {
        out = {ansi, false};
    } else {
        out = {utf8, true};
    }
    return true;
}

bool arguments_from_utf16(int argc, wchar_t** argv, std::vector<Argument>& out, int& invalid) {
    const unsigned code_page = GetACP();
    out.assign(static_cast<std::size_t>(argc), Argument{});
    for (int i = 1; i < argc; ++i) {
        if (!argument_from_utf16(argv[i], code_page, out[static_cast<std::size_t>(i)])) {
            invalid = i;
            return false;
        }
    }
    return true;
}

std::wstring widen(const char* text, UINT code_page) {
    const DWORD flags = MB_ERR_INVALID_CHARS;
    const int size = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(code_page, flags, text, -1, &out[0], size) != size) {
        return std::wstring();
    }
    out.pop_back();
    return out;
}

std::string path_text(const std::wstring& path) {
    Argument text;
    if (argument_from_utf16(path.c_str(), GetACP(), text)) return text.text;
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), &out[0], size,
                            nullptr, nullptr);
    }
    return out;
}

}  // namespace platform
