#include "runner/render_loop.h"

#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/frame_props.h"
#include "avs/library.h"
#include "base/ending.h"
#include "platform/platform.h"
#include "runner/progress.h"
#include "writers/exact_time.h"
#include "writers/timecodes.h"

namespace {

// The runner log gets the first frame, every thousandth and the last (counted from the first
// frame of the range), so that a run that dies inside the frame server shows roughly where.
bool is_frame_checkpoint(int done, int count) {
    return done == 0 || done == count - 1 || done % 1000 == 0;
}

// What the loop decides about a frame once for every sink: whether it is kept, and its
// duration.
void describe(const ScriptClip& script, const LoopRequest& request, FrameView& view) {
    const bool reads = request.props || request.skip_dropped || request.timed;
    if (!reads) return;
    AVS_ScriptEnvironment* env = script.env;
    view.props = avs_library->avs_get_frame_props_ro(env, view.frame);
    if (request.skip_dropped) {
        // Only a flag that is present and not 0 drops the frame; an absent or unreadable flag
        // keeps it.
        int64_t drop = 0;
        view.kept =
            read_int_prop(env, view.props, "qlv_drop_frame", &drop) != PROP_PRESENT || drop == 0;
    }
    if (request.timed) {
        int64_t num = 0, den = 0;
        const PropRead num_read = read_int_prop(env, view.props, "_DurationNum", &num);
        const PropRead den_read = read_int_prop(env, view.props, "_DurationDen", &den);
        view.duration = frame_duration(num_read, num, den_read, den, request.fallback);
        // A fallback with a 0 term (a validation run of a clip without a rate) is none.
        if (view.duration.num == 0 || view.duration.den == 0) {
            view.duration = FrameDuration{};
            return;
        }
        // Reduced, so that equal durations written differently compare equal.
        const uint64_t divisor = greatest_common_divisor(view.duration.num, view.duration.den);
        view.duration.num /= divisor;
        view.duration.den /= divisor;
    }
}

// Whether the frame's times can be written: it lasts a nanosecond or more and ends by the
// latest time. The loop checks every frame of a run of nanosecond times, those of the
// fallback's duration too, whose end the frames before with their own durations may have pushed
// on. Out of line, so that the
// copy of the time it makes is no part of the loop's own stack frame, which the other runs (a
// plain --y4m, the validation forms) keep as small as it was.
[[gnu::noinline]] ExitStatus check_frame_time(const ExactTime& start, const FrameView& view) {
    if (!lasts_a_nanosecond(view.duration.num, view.duration.den)) {
        return QLV_REPORT(duration_below_nanosecond, view.n,
                          static_cast<unsigned long long>(view.duration.num),
                          static_cast<unsigned long long>(view.duration.den));
    }
    ExactTime end = start;
    end.add(view.duration.num, view.duration.den);
    if (!end.within_latest()) return QLV_REPORT(time_past_limit, view.n);
    return ExitStatus::ok;
}

// Calls `call` on each sink in order, up to the first that fails.
template <typename Call>
ExitStatus each_sink(FrameSinks& sinks, Call call) {
    for (std::size_t i = 0; i < sinks.count; ++i) {
        const ExitStatus status = call(*sinks.at[i]);
        if (status != ExitStatus::ok) return status;
    }
    return ExitStatus::ok;
}

ExitStatus run_frames(const ScriptClip& script, int first, const LoopRequest& request,
                      FrameSinks& sinks, RunnerLog& log, Progress& progress) {
    const AVS_Library& avs = *avs_library;
    write_progress(request.progress_label, progress_start(progress, platform::now_seconds()));
    ExitStatus status = each_sink(sinks, [](FrameSink& sink) { return sink.open(); });
    ExactTime time;
    for (int done = 0; status == ExitStatus::ok && done < progress.total; ++done) {
        const int n = first + done;
        if (is_frame_checkpoint(done, progress.total)) log_checkpoint(log, "render: frame %d", n);
        enter_stage(FrameServerStage::frame, n);
        AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, n);
        if (!frame) return report_frame_fetch_failure(script.clip, n);
        FrameView view;
        view.frame = frame;
        view.n = n;
        describe(script, request, view);
        if (request.timed) view.start = &time;
        if (request.nanosecond_times) status = check_frame_time(time, view);
        if (status == ExitStatus::ok) {
            status = each_sink(sinks, [&view](FrameSink& sink) {
                const ExitStatus written = sink.write_frame(view);
                // A sink may call into the frame server for more than the frame (the Matroska
                // stream fetches the sound up to the next frame): the frame's stage again for
                // the next sink and for the frame's release.
                enter_stage(FrameServerStage::frame, view.n);
                return written;
            });
        }
        avs.avs_release_video_frame(frame);
        if (request.timed) time.add(view.duration.num, view.duration.den);

        ProgressLine line;
        if (status == ExitStatus::ok &&
            progress_update(progress, done + 1, platform::now_seconds(), line)) {
            write_progress(request.progress_label, line);
        }
    }
    if (status != ExitStatus::ok) return status;
    return each_sink(sinks, [](FrameSink& sink) { return sink.close(); });
}

}  // namespace

ExitStatus check_fallback_times(FrameDuration fallback, FrameRange frames) {
    const int64_t count = frames.count();
    if (fallback.num == 0 || fallback.den == 0 || count <= 0) return ExitStatus::ok;
    // The rate as the clip and the command line give it: the duration's terms the other way.
    const auto rate_num = static_cast<unsigned long long>(fallback.den);
    const auto rate_den = static_cast<unsigned long long>(fallback.num);
    if (!lasts_a_nanosecond(fallback.num, fallback.den)) {
        return QLV_REPORT(rate_below_nanosecond, rate_num, rate_den);
    }
    // A range holds at most a clip's frames, a signed 32-bit count.
    const U128 end = nanoseconds_of(static_cast<uint32_t>(count), fallback.num, fallback.den);
    if (end.high != 0 || end.low > kLatestNanoseconds) {
        return QLV_REPORT(rate_past_time_limit, rate_num, rate_den,
                          static_cast<long long>(frames.last));
    }
    return ExitStatus::ok;
}

ExitStatus render_loop(const ScriptClip& script, FrameRange frames, const LoopRequest& request,
                       FrameSinks sinks, RunnerLog& log) {
    Progress progress;
    // Ranges hold at most a clip's frames, a signed 32-bit count.
    progress.total = static_cast<int>(frames.count());
    progress.stamps = allocate_progress_stamps(progress.total);
    const ExitStatus status =
        run_frames(script, static_cast<int>(frames.first), request, sinks, log, progress);
    std::free(progress.stamps);
    return status;
}
