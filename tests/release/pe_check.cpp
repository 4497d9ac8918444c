// Reads a Windows build's files as the Windows loader would see them, without running them, so
// that it works on any host: through the MinGW objdump, it checks that
//   - the runner and every test frame server variant import system DLLs only (no MinGW run-time
//     DLL has to travel with them);
//   - every variant exports exactly its entry points, under their plain names (avs_invoke, not
//     _avs_invoke@20) but for those a variant exports decorated alone, as AviSynth+ 3.7.1 does;
//   - with --stdcall (the 32-bit build), every entry point the runner calls pops its own
//     arguments: each return of its code is "ret $N" with N the bytes of its parameters on the
//     32-bit stack, as __stdcall does and the real frame server expects;
//   - the runner is large-address aware, and its application manifest (resource type 24, id 1,
//     read from the file's resource section) asks for asInvoker, names Windows 7 to 11 as
//     supported and makes it long-path aware.
//   pe_check OBJDUMP RUNNER_EXE FAKEAVS_FOLDER [--stdcall]
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    unsigned long characteristics = 0;            // of the COFF file header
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
        if (std::sscanf(line.c_str(), "Characteristics %llx", &number) == 1) {
            pe.characteristics = static_cast<unsigned long>(number);
        }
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

// The name under which the variant exports an entry point: the plain one, or the decorated
// `_name@N` of a variant like AviSynth+ 3.7.1's 32-bit library, N being the bytes of the
// arguments of the test frame server's function (none for an entry point the runner only
// looks up: its stand-in takes no argument).
std::string export_name(const fakeavs::Variant& variant, const std::string& name) {
    if (!fakeavs::exports_decorated(variant, name.c_str())) return name;
    int bytes = 0;
    for (const Called& called : kCalled) {
        if (name == called.name) bytes = called.argument_bytes;
    }
    return "_" + name + "@" + std::to_string(bytes);
}

void check_exports(const PeFile& pe, const std::string& path, const fakeavs::Variant& variant) {
    std::set<std::string> expected;
    for (const fakeavs::EntryPoint& e : fakeavs::kEntryPoints) {
        if (fakeavs::exports(variant, e.name, e.required) ||
            fakeavs::exports_decorated(variant, e.name)) {
            expected.insert(export_name(variant, e.name));
        }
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

void check_stdcall(const std::string& objdump, const PeFile& pe, const std::string& path,
                   const fakeavs::Variant& variant) {
    const std::map<uint64_t, std::vector<long>> functions = returns_by_function(objdump, path);
    for (const Called& called : kCalled) {
        const auto rva = pe.export_rvas.find(export_name(variant, called.name));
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

// Little-endian numbers of a file's bytes; 0 past the end, which no check then accepts.
uint32_t le(const std::string& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        if (at + i >= bytes.size()) return 0;
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The application manifest of a PE file (resource type 24, id 1, its first language), as the
// file's resource section holds it; empty when there is none.
std::string manifest_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string f((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t pe = le(f, 0x3C, 4);
    if (le(f, pe, 4) != 0x4550) return std::string();  // "PE\0\0"
    const std::size_t optional = pe + 24;
    const std::size_t sections = optional + le(f, pe + 20, 2);
    // Data directory 2 (resources), after the optional header's fixed part: 96 bytes in PE32,
    // 112 in PE32+.
    const std::size_t directories = optional + (le(f, optional, 2) == 0x20B ? 112 : 96);
    const uint32_t resources = le(f, directories + 2 * 8, 4);
    const auto file_offset = [&](uint32_t rva) -> std::size_t {
        for (uint32_t i = 0; i < le(f, pe + 6, 2); ++i) {
            const std::size_t header = sections + 40 * i;
            const uint32_t start = le(f, header + 12, 4);
            const uint32_t size = std::max(le(f, header + 8, 4), le(f, header + 16, 4));
            if (rva >= start && rva < start + size) return le(f, header + 20, 4) + (rva - start);
        }
        return std::string::npos;
    };
    const std::size_t root = file_offset(resources);
    if (resources == 0 || root == std::string::npos) return std::string();
    // A directory: 16 bytes, then its named entries and its numbered ones, 8 bytes each (name
    // or number, then the offset from the section's start, the high bit set for a directory).
    const auto entry = [&](std::size_t directory, uint32_t number, bool any) -> uint32_t {
        const uint32_t named = le(f, directory + 12, 2);
        const uint32_t numbered = le(f, directory + 14, 2);
        for (uint32_t i = named; i < named + numbered; ++i) {
            const std::size_t at = directory + 16 + 8 * i;
            if (any || le(f, at, 4) == number) return le(f, at + 4, 4);
        }
        return 0;
    };
    const uint32_t type = entry(root, 24, false);
    if (!(type & 0x80000000u)) return std::string();
    const uint32_t name = entry(root + (type & 0x7FFFFFFFu), 1, false);
    if (!(name & 0x80000000u)) return std::string();
    const uint32_t language = entry(root + (name & 0x7FFFFFFFu), 0, true);
    if (language == 0 || (language & 0x80000000u)) return std::string();
    const std::size_t data = file_offset(le(f, root + language, 4));
    if (data == std::string::npos) return std::string();
    return f.substr(data, le(f, root + language + 4, 4));
}

void check_runner(const PeFile& pe, const std::string& path) {
    check_imports(pe, path);
    if (!(pe.characteristics & 0x20)) fail(path + " is not large-address aware");
    const std::string manifest = manifest_of(path);
    if (manifest.empty()) {
        fail(path + " has no application manifest");
        return;
    }
    const char* const entries[] = {
        "level=\"asInvoker\"",
        // Windows 7, 8, 8.1, and 10 and 11.
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
        "</longPathAware>",
    };
    for (const char* wanted : entries) {
        if (manifest.find(wanted) == std::string::npos) {
            fail(path + ": the manifest lacks " + wanted);
        }
    }
    // The code page stays the system's: scripts in the ANSI code page read as before.
    if (manifest.find("activeCodePage") != std::string::npos) {
        fail(path + ": the manifest sets the active code page");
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

    check_runner(read_headers(objdump, runner), runner);
    for (const fakeavs::Variant& variant : fakeavs::kVariants) {
        const std::string dll = std::string(argv[3]) + "/" + variant.name + "/AviSynth.dll";
        const PeFile pe = read_headers(objdump, dll);
        check_imports(pe, dll);
        check_exports(pe, dll, variant);
        if (stdcall) check_stdcall(objdump, pe, dll, variant);
    }
    std::printf("%s: %s\n", failures ? "FAIL" : "ok",
                stdcall ? "imports, exports, __stdcall returns, address space and manifest"
                        : "imports, exports, address space and manifest");
    return failures ? 1 : 0;
}
