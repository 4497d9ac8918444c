#include "base/ending.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/output_file.h"
#include "platform/platform.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<unsigned>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<OutputFile*>::is_always_lock_free,
              "an ending reads them in a signal handler");

// The runner's thread: the one that enters the stages and makes every write. 0 until the
// frame server is watched.
std::atomic<std::uint64_t> runner_thread{0};

// The thread that ends the process, 0 until one begins to.
std::atomic<std::uint64_t> ending_thread{0};

// 1 while the runner's thread is inside a write. Stores and loads of it and of ending_thread
// are sequentially consistent: a write that begins while an ending begins sees the ending, or
// the ending sees the write (or both).
std::atomic<int> inside_write{0};

RunnerLog* watched_log = nullptr;

std::atomic<OutputFile*> open_files[kMaxOpenFiles] = {};

// The stage and its position, in two slots: the runner's thread fills the slot that is not the
// committed one, then commits it by counting `committed` on (its low bit names the slot). The
// committed slot is never written, so the runner's own thread, where a signal may land between
// any two stores of enter_stage, reads it as it is; another thread takes a pair that belongs
// together by reading the count before and after the slot, retrying a bounded number of times.
struct StageSlot {
    std::atomic<int> stage{static_cast<int>(FrameServerStage::loading)};
    std::atomic<int64_t> position{0};
};
StageSlot stage_slots[2];
std::atomic<unsigned> committed{0};

struct StageAt {
    FrameServerStage stage;
    int64_t position;
};

StageAt read_slot(unsigned count) {
    const StageSlot& slot = stage_slots[count & 1u];
    return {static_cast<FrameServerStage>(slot.stage.load(std::memory_order_relaxed)),
            slot.position.load(std::memory_order_relaxed)};
}

StageAt read_stage(bool on_runner_thread) {
    unsigned count = committed.load(std::memory_order_acquire);
    StageAt at = read_slot(count);
    if (on_runner_thread) return at;
    // The runner's thread commits a stage at most once a frame or audio chunk, so two reads
    // apart by a commit are rare, and many in a row could only come from a thread that commits
    // without end; the last read is taken then.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::atomic_thread_fence(std::memory_order_acquire);
        const unsigned after = committed.load(std::memory_order_relaxed);
        if (after == count) break;
        count = after;
        at = read_slot(count);
    }
    return at;
}

bool on_runner_thread() {
    return platform::thread_id() == runner_thread.load(std::memory_order_relaxed);
}

// The process ends on this thread: true once nothing of the runner's is being written, or no
// write has ended within kWriteWaitMilliseconds. False where this thread has begun the ending
// already (a fault inside it), which cannot be saved. Never returns where another thread has
// begun it: that thread ends the process.
bool begin_ending() {
    const std::uint64_t self = platform::thread_id();
    std::uint64_t ending = 0;
    if (!ending_thread.compare_exchange_strong(ending, self, std::memory_order_seq_cst)) {
        if (ending == self) return false;
        platform::park_thread();
    }
    // The runner's own thread is never waited for: its write is where this ending came from,
    // or it has none.
    if (self != runner_thread.load(std::memory_order_relaxed) &&
        inside_write.load(std::memory_order_seq_cst) == 1) {
        platform::wait_while(inside_write, 1, kWriteWaitMilliseconds);
    }
    return true;
}

void write_open_files() {
    for (std::atomic<OutputFile*>& slot : open_files) {
        if (OutputFile* file = slot.load(std::memory_order_acquire)) file->write_for_end();
    }
}

// Reports the end as the current stage's failure and ends the process with its status: the
// files' complete lines written out, the message, and the runner log's last line. Only the
// system's own writes: another thread may hold any lock of the C runtime at this moment.
void end_as_stage_failure(const char* cause) {
    if (!begin_ending()) return;  // left to the platform: the process ends as it would have
    write_open_files();

    char message[512];
    char log_line[300];
    ExitStatus status = ExitStatus::setup_failed;
    const StageAt at = read_stage(on_runner_thread());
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
    (void)platform::write_error(message, std::strlen(message));
    // The log's lines go to its file as they are written, so this one follows the last.
    if (watched_log) watched_log->file.write_line_for_end(log_line, std::strlen(log_line));
    platform::exit_now(exit_code(status));
}

// A write that the ending must not see begin or go on: the runner's thread waits here until the
// process ends, its write flag down so that the ending does not wait for it.
[[noreturn]] void stay_for_end() {
    inside_write.store(0, std::memory_order_seq_cst);
    platform::wake_waiter(inside_write);
    platform::park_thread();
}

}  // namespace

void enter_stage(FrameServerStage stage, int64_t position) {
    const unsigned next = committed.load(std::memory_order_relaxed) + 1;
    StageSlot& slot = stage_slots[next & 1u];
    // The last commit before the slot's new values, for a reader on another thread that reads
    // them: it then finds the count moved on.
    std::atomic_thread_fence(std::memory_order_release);
    slot.position.store(position, std::memory_order_relaxed);
    slot.stage.store(static_cast<int>(stage), std::memory_order_relaxed);
    committed.store(next, std::memory_order_release);
}

void watch_frame_server(RunnerLog& log) {
    runner_thread.store(platform::thread_id(), std::memory_order_relaxed);
    watched_log = &log;
    platform::watch_abnormal_ends(end_as_stage_failure);
}

void end_process(ExitStatus status) {
    // False only inside an ending of this same thread, which then cannot be saved either.
    (void)begin_ending();
    write_open_files();
    platform::exit_now(exit_code(status));
}

InsideWrite::InsideWrite() {
    inside_write.store(1, std::memory_order_seq_cst);
    if (ending_thread.load(std::memory_order_seq_cst) != 0) stay_for_end();
}

InsideWrite::~InsideWrite() {
    inside_write.store(0, std::memory_order_seq_cst);
    if (ending_thread.load(std::memory_order_seq_cst) != 0) stay_for_end();
}

void add_open_file(OutputFile& file) {
    for (std::atomic<OutputFile*>& slot : open_files) {
        if (!slot.load(std::memory_order_relaxed)) {
            slot.store(&file, std::memory_order_release);
            return;
        }
    }
}

void remove_open_file(OutputFile& file) {
    for (std::atomic<OutputFile*>& slot : open_files) {
        if (slot.load(std::memory_order_relaxed) == &file) {
            slot.store(nullptr, std::memory_order_relaxed);
        }
    }
}
