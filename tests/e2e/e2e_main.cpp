// Entry point of the end-to-end tests: one run of this binary checks one build of the runner.
//   e2e_tests --target=linux|win64|win32 --runner=PATH --fakeavs=DIR [--wine=LOADER]
//             [--wrapper="CMD ARGS"] [--sanitized-runner] [--spawn-utf16=PROGRAM]
//             [--wine-session] [--variant-for-all=VARIANT] [gtest flags]
// --wine (Windows targets, required there) names Wine's loader of the target's width, such as
//   /usr/lib/wine/wine64; the wineserver beside it serves the run.
// --wine-session says that the prefix exists and a wineserver is kept for it by the caller
//   (ctest's Wine session, tests/wine_session); without it the run makes both itself.
// --wrapper (Linux target only) starts every runner under CMD, e.g.
//   --wrapper="valgrind -q --error-exitcode=99"
// so that a fault the wrapper finds shows as an unexpected status or unexpected standard error.
// --sanitized-runner (Linux target only) says the runner is built with AddressSanitizer (the
//   sanitizer tree passes it), so that cases it cannot serve are skipped with the reason.
// --spawn-utf16 (Windows targets) names the build's spawn_utf16.exe, which starts the runner
//   with a UTF-16 command line that Wine could not pass on from a Unix one.
// --variant-for-all runs the cases written for the test frame server's variant "all" against
//   VARIANT instead (a frame server that exports the same entry points otherwise).
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The wineserver of a Wine installation lives beside its loaders.
std::string wineserver_beside(const std::string& loader) {
    const std::size_t slash = loader.rfind('/');
    return (slash == std::string::npos ? std::string() : loader.substr(0, slash + 1)) +
           "wineserver";
}

// gtest's filter syntax: '*' any run of characters, '?' one character.
bool matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return matches(pattern + 1, name) || (*name && matches(pattern, name + 1));
    return *name && (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

// The selecting patterns of the filter (those before a '-') that match no test at all, so that
// a subset named case by case cannot shrink unnoticed when a case is renamed.
std::vector<std::string> patterns_without_a_test(const std::string& filter) {
    const std::string selecting = filter.substr(0, filter.find('-'));
    std::vector<std::string> unmatched;
    std::istringstream patterns(selecting.empty() ? "*" : selecting);
    for (std::string pattern; std::getline(patterns, pattern, ':');) {
        const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
        bool found = false;
        for (int i = 0; i < tests.total_test_suite_count() && !found; ++i) {
            const ::testing::TestSuite& suite = *tests.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count() && !found; ++j) {
                const std::string name =
                    std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
                found = matches(pattern.c_str(), name.c_str());
            }
        }
        if (!found) unmatched.push_back(pattern);
    }
    return unmatched;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    e2e::Target target;
    bool wine_session = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--target=", 0) == 0) target.name = arg.substr(9);
        if (arg.rfind("--runner=", 0) == 0) target.runner = arg.substr(9);
        if (arg.rfind("--fakeavs=", 0) == 0) target.fakeavs = arg.substr(10);
        if (arg.rfind("--wine=", 0) == 0) target.wine = arg.substr(7);
        if (arg == "--sanitized-runner") target.sanitized = true;
        if (arg == "--wine-session") wine_session = true;
        if (arg.rfind("--spawn-utf16=", 0) == 0) target.utf16_spawner = arg.substr(14);
        if (arg.rfind("--variant-for-all=", 0) == 0) target.variant_for_all = arg.substr(18);
        if (arg.rfind("--wrapper=", 0) == 0) {
            // Words separated by blanks; none of the wrapper commands needs quoting.
            std::istringstream words(arg.substr(10));
            for (std::string word; words >> word;) target.wrapper.push_back(word);
        }
    }
    if (target.name.empty() || target.runner.empty() || target.fakeavs.empty()) {
        std::fprintf(stderr,
                     "usage: %s --target=NAME --runner=PATH --fakeavs=DIR [--wine=LOADER] "
                     "[--wrapper=\"CMD ARGS\"] [--sanitized-runner] [--spawn-utf16=PROGRAM] "
                     "[--wine-session] [--variant-for-all=VARIANT]\n",
                     argv[0]);
        return 2;
    }
    // The runner starts in a case folder of its own: relative paths would not reach it.
    for (std::string* path : {&target.runner, &target.fakeavs, &target.utf16_spawner}) {
        if (path->empty()) continue;
        if (char* full = realpath(path->c_str(), nullptr)) {
            *path = full;
            std::free(full);
        }
    }
    target.windows = target.name != "linux";
    if (target.windows == target.wine.empty()) {
        std::fprintf(stderr, "%s: --wine is required for a Windows target, and only there\n",
                     argv[0]);
        return 2;
    }
    if (!target.windows && !target.utf16_spawner.empty()) {
        std::fprintf(stderr, "%s: --spawn-utf16 applies to the Windows targets only\n", argv[0]);
        return 2;
    }
    if (target.windows && (!target.wrapper.empty() || target.sanitized)) {
        std::fprintf(stderr,
                     "%s: --wrapper and --sanitized-runner apply to the linux target only\n",
                     argv[0]);
        return 2;
    }
    const bool own_session = target.windows && !wine_session;
    if (own_session) {
        // Quiet Wine: no debug channels and no offer to install Mono or Gecko.
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // Keep one wineserver for the whole run instead of one per case, and make sure the
        // prefix exists before the first case is timed against anything.
        const std::string server = wineserver_beside(target.wine);
        const std::string start = "'" + server + "' -p >/dev/null 2>&1; '" + target.wine +
                                  "' wineboot -i >/dev/null 2>&1";
        if (std::system(start.c_str()) != 0) {
            std::fprintf(stderr, "warning: wineboot reported a failure\n");
        }
    }
    e2e::set_target(target);
    int result = RUN_ALL_TESTS();
    if (own_session) {
        // The server may already be gone; nothing to do then.
        const std::string stop = "'" + wineserver_beside(target.wine) + "' -k >/dev/null 2>&1";
        (void)std::system(stop.c_str());
    }
    // A filter that selects nothing, or a part of it that does (a renamed case or suite), must
    // not pass as a clean run.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "%s: no test matches the filter\n", argv[0]);
        result = 1;
    }
    for (const std::string& pattern : patterns_without_a_test(::testing::GTEST_FLAG(filter))) {
        std::fprintf(stderr, "%s: filter pattern \"%s\" matches no test\n", argv[0],
                     pattern.c_str());
        result = 1;
    }
    return result;
}
