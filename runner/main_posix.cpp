// The process entry of the POSIX build: arguments are bytes, passed on as they are.
#include <vector>

#include "platform/platform.h"
#include "runner/run.h"

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    std::vector<platform::Argument> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back({argv[i], false});
    return exit_code(run(arguments));
}
