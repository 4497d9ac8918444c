#include "base/frame_server_stage.h"

#include <atomic>
#include <cstdio>

#include "base/exit_status.h"
#include "platform/platform.h"

namespace {

// Written by the runner's thread, read by whichever thread the process ends on.
std::atomic<int> current_stage{static_cast<int>(FrameServerStage::loading)};
std::atomic<int64_t> current_position{0};
RunnerLog* watched_log = nullptr;

// Reports the end as the current stage's failure and ends the process with its status. Only
// writes that take no stream lock: the thread that ends the process may be one of the frame
// server's, and the runner's thread may hold a lock at that moment.
void end_as_stage_failure(const char* cause) {
    char message[512];
    char log_line[300];
    ExitStatus status = ExitStatus::setup_failed;
    const int64_t position = current_position.load(std::memory_order_relaxed);
    switch (static_cast<FrameServerStage>(current_stage.load(std::memory_order_relaxed))) {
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
            status =
                QLV_FORMAT(message, sizeof message, ended_frame, static_cast<int>(position), cause);
            std::snprintf(log_line, sizeof log_line, "exit: %d\n", exit_code(status));
            break;
        case FrameServerStage::audio:
            status = QLV_FORMAT(message, sizeof message, ended_audio,
                                static_cast<long long>(position), cause);
            std::snprintf(log_line, sizeof log_line, "exit: %d\n", exit_code(status));
            break;
    }
    platform::write_error_unlocked(message);
    // Every checkpoint is flushed as it is written, so the line follows the last one.
    if (watched_log && watched_log->file)
        platform::write_file_unlocked(watched_log->file, log_line);
    platform::exit_now(exit_code(status));
}

}  // namespace

void enter_stage(FrameServerStage stage, int64_t position) {
    current_position.store(position, std::memory_order_relaxed);
    current_stage.store(static_cast<int>(stage), std::memory_order_relaxed);
}

void watch_frame_server(RunnerLog& log) {
    watched_log = &log;
    platform::watch_abnormal_ends(end_as_stage_failure);
}
