// Reads a Windows build's files as the Windows loader would see them, without running them, so
// that it works on any host: through the MinGW objdump, it checks that
//   - the runner and every test frame server variant import system DLLs only (no MinGW run-time
//     DLL has to travel with them);
//   - every variant exports exactly its entry points, under their plain names (avs_invoke, not
//     _avs_invoke@20), as the runner looks them up;
//   - with --stdcall (the 32-bit build), every entry point the runner calls pops its own
//     arguments: each return of its code is "ret $N" with N the bytes of its parameters on the
//     32-bit stack, as __stdcall does and the real frame server expects.
//   pe_check OBJDUMP RUNNER_EXE FAKEAVS_FOLDER [--stdcall]
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/fakeavs/variant.h"

namespace {

int failures = 0;

void fail(const std::string& what) {
    std::printf("FAIL %s\n", what.c_str());
    ++failures;
}

// Standard output of a command; the command's words are quoted for the shell.
std::string capture(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& w : words) command += "'" + w + "' ";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        if (pclose(pipe) != 0) fail(command + "failed");
    } else {
        fail(command + "cannot be started");
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What objdump -p tells of a PE file.
struct PeFile {
    uint64_t image_base = 0;
    std::vector<std::string> imports;             // DLL names
    std::map<std::string, uint64_t> export_rvas;  // export name -> RVA
};

PeFile read_headers(const std::string& objdump, const std::string& path) {
    PeFile pe;
    std::map<long, uint64_t> rva_by_index;
    std::map<std::string, long> index_by_name;
    enum { OTHER, ADDRESSES, NAMES } section = OTHER;
    for (const std::string& line : lines_of(capture({objdump, "-p", path}))) {
        char text[512];
        unsigned long long number;
        long index, ordinal;
        if (std::sscanf(line.c_str(), "ImageBase %llx", &number) == 1) pe.image_base = number;
        if (std::sscanf(line.c_str(), " DLL Name: %511s", text) == 1) pe.imports.push_back(text);
        if (line.rfind("Export Address Table -- ", 0) == 0) {
            section = ADDRESSES;
        } else if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
            section = NAMES;
        } else if (line.empty() || line[0] != '\t') {
            section = OTHER;
        } else if (section == ADDRESSES && std::sscanf(line.c_str(), " [%ld] +base[%ld] %llx",
                                                       &index, &ordinal, &number) == 3) {
            rva_by_index[index] = number;
        } else if (section == NAMES &&
                   std::sscanf(line.c_str(), " [%ld] %511s", &index, text) == 2) {
            index_by_name[text] = index;
        }
    }
    for (const auto& [name, index] : index_by_name) pe.export_rvas[name] = rva_by_index[index];
    return pe;
}

// The DLLs every Windows installation has.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "msvcrt.dll", "shell32.dll",
                                           "advapi32.dll", "user32.dll", "ntdll.dll"};

void check_imports(const PeFile& pe, const std::string& path) {
    if (pe.imports.empty()) fail(path + ": no import found");
    for (const std::string& dll : pe.imports) {
        if (!kSystemDlls.count(lower(dll))) fail(path + " imports " + dll);
    }
}

void check_exports(const PeFile& pe, const std::string& path, const fakeavs::Variant& variant) {
    std::set<std::string> expected;
    for (const fakeavs::EntryPoint& e : fakeavs::kEntryPoints) {
        if (fakeavs::exports(variant, e.name, e.required)) expected.insert(e.name);
    }
    for (const auto& [name, rva] : pe.export_rvas) {
        // A left-out entry point is built under another name, which the runner never asks for.
        const bool renamed =
            name.rfind("omitted_", 0) == 0 && !fakeavs::exports(variant, name.c_str() + 8, true);
        if (!expected.count(name) && !renamed) fail(path + " exports " + name);
    }
    for (const std::string& name : expected) {
        if (!pe.export_rvas.count(name)) fail(path + " does not export " + name);
    }
}

// Bytes a parameter takes on the 32-bit x86 stack: pointers and 32-bit integers 4, 64-bit
// integers and the frame server's 8-byte value 8.
template <typename T>
constexpr int x86_stack_bytes() {
    if constexpr (std::is_pointer_v<T>) {
        return 4;
    } else if constexpr (std::is_same_v<T, AVS_Value>) {
        return 8;
    } else {
        static_assert(std::is_integral_v<T>, "no such parameter in the list yet");
        return sizeof(T) <= 4 ? 4 : 8;
    }
}
template <typename R, typename... Parameters>
constexpr int x86_argument_bytes(R (*)(Parameters...)) {
    return (0 + ... + x86_stack_bytes<Parameters>());
}

struct Called {
    const char* name;
    int argument_bytes;
};
#define PE_CHECK_CALLED(cls, name, ret, params) \
    {#name, x86_argument_bytes(static_cast<ret(*) params>(nullptr))},
#define PE_CHECK_LOOKED_UP(cls, name)
constexpr Called kCalled[] = {AVS_ENTRY_POINTS(PE_CHECK_CALLED, PE_CHECK_LOOKED_UP)};
#undef PE_CHECK_CALLED
#undef PE_CHECK_LOOKED_UP

// The returns of each function of the disassembly, by the function's address: -1 for a plain
// "ret", else the bytes it pops.
std::map<uint64_t, std::vector<long>> returns_by_function(const std::string& objdump,
                                                          const std::string& path) {
    std::map<uint64_t, std::vector<long>> functions;
    std::vector<long>* current = nullptr;
    for (const std::string& line : lines_of(capture({objdump, "-d", "--no-show-raw-insn", path}))) {
        unsigned long long address;
        char label[512];
        if (std::sscanf(line.c_str(), "%llx <%511[^>]>:", &address, label) == 2) {
            current = &functions[address];
            continue;
        }
        if (!current) continue;
        const std::size_t ret = line.find(":\tret");
        if (ret == std::string::npos) continue;
        const std::size_t pops = line.find("$0x", ret);
        current->push_back(
            pops == std::string::npos ? -1 : std::strtol(line.c_str() + pops + 3, nullptr, 16));
    }
    return functions;
}

void check_stdcall(const std::string& objdump, const PeFile& pe, const std::string& path) {
    const std::map<uint64_t, std::vector<long>> functions = returns_by_function(objdump, path);
    for (const Called& called : kCalled) {
        const auto rva = pe.export_rvas.find(called.name);
        if (rva == pe.export_rvas.end()) continue;  // a variant without it
        const auto function = functions.find(pe.image_base + rva->second);
        if (function == functions.end()) {
            fail(path + ": no code labelled at the address of " + called.name);
            continue;
        }
        if (function->second.empty()) fail(path + ": " + called.name + " never returns");
        for (long pops : function->second) {
            if (pops != called.argument_bytes) {
                fail(path + ": " + called.name + " returns with \"ret" +
                     (pops < 0 ? std::string() : " $" + std::to_string(pops)) +
                     "\", expected \"ret $" + std::to_string(called.argument_bytes) + "\"");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--stdcall")) {
        std::fprintf(stderr, "usage: %s OBJDUMP RUNNER_EXE FAKEAVS_FOLDER [--stdcall]\n", argv[0]);
        return 2;
    }
    const std::string objdump = argv[1];
    const std::string runner = argv[2];
    const bool stdcall = argc == 5;

    check_imports(read_headers(objdump, runner), runner);
    for (const fakeavs::Variant& variant : fakeavs::kVariants) {
        const std::string dll = std::string(argv[3]) + "/" + variant.name + "/AviSynth.dll";
        const PeFile pe = read_headers(objdump, dll);
        check_imports(pe, dll);
        check_exports(pe, dll, variant);
        if (stdcall) check_stdcall(objdump, pe, dll);
    }
    std::printf(
        "%s: %s\n", failures ? "FAIL" : "ok",
        stdcall ? "imports, plain exports and __stdcall returns" : "imports and plain exports");
    return failures ? 1 : 0;
}
