// A Windows program that starts another with a UTF-16 command line that no Unix command line can
// carry through Wine: in its arguments "\uXXXX" stands for that UTF-16 code unit, so that a lone
// surrogate reaches the program. Standard input, output and error are passed on, and it exits
// with the program's status.
//   spawn_utf16 PROGRAM [ARGUMENT...]
#include <process.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring decode(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p; ++p) {
        if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
            out += static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16));
            p += 5;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: spawn_utf16 PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        // The C run-time joins the arguments with blanks as they are: quote those with blanks.
        std::wstring argument = decode(argv[i]);
        if (argument.find(L' ') != std::wstring::npos) argument = L"\"" + argument + L"\"";
        arguments.push_back(argument);
    }
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& a : arguments) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const intptr_t status = _wspawnv(_P_WAIT, arguments[0].c_str(), pointers.data());
    if (status == -1) {
        std::fwprintf(stderr, L"spawn_utf16: cannot start %ls\n", arguments[0].c_str());
        return 126;
    }
    return static_cast<int>(status);
}
