#include "base/frame_server_stage.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/exit_status.h"
#include "base/output_file.h"
#include "base/output_gate.h"
#include "platform/platform.h"

namespace {

// The stage and its position, written by the runner's thread and read by whichever thread the
// process ends on, which may be one of the frame server's while the runner's thread moves on:
// a sequence count around each update (odd while one is under way) lets the reader take a pair
// that belongs together.
std::atomic<unsigned> sequence{0};
std::atomic<int> current_stage{static_cast<int>(FrameServerStage::loading)};
std::atomic<int64_t> current_position{0};
RunnerLog* watched_log = nullptr;

static_assert(std::atomic<int64_t>::is_always_lock_free, "the stage is read in a signal handler");

struct StageAt {
    FrameServerStage stage;
    int64_t position;
};

StageAt read_stage() {
    for (;;) {
        const unsigned before = sequence.load(std::memory_order_acquire);
        const StageAt at = {
            static_cast<FrameServerStage>(current_stage.load(std::memory_order_relaxed)),
            current_position.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before) return at;
        platform::yield_thread();
    }
}

// Reports the end as the current stage's failure and ends the process with its status: the
// files' complete lines written out, the message, and the runner log's last line. Only writes
// that take no stream lock: the thread that ends the process may be one of the frame server's,
// and another thread may hold a lock at that moment.
void end_as_stage_failure(const char* cause) {
    // An ending inside the runner's own writes or its own ending cannot be saved: returning
    // leaves it to the platform.
    if (!take_output_for_end()) return;
    flush_output_files_for_end();

    char message[512];
    char log_line[300];
    ExitStatus status = ExitStatus::setup_failed;
    const StageAt at = read_stage();
    switch (at.stage) {
        case FrameServerStage::loading:
            status = QLV_FORMAT(message, sizeof message, ended_loading, platform::library_file_name,
                                cause);
            std::snprintf(log_line, sizeof log_line, "failed: %s\n", platform::library_file_name);
            break;
        case FrameServerStage::environment:
            status = QLV_FORMAT(message, sizeof message, environment_failed);
            std::snprintf(log_line, sizeof log_line, "failed: script environment\n");
            break;
        case FrameServerStage::import:
            status = QLV_FORMAT(message, sizeof message, ended_import, cause);
            std::snprintf(log_line, sizeof log_line, "failed: import\n");
            break;
        case FrameServerStage::frame:
            status = QLV_FORMAT(message, sizeof message, ended_frame, static_cast<int>(at.position),
                                cause);
            std::snprintf(log_line, sizeof log_line, "exit: %d\n", exit_code(status));
            break;
        case FrameServerStage::audio:
            status = QLV_FORMAT(message, sizeof message, ended_audio,
                                static_cast<long long>(at.position), cause);
            std::snprintf(log_line, sizeof log_line, "exit: %d\n", exit_code(status));
            break;
    }
    platform::write_error_unlocked(message);
    // The log's lines go to its file as they are written, so this one follows the last.
    if (watched_log) (void)watched_log->file.write(log_line, std::strlen(log_line));
    platform::exit_now(exit_code(status));
}

}  // namespace

void enter_stage(FrameServerStage stage, int64_t position) {
    const unsigned count = sequence.load(std::memory_order_relaxed);
    sequence.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    current_position.store(position, std::memory_order_relaxed);
    current_stage.store(static_cast<int>(stage), std::memory_order_relaxed);
    sequence.store(count + 2, std::memory_order_release);
}

void watch_frame_server(RunnerLog& log) {
    watched_log = &log;
    platform::watch_abnormal_ends(end_as_stage_failure);
}
