// Entry point of the end-to-end tests: one run of this binary checks one build of the runner.
//   e2e_tests --target=linux|win64|win32 --runner=PATH --fakeavs=DIR [--wrapper="CMD ARGS"]
//             [gtest flags]
// --wrapper (Linux target only) starts every runner under CMD, e.g.
//   --wrapper="valgrind -q --error-exitcode=99"
// so that a fault the wrapper finds shows as an unexpected status or unexpected standard error.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    e2e::Target target;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--target=", 0) == 0) target.name = arg.substr(9);
        if (arg.rfind("--runner=", 0) == 0) target.runner = arg.substr(9);
        if (arg.rfind("--fakeavs=", 0) == 0) target.fakeavs = arg.substr(10);
        if (arg.rfind("--wrapper=", 0) == 0) {
            // Words separated by blanks; none of the wrapper commands needs quoting.
            std::istringstream words(arg.substr(10));
            for (std::string word; words >> word;) target.wrapper.push_back(word);
        }
    }
    if (target.name.empty() || target.runner.empty() || target.fakeavs.empty()) {
        std::fprintf(
            stderr,
            "usage: %s --target=NAME --runner=PATH --fakeavs=DIR [--wrapper=\"CMD ARGS\"]\n",
            argv[0]);
        return 2;
    }
    target.windows = target.name != "linux";
    if (target.windows && !target.wrapper.empty()) {
        std::fprintf(stderr, "%s: --wrapper applies to the linux target only\n", argv[0]);
        return 2;
    }
    if (target.windows) {
        // Quiet Wine: no debug channels and no offer to install Mono or Gecko.
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // Keep one wineserver for the whole run instead of one per case, and make sure the
        // prefix exists before the first case is timed against anything.
        if (std::system("wineserver -p >/dev/null 2>&1; wineboot -i >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "warning: wineboot reported a failure\n");
        }
    }
    e2e::set_target(target);
    const int result = RUN_ALL_TESTS();
    if (target.windows && std::system("wineserver -k >/dev/null 2>&1") != 0) {
        // The server may already be gone; nothing to do.
    }
    return result;
}
