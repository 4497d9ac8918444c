// The process entry of the POSIX build: arguments are bytes, passed on as they are.
#include <vector>

#include "platform/platform.h"
#include "runner/run.h"

int main(int argc, char** argv) {
    platform::prepare_process();
    std::vector<platform::Argument> arguments(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments[static_cast<std::size_t>(i)].text = argv[i];
    const ExitStatus status = run(arguments);
    // Only runs that never bound the frame server get here; exit() is the runner's own now.
    platform::runner_exits();
    return exit_code(status);
}
