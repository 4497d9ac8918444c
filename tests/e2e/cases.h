// A table-driven end-to-end case: a fixture clip, a command line, and everything the run must
// leave behind.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Marks an expected file that the run must not create.
extern const char* const kAbsent;

struct Case {
    std::string name;
    std::string fixture;            // the clip, written to "clip.fixture" and named by {script}
    std::vector<std::string> args;  // placeholders: {script}, {csv}, {dir}
    int status = 0;
    std::string out;                 // exact standard output ("\n" lines; CR LF in text modes)
    std::string err;                 // see expect_stderr(); {lib} names the library file
    bool check_output = true;        // false: out and err are not looked at
    std::string variant = "all";     // test frame server variant; "" for no library
    std::string log;                 // runner log, "" unchecked, kAbsent must not exist;
                                     // placeholders {script}, {build}, {lib}; "dll: *" any path
    std::string csv;                 // validation CSV at {csv}: "" unchecked, kAbsent
    std::vector<std::string> trace;  // trace lines (by prefix) that must appear in this order
    std::vector<std::string> never;  // entry points that must never be called
    std::string script_name = "clip.fixture";
    std::function<void(const RunResult&, const Scratch&)> check;  // anything else
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }
// Test names for INSTANTIATE_TEST_SUITE_P.
std::string case_name(const Case& c);
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param);
    }
};

// Runs one case against the current target and checks every expectation it states.
void run_case(const Case& c);

// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

}  // namespace e2e
