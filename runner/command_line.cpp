#include "runner/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// What a positional argument of a form sets. ARG_NONE ends a form's list.
enum Argument { ARG_NONE, ARG_SCRIPT, ARG_CSV, ARG_SOURCE_ID, ARG_FPS_NUM, ARG_FPS_DEN };

// The argument as the usage text names it; the CSV path is the one optional argument, and
// only ever the last.
const char* argument_name(Argument argument) {
    switch (argument) {
        case ARG_NONE: break;
        case ARG_SCRIPT: return "script.avs";
        case ARG_CSV: return "[frames.csv]";
        case ARG_SOURCE_ID: return "expected_source_id";
        case ARG_FPS_NUM: return "fps_num";
        case ARG_FPS_DEN: return "fps_den";
    }
    return "";
}

// One form of the command line: its option word, its mode, whether --range may come before
// it, and its arguments in order. The parser and the usage text both read these rows, in this
// order, so that neither can differ from the other.
struct CommandForm {
    const char* word;
    RunMode mode;
    bool takes_range;
    Argument arguments[4];  // ARG_NONE after the last
};

constexpr CommandForm kCommandForms[] = {
    {"--validate", MODE_VALIDATE, true, {ARG_SCRIPT, ARG_CSV}},
    {"--validate-real", MODE_VALIDATE_REAL, true, {ARG_SCRIPT, ARG_CSV}},
    {"--check-source", MODE_CHECK_SOURCE, false, {ARG_SOURCE_ID, ARG_SCRIPT}},
    {"--y4m", MODE_Y4M, true, {ARG_SCRIPT}},
    {"--y4m-skip-drop", MODE_Y4M_SKIP_DROP, true, {ARG_FPS_NUM, ARG_FPS_DEN, ARG_SCRIPT}},
    {"--wav", MODE_WAV, false, {ARG_SCRIPT}},
    {"--w64", MODE_W64, false, {ARG_SCRIPT}},
    {"--info", MODE_INFO, false, {ARG_SCRIPT}},
    {"--version", MODE_VERSION, false, {}},
};

constexpr char kRangeWord[] = "--range";

const CommandForm* find_form(const char* word) {
    for (const CommandForm& form : kCommandForms) {
        if (std::strcmp(word, form.word) == 0) return &form;
    }
    return nullptr;
}

void store_argument(Argument argument, const char* text, RunOptions& options) {
    switch (argument) {
        case ARG_NONE: break;
        case ARG_SCRIPT: options.script_path = text; break;
        case ARG_CSV: options.csv_path = text; break;
        case ARG_SOURCE_ID: options.expected_source_id = parse_int64(text); break;
        case ARG_FPS_NUM: options.fps_num = parse_uint32(text); break;
        case ARG_FPS_DEN: options.fps_den = parse_uint32(text); break;
    }
}

// The form's arguments: `count` texts after its word.
ParseResult read_form(const CommandForm& form, int count, const char* const* texts,
                      RunOptions& options) {
    int most = 0, fewest = 0;
    bool reads_rate = false;
    for (Argument argument : form.arguments) {
        if (argument == ARG_NONE) break;
        ++most;
        if (argument != ARG_CSV) ++fewest;
        reads_rate |= argument == ARG_FPS_NUM;
    }
    if (count < fewest || count > most) return ParseResult::usage;
    options.mode = form.mode;
    for (int i = 0; i < count; ++i) store_argument(form.arguments[i], texts[i], options);
    if (reads_rate && (options.fps_num == 0 || options.fps_den == 0)) {
        return ParseResult::rate_not_positive;
    }
    return ParseResult::ok;
}

}  // namespace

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

bool parse_frame_number(const char* text, int64_t& value) {
    if (*text == '\0') return false;
    value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const int digit = *p - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return true;
}

ParseResult parse_command_line(int argc, const char* const* argv, RunOptions& options) {
    options = RunOptions{};
    // The form's word; --range and its two numbers may come first.
    int at = 1;
    if (argc > at && std::strcmp(argv[at], kRangeWord) == 0) {
        FrameRange range;
        if (argc < at + 3 || !parse_frame_number(argv[at + 1], range.first) ||
            !parse_frame_number(argv[at + 2], range.last) || range.last < range.first) {
            return ParseResult::usage;
        }
        options.range = range;
        at += 3;
    }
    const CommandForm* form = at < argc ? find_form(argv[at]) : nullptr;
    if (!form || (options.range && !form->takes_range)) return ParseResult::usage;
    return read_form(*form, argc - at - 1, argv + at + 1, options);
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

std::string usage_lines() {
    // Every line but the first is indented under the "usage: " the message puts before it.
    const std::string indent(std::strlen("usage: "), ' ');
    std::string text;
    std::string ranged;  // the words --range may come before
    for (const CommandForm& form : kCommandForms) {
        text += (text.empty() ? "" : indent) + "qlv_avs_runner " + form.word;
        for (Argument argument : form.arguments) {
            if (argument != ARG_NONE) text += std::string(" ") + argument_name(argument);
        }
        text += "\n";
        if (form.takes_range) ranged += (ranged.empty() ? "" : "|") + std::string(form.word);
    }
    return text + indent + "qlv_avs_runner " + kRangeWord + " first_frame last_frame " + ranged +
           " ...\n";
}
