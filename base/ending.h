// How a run ends, in one place. Once the frame server's library is loaded, every run ends the
// process at once (end_process): its own end, and the end the frame server or a plugin forces
// under it (abort(), exit(), an uncaught exception, a crash, on any of their threads), which is
// reported as the failure of the stage the run is in. Either way the ending writes out the
// complete lines of the runner's open files, the runner log's last line and the message, and
// ends the process with the status.
//
// Nothing of the runner's writes stands in its way: every line is formatted into the runner's
// own buffer outside any lock and leaves with the system's own write, so no lock of the C
// runtime or of the allocator, which a plugin's thread may hold when it ends the process, is
// ever needed to end. While the runner's thread is inside such a write it says so
// (InsideWrite); an ending on another thread waits for that write to end, for a bounded time
// (kWriteWaitMilliseconds) and without spinning, so that it writes nothing between the bytes
// of another write, then ends. An ending on the runner's thread itself, inside a write (the
// frame server's memory faulted while its rows were copied or written), does not wait: the
// lines of the files are whole at that moment. A write that would start after the ending has
// begun never starts; its thread waits until the process ends.
#pragma once

#include <cstdint>

#include "base/runner_log.h"
#include "base/exit_status.h"

class OutputFile;

enum class FrameServerStage : int {
    loading,      // the library is loaded and bound: status 2
    environment,  // the environment is created and set up: status 2, as one not created
    import,       // the script is imported, its clip taken and described: status 1
    frame,        // frame `position` is fetched, read, written and released: status 5
    audio,        // audio from sample `position` on is fetched: status 9
};

// Records what the runner's thread calls into the frame server for next. Cheap: it runs for
// every frame and every audio chunk. Only the runner's thread calls it.
void enter_stage(FrameServerStage stage, int64_t position = 0);

// From now on an abnormal end is reported for the current stage, its runner log line going into
// `log` while that is open; the calling thread is the runner's. Called before the library is
// loaded, and again after the frame server has loaded what it brings (its C run time, the
// script's plugins).
void watch_frame_server(RunnerLog& log);

// Ends the process at once with the status, after the complete lines of the open files: the
// runner's own end. A frame server that ends the process on another thread at the same moment
// waits for it, or the other way round.
[[noreturn]] void end_process(ExitStatus status);

// How long an ending on another thread waits for a write of the runner's thread to end, before
// it writes its files' lines anyway: a reader of standard output that takes nothing in that
// time (a stopped encoder) would otherwise keep the run from ever ending.
constexpr int kWriteWaitMilliseconds = 5000;

// Marks the runner's thread as inside a write (a system call that writes, or a change to what
// an ending writes: a file's buffer, the list of open files), from construction to destruction.
// Costs two atomic stores and two loads. Where an ending has begun, construction and
// destruction never return: the process is ending. Does not nest.
class InsideWrite {
public:
    InsideWrite();
    ~InsideWrite();
    InsideWrite(const InsideWrite&) = delete;
    InsideWrite& operator=(const InsideWrite&) = delete;
};

// The files an ending writes out: a file is in the list from its opening to its closing, each
// change made inside a write (InsideWrite). The runner has at most kMaxOpenFiles open at a time.
constexpr int kMaxOpenFiles = 8;
void add_open_file(OutputFile& file);
void remove_open_file(OutputFile& file);
