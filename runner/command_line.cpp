#include "runner/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// What a positional argument of a form or an option sets. ARG_NONE ends a list.
enum Argument {
    ARG_NONE,
    ARG_SCRIPT,
    ARG_CSV,
    ARG_SOURCE_ID,
    ARG_FPS_NUM,
    ARG_FPS_DEN,
    ARG_FIRST_FRAME,
    ARG_LAST_FRAME,
    ARG_TIMECODES,
    ARG_FRAME_HASHES,
    ARG_ASSIGNMENT,
};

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
        case ARG_FIRST_FRAME: return "first_frame";
        case ARG_LAST_FRAME: return "last_frame";
        case ARG_TIMECODES: return "timecodes.txt";
        case ARG_FRAME_HASHES: return "hashes.csv";
        case ARG_ASSIGNMENT: return "name=value";
    }
    return "";
}

// One form of the command line: its option word, its mode and its arguments in order. The
// parser and the usage text both read these rows, in this order, so that neither can differ
// from the other. The usage text has always opened with the first six, in this order; the
// forms added since follow them.
struct CommandForm {
    const char* word;
    RunMode mode;
    Argument arguments[4];  // ARG_NONE after the last
};

constexpr CommandForm kCommandForms[] = {
    {"--validate", MODE_VALIDATE, {ARG_SCRIPT, ARG_CSV}},
    {"--validate-real", MODE_VALIDATE_REAL, {ARG_SCRIPT, ARG_CSV}},
    {"--check-source", MODE_CHECK_SOURCE, {ARG_SOURCE_ID, ARG_SCRIPT}},
    {"--y4m", MODE_Y4M, {ARG_SCRIPT}},
    {"--y4m-skip-drop", MODE_Y4M_SKIP_DROP, {ARG_FPS_NUM, ARG_FPS_DEN, ARG_SCRIPT}},
    {"--wav", MODE_WAV, {ARG_SCRIPT}},
    {"--w64", MODE_W64, {ARG_SCRIPT}},
    {"--mkv", MODE_MKV, {ARG_SCRIPT}},
    {"--mkv-skip-drop", MODE_MKV_SKIP_DROP, {ARG_SCRIPT}},
    {"--info", MODE_INFO, {ARG_SCRIPT}},
    {"--version", MODE_VERSION, {}},
};

// The set of forms an option may come before, one bit per mode.
constexpr unsigned form_bit(RunMode mode) { return 1u << mode; }
// The forms of streams whose frames are timed: the timecodes file can go beside them.
constexpr unsigned kTimedForms = form_bit(MODE_Y4M) | form_bit(MODE_Y4M_SKIP_DROP) |
                                 form_bit(MODE_MKV) | form_bit(MODE_MKV_SKIP_DROP);
constexpr unsigned kFrameForms =
    form_bit(MODE_VALIDATE) | form_bit(MODE_VALIDATE_REAL) | kTimedForms;
// Every form that runs a script: all but --version, which loads nothing.
constexpr unsigned kScriptForms = kFrameForms | form_bit(MODE_CHECK_SOURCE) | form_bit(MODE_WAV) |
                                  form_bit(MODE_W64) | form_bit(MODE_INFO);

// An option before the form: its word, its arguments, the forms it may come before and
// whether it may be given more than once. Options come in any order; the parser and the usage
// text read these rows as they read the forms'.
struct CommandOption {
    const char* word;
    Argument arguments[2];  // ARG_NONE after the last
    unsigned forms;
    bool repeatable;
};

constexpr CommandOption kCommandOptions[] = {
    {"--range", {ARG_FIRST_FRAME, ARG_LAST_FRAME}, kFrameForms, false},
    {"--timecodes", {ARG_TIMECODES}, kTimedForms, false},
    {"--frame-hashes", {ARG_FRAME_HASHES}, kFrameForms, false},
    {"--arg", {ARG_ASSIGNMENT}, kScriptForms, true},
};
constexpr std::size_t kOptionCount = sizeof kCommandOptions / sizeof kCommandOptions[0];

template <typename Row, std::size_t N>
const Row* find_row(const Row (&rows)[N], const char* word) {
    for (const Row& row : rows) {
        if (std::strcmp(word, row.word) == 0) return &row;
    }
    return nullptr;
}

template <std::size_t N>
int argument_count(const Argument (&arguments)[N]) {
    int count = 0;
    while (count < static_cast<int>(N) && arguments[count] != ARG_NONE) ++count;
    return count;
}

// Stores one argument; false when its text is not one the argument takes (a frame number).
bool store_argument(Argument argument, const char* text, RunOptions& options) {
    switch (argument) {
        case ARG_NONE: break;
        case ARG_SCRIPT: options.script_path = text; break;
        case ARG_CSV: options.csv_path = text; break;
        case ARG_SOURCE_ID: options.expected_source_id = parse_int64(text); break;
        case ARG_FPS_NUM: options.fps_num = parse_uint32(text); break;
        case ARG_FPS_DEN: options.fps_den = parse_uint32(text); break;
        case ARG_FIRST_FRAME:
            if (!options.range) options.range = FrameRange{};
            return parse_frame_number(text, options.range->first);
        case ARG_LAST_FRAME: return parse_frame_number(text, options.range->last);
        case ARG_TIMECODES: options.timecodes_path = text; break;
        case ARG_FRAME_HASHES: options.frame_hashes_path = text; break;
        case ARG_ASSIGNMENT: {
            // Checked once the line's shape is known to be right (check_arguments).
            const char* equals = std::strchr(text, '=');
            ScriptArgument argument;
            argument.name = equals ? std::string(text, equals) : text;
            argument.value = equals ? equals + 1 : nullptr;
            options.arguments.push_back(argument);
            break;
        }
    }
    return true;
}

bool is_script_identifier(const std::string& name) {
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Script names are matched without regard to case, as the script language matches them.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The --arg names, in order: the first that is refused sets the result and its text.
ParseResult check_arguments(RunOptions& options) {
    for (std::size_t i = 0; i < options.arguments.size(); ++i) {
        const ScriptArgument& argument = options.arguments[i];
        ParseResult refusal = ParseResult::ok;
        if (!argument.value) {
            refusal = ParseResult::argument_not_assignment;
        } else if (!is_script_identifier(argument.name)) {
            refusal = ParseResult::argument_name_invalid;
        } else if (same_name(argument.name, "qlv_validation_blank")) {
            refusal = ParseResult::argument_name_reserved;
        } else {
            for (std::size_t j = 0; j < i; ++j) {
                if (same_name(options.arguments[j].name, argument.name)) {
                    refusal = ParseResult::argument_given_twice;
                }
            }
        }
        if (refusal != ParseResult::ok) {
            options.refused_argument = argument.name;
            return refusal;
        }
    }
    return ParseResult::ok;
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
    for (int i = 0; i < count; ++i) (void)store_argument(form.arguments[i], texts[i], options);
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
    // The options and their arguments, in any order, then the form's word.
    int at = 1;
    bool given[kOptionCount] = {};
    unsigned forms = kScriptForms | form_bit(MODE_VERSION);  // those every option allows
    while (at < argc) {
        const CommandOption* option = find_row(kCommandOptions, argv[at]);
        if (!option) break;
        bool& seen = given[option - kCommandOptions];
        const int count = argument_count(option->arguments);
        if ((seen && !option->repeatable) || argc <= at + count) return ParseResult::usage;
        seen = true;
        forms &= option->forms;
        for (int i = 0; i < count; ++i) {
            if (!store_argument(option->arguments[i], argv[at + 1 + i], options)) {
                return ParseResult::usage;
            }
        }
        at += 1 + count;
    }
    const CommandForm* form = at < argc ? find_row(kCommandForms, argv[at]) : nullptr;
    if (!form || !(forms & form_bit(form->mode))) return ParseResult::usage;
    const ParseResult result = read_form(*form, argc - at - 1, argv + at + 1, options);
    if (result == ParseResult::usage) return result;
    // The names once the line's shape is right; a zero rate after them, then the range.
    const ParseResult names = check_arguments(options);
    if (names != ParseResult::ok) return names;
    if (result != ParseResult::ok) return result;
    if (options.range && options.range->first > options.range->last) {
        return ParseResult::range_reversed;
    }
    return ParseResult::ok;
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
        if (argv[i] == options.timecodes_path) options.timecodes_utf8 = arguments[i].utf8;
        if (argv[i] == options.frame_hashes_path) options.frame_hashes_utf8 = arguments[i].utf8;
    }
    return result;
}

std::string usage_lines() {
    // Every line but the first is indented under the "usage: " the message puts before it.
    const std::string indent(std::strlen("usage: "), ' ');
    std::string text;
    for (const CommandForm& form : kCommandForms) {
        text += (text.empty() ? "" : indent) + "qlv_avs_runner " + form.word;
        for (Argument argument : form.arguments) {
            if (argument != ARG_NONE) text += std::string(" ") + argument_name(argument);
        }
        text += "\n";
    }
    // An option's line: the option and its arguments, then the forms it may come before.
    for (const CommandOption& option : kCommandOptions) {
        text += indent + "qlv_avs_runner " + option.word;
        for (Argument argument : option.arguments) {
            if (argument != ARG_NONE) text += std::string(" ") + argument_name(argument);
        }
        std::string words;
        for (const CommandForm& form : kCommandForms) {
            if (option.forms & form_bit(form.mode)) {
                words += (words.empty() ? "" : "|") + std::string(form.word);
            }
        }
        text += " " + words + " ...\n";
    }
    return text;
}
