// Where the run is in its calls into the frame server, and how it ends when the frame server or
// a plugin ends the process under it (abort(), exit(), an uncaught exception, a crash, on any
// thread): as the failure of that stage, with that stage's status, a message that names the
// stage and the cause, and the runner log line the stage's ordinary failure writes, after the
// complete lines of the runner's files are written out.
#pragma once

#include <cstdint>

#include "base/checkpoint_log.h"

enum class FrameServerStage : int {
    loading,      // the library is loaded and bound: status 2
    environment,  // the environment is created and set up: status 2, as one not created
    import,       // the script is imported, its clip taken and described: status 1
    frame,        // frame `position` is fetched, read and released: status 5
    audio,        // audio from sample `position` on is fetched: status 9
};

// Records what the runner calls into the frame server for next. Cheap: it runs for every
// frame and every audio chunk.
void enter_stage(FrameServerStage stage, int64_t position = 0);

// From now on an abnormal end is reported for the current stage, its runner log line going into
// `log` while that is open. Called before the library is loaded, and again after the frame
// server has loaded what it brings (its C run time, the script's plugins).
void watch_frame_server(RunnerLog& log);
