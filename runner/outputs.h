// The files a run writes beside standard output: the validation CSV and its runner log, the
// timecodes file and the frame hashes file. Two of them that are one file, or one that is the
// file standard output goes to, would overwrite each other's bytes: such a run is refused
// before anything is written.
#pragma once

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "runner/command_line.h"

// One file of the run: what the messages call it, and its path as the command line gave it.
struct RunOutput {
    const char* what;  // "validation CSV", "runner log", "timecodes file", "frame hashes file"
    std::string path;
    bool utf8 = false;  // platform::Argument
};

// The files the command line asks for, in that order.
std::vector<RunOutput> run_outputs(const RunOptions& options);

// Refuses (status 2, its message written) a run two of whose files are one file, naming the
// first two in the order of run_outputs, or one of whose files is the regular file standard
// output goes to. Gives ok otherwise.
ExitStatus refuse_shared_outputs(const RunOptions& options);
