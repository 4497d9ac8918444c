// The command line: argv words from the input (separated by NUL bytes), through
// parse_command_line, and every word through parse_uint32, parse_int64 and parse_frame_number.
//   input: word 1 \0 word 2 \0 ... (at most 12 words; the program name is added)
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/command_line.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char* skip_blanks(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// A 32-bit strtoul built on the C library's 64-bit one: the magnitude beyond 32 bits clamps
// to 4294967295 whatever the sign, and a minus sign negates modulo 2^32.
uint32_t reference_uint32(const char* text) {
    errno = 0;
    const unsigned long long read = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) return UINT32_MAX;
    const bool negative = *skip_blanks(text) == '-';
    const unsigned long long magnitude = negative ? 0ull - read : read;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// strtoll's result, worked out in 128 bits: sign, decimal digits, clamped to the 64-bit range.
int64_t reference_int64(const char* text) {
    const char* p = skip_blanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    __int128 magnitude = 0;
    const __int128 cap = static_cast<__int128>(INT64_MAX) + 2;  // beyond either end
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > cap) magnitude = cap;
    }
    const __int128 value = negative ? -magnitude : magnitude;
    if (value > INT64_MAX) return INT64_MAX;
    if (value < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A frame number of --range: decimal digits alone, at least one; the value clamped to
// INT64_MAX, worked out in 128 bits.
bool reference_frame_number(const char* text, int64_t& value) {
    if (*text == '\0') return false;
    __int128 v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > INT64_MAX) v = INT64_MAX;
    }
    value = static_cast<int64_t>(v);
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The refusal of the --arg texts, in order, and the name it names; ok when none is refused.
ParseResult reference_arguments(const std::vector<const char*>& texts, std::string& refused) {
    std::vector<std::string> names;
    for (const char* text : texts) {
        const char* equals = std::strchr(text, '=');
        const std::string name = equals ? std::string(text, equals) : std::string(text);
        refused = name;
        if (!equals) return ParseResult::argument_not_assignment;
        bool identifier = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char c : name) {
            identifier &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z') || c == '_';
        }
        if (!identifier) return ParseResult::argument_name_invalid;
        if (lower(name) == "qlv_validation_blank") return ParseResult::argument_name_reserved;
        for (const std::string& before : names) {
            if (lower(before) == lower(name)) return ParseResult::argument_given_twice;
        }
        names.push_back(name);
    }
    refused.clear();
    return ParseResult::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Words of the input; a missing final NUL ends the last word at the end of the input.
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (words.size() == 12) break;
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) words.clear();
    std::vector<const char*> argv = {"qlv_avs_runner"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    const int argc = static_cast<int>(argv.size());

    for (int i = 1; i < argc; ++i) {
        const uint32_t u = parse_uint32(argv[i]);
        FUZZ_CHECK(u == reference_uint32(argv[i]), "parse_uint32(\"%s\") = %u, expected %u",
                   argv[i], u, reference_uint32(argv[i]));
        const int64_t s = parse_int64(argv[i]);
        FUZZ_CHECK(s == reference_int64(argv[i]), "parse_int64(\"%s\") = %lld, expected %lld",
                   argv[i], static_cast<long long>(s),
                   static_cast<long long>(reference_int64(argv[i])));
        int64_t frame = -1, reference_frame = -1;
        const bool read = parse_frame_number(argv[i], frame);
        FUZZ_CHECK(read == reference_frame_number(argv[i], reference_frame) &&
                       (!read || frame == reference_frame),
                   "parse_frame_number(\"%s\")", argv[i]);
    }

    RunOptions options;
    options.script_path = "stale";
    const ParseResult result = parse_command_line(argc, argv.data(), options);

    // Options in any order before the form: --range and two frame numbers before a frame form;
    // --timecodes and a file before a Y4M or Matroska form; --frame-hashes and a file before a
    // frame form; --arg and a text, any number of times, before any form but --version. --range,
    // --timecodes and --frame-hashes at most once. Then the eleven forms of the usage text, matched
    // exactly. `at` is the form's word.
    int at = 1;
    bool range = false, timecodes = false, hashes = false, options_refused = false;
    int64_t first = 0, last = 0;
    const char* timecodes_path = nullptr;
    const char* hashes_path = nullptr;
    std::vector<const char*> assignments;
    for (bool more = true; more && !options_refused;) {
        const std::string word = argc > at ? argv[at] : "";
        if (word == "--range") {
            options_refused = range || argc <= at + 2 ||
                              !reference_frame_number(argv[at + 1], first) ||
                              !reference_frame_number(argv[at + 2], last);
            range = true;
            at += 3;
        } else if (word == "--timecodes") {
            options_refused = timecodes || argc <= at + 1;
            timecodes = true;
            if (!options_refused) timecodes_path = argv[at + 1];
            at += 2;
        } else if (word == "--frame-hashes") {
            options_refused = hashes || argc <= at + 1;
            hashes = true;
            if (!options_refused) hashes_path = argv[at + 1];
            at += 2;
        } else if (word == "--arg") {
            options_refused = argc <= at + 1;
            if (!options_refused) assignments.push_back(argv[at + 1]);
            at += 2;
        } else {
            more = false;
        }
    }
    const std::string option = argc > at ? argv[at] : "";
    const int count = argc - at;  // the form's word and its arguments
    const bool timed_form = option == "--y4m" || option == "--y4m-skip-drop" || option == "--mkv" ||
                            option == "--mkv-skip-drop";
    const bool frame_form = option == "--validate" || option == "--validate-real" || timed_form;
    ParseResult expected = ParseResult::usage;
    if (options_refused || (range && !frame_form) || (timecodes && !timed_form) ||
        (hashes && !frame_form) || (!assignments.empty() && option == "--version")) {
        expected = ParseResult::usage;
    } else if ((option == "--validate" || option == "--validate-real") &&
               (count == 2 || count == 3)) {
        expected = ParseResult::ok;
    } else if (option == "--check-source" && count == 3) {
        expected = ParseResult::ok;
    } else if ((option == "--y4m" || option == "--mkv" || option == "--mkv-skip-drop" ||
                option == "--wav" || option == "--w64" || option == "--info") &&
               count == 2) {
        expected = ParseResult::ok;
    } else if (option == "--version" && count == 1) {
        expected = ParseResult::ok;
    } else if (option == "--y4m-skip-drop" && count == 4) {
        const bool zero =
            reference_uint32(argv[at + 1]) == 0 || reference_uint32(argv[at + 2]) == 0;
        expected = zero ? ParseResult::rate_not_positive : ParseResult::ok;
    }
    // A line of the right shape: the --arg names come before the rate, and the rate before a
    // range whose first frame is above its last.
    std::string refused;
    if (expected != ParseResult::usage) {
        const ParseResult names = reference_arguments(assignments, refused);
        if (names != ParseResult::ok) {
            expected = names;
        } else if (expected == ParseResult::ok && range && first > last) {
            expected = ParseResult::range_reversed;
        }
    }
    FUZZ_CHECK(result == expected, "result %d, expected %d for %d words", static_cast<int>(result),
               static_cast<int>(expected), argc - 1);
    if (expected != ParseResult::usage && expected != ParseResult::ok &&
        expected != ParseResult::rate_not_positive && expected != ParseResult::range_reversed) {
        FUZZ_CHECK(options.refused_argument == refused, "refused \"%s\", expected \"%s\"",
                   options.refused_argument.c_str(), refused.c_str());
    }
    if (result == ParseResult::range_reversed) {
        FUZZ_CHECK(options.range && options.range->first == first && options.range->last == last,
                   "reversed range %lld-%lld", static_cast<long long>(first),
                   static_cast<long long>(last));
    }
    if (result != ParseResult::ok) return 0;

    FUZZ_CHECK(options.timecodes_path == timecodes_path, "timecodes path");
    FUZZ_CHECK(options.frame_hashes_path == hashes_path, "frame hashes path");
    FUZZ_CHECK(options.arguments.size() == assignments.size(), "%zu arguments, expected %zu",
               options.arguments.size(), assignments.size());
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        const char* equals = std::strchr(assignments[i], '=');
        FUZZ_CHECK(options.arguments[i].name == std::string(assignments[i], equals) &&
                       options.arguments[i].value == equals + 1,
                   "argument %zu", i);
    }

    // The fields each form sets, pointing into argv itself.
    FUZZ_CHECK(options.range.has_value() == range, "range given");
    if (range) {
        FUZZ_CHECK(options.range->first == first && options.range->last == last, "range %lld-%lld",
                   static_cast<long long>(options.range->first),
                   static_cast<long long>(options.range->last));
    }
    // --version takes no script.
    const char* script = option == "--version" ? nullptr : argv[argc - 1];
    if (option == "--validate" || option == "--validate-real") {
        FUZZ_CHECK(options.mode == (option == "--validate" ? MODE_VALIDATE : MODE_VALIDATE_REAL),
                   "mode");
        script = argv[at + 1];
        FUZZ_CHECK(options.csv_path == (count == 3 ? argv[at + 2] : nullptr), "csv path");
    } else {
        FUZZ_CHECK(options.csv_path == nullptr, "csv path outside validation");
    }
    FUZZ_CHECK(options.script_path == script, "script path");
    if (option == "--check-source") {
        FUZZ_CHECK(options.mode == MODE_CHECK_SOURCE, "mode");
        FUZZ_CHECK(options.expected_source_id == reference_int64(argv[at + 1]), "expected id");
    } else {
        FUZZ_CHECK(options.expected_source_id == 0, "expected id outside check-source");
    }
    if (option == "--y4m-skip-drop") {
        FUZZ_CHECK(options.mode == MODE_Y4M_SKIP_DROP, "mode");
        FUZZ_CHECK(options.fps_num == reference_uint32(argv[at + 1]) &&
                       options.fps_den == reference_uint32(argv[at + 2]),
                   "rate %u/%u", options.fps_num, options.fps_den);
    } else {
        FUZZ_CHECK(options.fps_num == 0 && options.fps_den == 0, "rate outside --y4m-skip-drop");
    }
    if (option == "--y4m") FUZZ_CHECK(options.mode == MODE_Y4M, "mode");
    if (option == "--mkv") FUZZ_CHECK(options.mode == MODE_MKV, "mode");
    if (option == "--mkv-skip-drop") FUZZ_CHECK(options.mode == MODE_MKV_SKIP_DROP, "mode");
    if (option == "--wav") FUZZ_CHECK(options.mode == MODE_WAV, "mode");
    if (option == "--w64") FUZZ_CHECK(options.mode == MODE_W64, "mode");
    if (option == "--info") FUZZ_CHECK(options.mode == MODE_INFO, "mode");
    if (option == "--version") FUZZ_CHECK(options.mode == MODE_VERSION, "mode");
    return 0;
}
