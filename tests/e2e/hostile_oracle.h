// The hostile sweep's oracle: what every run must leave behind, whatever the clip's values.
// Every run ends with a status of the runner's table and, when it fails, with a message of
// that status, after any progress lines; the frame server's trace holds no caller error; a run
// that succeeds wrote exactly what the frame server described, and a stream cut by a failure
// holds complete records up to it.
#pragma once

#include "hostile_generator.h"

namespace e2e {

void check_sweep_run(const SweepFacts& facts, const RunResult& result, const Scratch& scratch);

}  // namespace e2e
