// The hostile sweep's oracle: what every run must leave behind, whatever the clip's values.
// Every run ends with a status of the runner's table and, when it fails, with a message of
// that status, after any progress lines: the one of the stage the clip fails in, where the
// command line and the clip decide it (a refused command line, environment or script argument,
// a range past the clip, a clip its stream cannot carry, a file beside it that cannot be made).
// The frame server's trace holds no caller error. A run that succeeds wrote exactly what the
// frame server described, and a run cut by a failure holds complete records up to it: the
// YUV4MPEG2 records and the RIFF/Wave64 chunks byte for byte, a Matroska stream that a strict
// walk reads to its last Cluster, each block the frame's planes or the clip's samples, with the
// room and index a file gets where it went into one; the validation CSV, the timecodes file and
// the frame hashes file a line for each frame that reached them; --info its lines alone, without
// a fetch.
#pragma once

#include "hostile_generator.h"

namespace e2e {

void check_sweep_run(const SweepFacts& facts, const RunResult& result, const Scratch& scratch);

}  // namespace e2e
