#include "runner/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

int64_t parse_int64(const char* text) { return std::strtoll(text, nullptr, 10); }

uint32_t parse_uint32(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > UINT32_MAX) return UINT32_MAX;  // overflow wins over the sign
    }
    return static_cast<uint32_t>(negative ? 0 - value : value);
}

ParseResult parse_command_line(int argc, const char* const* argv, RunOptions& options) {
    options = RunOptions{};
    if (argc < 3 || argc > 5) return ParseResult::usage;
    const char* option = argv[1];

    if (std::strcmp(option, "--validate") == 0 || std::strcmp(option, "--validate-real") == 0) {
        if (argc == 5) return ParseResult::usage;
        options.mode = std::strcmp(option, "--validate") == 0 ? MODE_VALIDATE : MODE_VALIDATE_REAL;
        options.script_path = argv[2];
        options.csv_path = argc == 4 ? argv[3] : nullptr;
        return ParseResult::ok;
    }
    if (std::strcmp(option, "--check-source") == 0) {
        if (argc != 4) return ParseResult::usage;
        options.mode = MODE_CHECK_SOURCE;
        options.expected_source_id = parse_int64(argv[2]);
        options.script_path = argv[3];
        return ParseResult::ok;
    }
    if (std::strcmp(option, "--y4m") == 0) {
        if (argc != 3) return ParseResult::usage;
        options.mode = MODE_Y4M;
        options.script_path = argv[2];
        return ParseResult::ok;
    }
    if (std::strcmp(option, "--y4m-skip-drop") == 0) {
        if (argc != 5) return ParseResult::usage;
        options.mode = MODE_Y4M_SKIP_DROP;
        options.fps_num = parse_uint32(argv[2]);
        options.fps_den = parse_uint32(argv[3]);
        options.script_path = argv[4];
        if (options.fps_num == 0 || options.fps_den == 0) return ParseResult::rate_not_positive;
        return ParseResult::ok;
    }
    if (std::strcmp(option, "--wav") == 0 || std::strcmp(option, "--w64") == 0) {
        if (argc != 3) return ParseResult::usage;
        options.mode = std::strcmp(option, "--wav") == 0 ? MODE_WAV : MODE_W64;
        options.script_path = argv[2];
        return ParseResult::ok;
    }
    return ParseResult::usage;
}

ParseResult parse_command_line(const std::vector<platform::Argument>& arguments,
                               RunOptions& options) {
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const platform::Argument& a : arguments) argv.push_back(a.text.c_str());
    const ParseResult result =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (argv[i] == options.script_path) options.script_utf8 = arguments[i].utf8;
        if (argv[i] == options.csv_path) options.csv_utf8 = arguments[i].utf8;
    }
    return result;
}
