// A Windows program that starts another with a UTF-16 command line that no Unix command line can
// carry through Wine: in its arguments "\uXXXX" stands for that UTF-16 code unit, so that a lone
// surrogate reaches the program. The program's argument 0 is its path, or TEXT where --argv0
// gives one. Standard input, output and error are passed on, and it exits with the program's
// status.
//   spawn_utf16 [--argv0=TEXT] PROGRAM [ARGUMENT...]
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

// The C run-time joins the arguments with blanks as they are: quote those with blanks.
std::wstring quoted(const std::wstring& argument) {
    return argument.find(L' ') == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    std::wstring argv0;
    if (argc > 1 && std::wcsncmp(argv[1], L"--argv0=", 8) == 0) {
        argv0 = decode(argv[1] + 8);
        first = 2;
    }
    if (argc <= first) {
        std::fwprintf(stderr, L"usage: spawn_utf16 [--argv0=TEXT] PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    const std::wstring program = decode(argv[first]);
    std::vector<std::wstring> arguments = {quoted(first == 2 ? argv0 : program)};
    for (int i = first + 1; i < argc; ++i) arguments.push_back(quoted(decode(argv[i])));
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& a : arguments) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const intptr_t status = _wspawnv(_P_WAIT, program.c_str(), pointers.data());
    if (status == -1) {
        std::fwprintf(stderr, L"spawn_utf16: cannot start %ls\n", program.c_str());
        return 126;
    }
    return static_cast<int>(status);
}
