// The runner's exit statuses and every message that ends a run, in one table: each message
// with its printf format and the status it ends the run with. The code reports a failure by
// naming its message; the tests read the same table.
#pragma once

#include <cstddef>
#include <new>

// Statuses 0 to 16; the numbers are part of the runner's contract with its callers.
//   M(name, number)
#define QLV_EXIT_STATUSES(M)    \
    M(ok, 0)                    \
    M(script_error, 1)          \
    M(setup_failed, 2)          \
    M(no_clip, 3)               \
    M(y4m_unsupported, 4)       \
    M(frame_fetch_failed, 5)    \
    M(no_audio, 6)              \
    M(audio_unsupported, 7)     \
    M(audio_too_large, 8)       \
    M(audio_fetch_failed, 9)    \
    M(memory_failed, 10)        \
    M(csv_open_failed, 11)      \
    M(property_read_failed, 12) \
    M(no_frames, 13)            \
    M(source_id_missing, 14)    \
    M(source_id_mismatch, 15)   \
    M(write_failed, 16)

enum class ExitStatus : int {
#define QLV_STATUS_ENUMERATOR(name, number) name = number,
    QLV_EXIT_STATUSES(QLV_STATUS_ENUMERATOR)
#undef QLV_STATUS_ENUMERATOR
};

// Every message that ends a run, with its status and format; each ends in a line feed. The
// usage text's lines come from the table of the command line's forms, which also reads them.
//   M(name, status, format)
#define QLV_STATUS_MESSAGES(M)                                                                     \
    M(usage, setup_failed, "usage: %s")                                                            \
    M(argument_not_utf16, setup_failed, "command line argument %d is not valid UTF-16\n")          \
    M(rate_not_positive, setup_failed, "Y4M fps numerator and denominator must be positive\n")     \
    M(binary_stdout_failed, setup_failed, "failed to set binary stdout mode\n")                    \
    M(library_load_failed, setup_failed,                                                           \
      "failed to load %s. Install %s AviSynth+ and make sure %s can be found.\n")                  \
    M(library_search, setup_failed,                                                                \
      "looked for %s beside the runner in %s, in the system folder %s and in the absolute "        \
      "folders of PATH: %s\n")                                                                     \
    M(environment_failed, setup_failed, "failed to create Avisynth environment\n")                 \
    M(property_api_missing, setup_failed,                                                          \
      "loaded AviSynth does not expose the frame property C API required by qelvane\n")            \
    M(validation_variable_failed, setup_failed, "failed to set validation source mode\n")          \
    M(argument_not_assignment, setup_failed, "script argument is not NAME=VALUE: %s\n")            \
    M(argument_name_invalid, setup_failed,                                                         \
      "script argument name is not a script identifier: \"%s\"\n")                                 \
    M(argument_given_twice, setup_failed, "script argument given twice: %s\n")                     \
    M(argument_name_reserved, setup_failed,                                                        \
      "script argument name is reserved for the runner: %s\n")                                     \
    M(argument_name_predefined, setup_failed,                                                      \
      "script argument %s is already a global variable of the frame server\n")                     \
    M(argument_set_failed, setup_failed, "failed to set script argument %s\n")                     \
    M(range_past_clip, setup_failed,                                                               \
      "frame range %lld-%lld reaches past the clip's last frame; the clip has %d frames\n")        \
    M(range_reversed, setup_failed, "frame range %lld-%lld starts after it ends\n")                \
    M(stream_to_terminal, setup_failed,                                                            \
      "standard output is a terminal: redirect the stream to a file or pipe it into a program\n")  \
    M(outputs_same_file, setup_failed, "%s %s and %s %s are the same file\n")                      \
    M(output_is_stdout, setup_failed, "%s %s and standard output are the same file\n")             \
    M(script_error_text, script_error, "%s\n")                                                     \
    M(no_clip_returned, no_clip, "script did not return a clip\n")                                 \
    M(y4m_pixel_format, y4m_unsupported, "unsupported Avisynth pixel format for Y4M output: %d\n") \
    M(y4m_frame_size, y4m_unsupported, "unsupported Avisynth frame size for Y4M output: %dx%d\n")  \
    M(y4m_frame_rate, y4m_unsupported, "unsupported Avisynth frame rate for Y4M output: %u/%u\n")  \
    M(mkv_pixel_format, y4m_unsupported,                                                           \
      "unsupported Avisynth pixel format for Matroska output: %s\n")                               \
    M(mkv_frame_size, y4m_unsupported,                                                             \
      "unsupported Avisynth frame size for Matroska output: %dx%d\n")                              \
    M(mkv_frame_rate, y4m_unsupported,                                                             \
      "unsupported Avisynth frame rate for Matroska output: %u/%u\n")                              \
    M(mkv_no_tracks, y4m_unsupported, "script has neither video nor audio for Matroska output\n")  \
    M(frame_hashes_pixel_format, y4m_unsupported,                                                  \
      "unsupported Avisynth pixel format for frame hashes: %s\n")                                  \
    M(rate_below_nanosecond, y4m_unsupported,                                                      \
      "unsupported frame rate for nanosecond times: %llu/%llu, a frame lasts less than 1 ns\n")    \
    M(rate_past_time_limit, y4m_unsupported,                                                       \
      "unsupported frame rate for nanosecond times: %llu/%llu, frame %lld ends past "              \
      "9223372036854775807 ns\n")                                                                  \
    M(duration_below_nanosecond, y4m_unsupported,                                                  \
      "unsupported frame duration at frame %d: %llu/%llu s is less than 1 ns\n")                   \
    M(time_past_limit, y4m_unsupported,                                                            \
      "unsupported frame time at frame %d: the frame ends past 9223372036854775807 ns\n")          \
    M(frame_fetch, frame_fetch_failed, "failed to get frame %d%s%s\n")                             \
    M(frame_plane_size, frame_fetch_failed,                                                        \
      "failed to get frame %d: plane %c has %d bytes a row and %d rows, the stream header "        \
      "announces %lld and %lld\n")                                                                 \
    M(no_audio_track, no_audio, "script has no audio\n")                                           \
    M(audio_sample_type, audio_unsupported,                                                        \
      "unsupported Avisynth audio sample type for WAV output: %d\n")                               \
    M(audio_channel_count, audio_unsupported,                                                      \
      "unsupported Avisynth audio channel count for WAV output: %d\n")                             \
    M(audio_sample_rate, audio_unsupported,                                                        \
      "unsupported Avisynth audio sample rate for WAV output: %d\n")                               \
    M(audio_sample_count, audio_unsupported,                                                       \
      "unsupported Avisynth audio sample count for WAV output: %lld\n")                            \
    M(mkv_audio_sample_type, audio_unsupported,                                                    \
      "unsupported Avisynth audio sample type for Matroska output: %d\n")                          \
    M(mkv_audio_channel_count, audio_unsupported,                                                  \
      "unsupported Avisynth audio channel count for Matroska output: %d\n")                        \
    M(mkv_audio_sample_rate, audio_unsupported,                                                    \
      "unsupported Avisynth audio sample rate for Matroska output: %d\n")                          \
    M(mkv_audio_sample_count, audio_unsupported,                                                   \
      "unsupported Avisynth audio sample count for Matroska output: %lld\n")                       \
    M(riff_size_limit, audio_too_large, "WAV output would exceed RIFF size limit\n")               \
    M(w64_size_limit, audio_too_large, "W64 output would exceed 64-bit size limit\n")              \
    M(audio_fetch, audio_fetch_failed, "failed to get audio at sample %lld%s%s\n")                 \
    M(audio_buffer, memory_failed, "failed to allocate audio buffer\n")                            \
    M(runner_memory, memory_failed, "failed to allocate memory in the runner\n")                   \
    M(csv_open, csv_open_failed, "failed to open validation CSV for writing: %s\n")                \
    M(timecodes_open, csv_open_failed, "failed to open timecodes file for writing: %s\n")          \
    M(frame_hashes_open, csv_open_failed, "failed to open frame hashes file for writing: %s\n")    \
    M(frame_properties, property_read_failed,                                                      \
      "failed to read qelvane frame properties at frame %d\n")                                     \
    M(source_id_read, property_read_failed, "failed to read qlv_source_id at frame 0\n")           \
    M(no_video_frames, no_frames, "script has no video frames\n")                                  \
    M(source_id_absent, source_id_missing, "frame 0 is missing qlv_source_id\n")                   \
    M(source_id_differs, source_id_mismatch, "frame 0 has qlv_source_id %lld, expected %lld\n")    \
    M(stdout_write, write_failed, "failed to write to standard output\n")                          \
    M(csv_write, write_failed, "failed to write validation CSV: %s\n")                             \
    M(timecodes_write, write_failed, "failed to write timecodes file: %s\n")                       \
    M(frame_hashes_write, write_failed, "failed to write frame hashes file: %s\n")                 \
    M(ended_loading, setup_failed, "frame server ended abnormally while loading %s: %s\n")         \
    M(ended_import, script_error, "frame server ended abnormally during import: %s\n")             \
    M(ended_frame, frame_fetch_failed, "frame server ended abnormally at frame %d: %s\n")          \
    M(ended_audio, audio_fetch_failed, "frame server ended abnormally at audio sample %lld: %s\n")

struct StatusMessage {
    ExitStatus status;
    const char* format;
};

namespace message {
#define QLV_MESSAGE_CONSTANT(name, status, format) \
    inline constexpr StatusMessage name{ExitStatus::status, format};
QLV_STATUS_MESSAGES(QLV_MESSAGE_CONSTANT)
#undef QLV_MESSAGE_CONSTANT
}  // namespace message

// The whole table, for the tests and the contract's table of statuses (docs/contract.md).
struct StatusName {
    ExitStatus status;
    const char* name;
};
inline constexpr StatusName kExitStatuses[] = {
#define QLV_STATUS_ROW(name, number) {ExitStatus::name, #name},
    QLV_EXIT_STATUSES(QLV_STATUS_ROW)
#undef QLV_STATUS_ROW
};
inline constexpr StatusMessage kStatusMessages[] = {
#define QLV_MESSAGE_ROW(name, status, format) message::name,
    QLV_STATUS_MESSAGES(QLV_MESSAGE_ROW)
#undef QLV_MESSAGE_ROW
};

// Writes the message to standard error, its arguments filled in as printf does, and gives its
// status: formatted into the runner's own buffer and written with the system's own call (see
// base/ending.h). Through the macro the compiler checks the arguments against the format.
[[gnu::format(printf, 2, 3)]] ExitStatus report_status(ExitStatus status, const char* format, ...);
#define QLV_REPORT(message_name, ...) \
    report_status(message::message_name.status, message::message_name.format, ##__VA_ARGS__)

// The same message formatted into `out` (cut to fit) instead of written, for a place that must
// not take the C runtime's stream locks; gives its status.
[[gnu::format(printf, 4, 5)]] ExitStatus format_status(char* out, std::size_t size,
                                                       ExitStatus status, const char* format, ...);
#define QLV_FORMAT(out, size, message_name, ...)                                         \
    format_status(out, size, message::message_name.status, message::message_name.format, \
                  ##__VA_ARGS__)

inline int exit_code(ExitStatus status) { return static_cast<int>(status); }

// Runs `work`, code of the runner's own that allocates through new (a std::string, a
// std::vector): its status, or memory_failed after the message where the memory ran out, so
// that the runner's own failure is never reported as the frame server's end (an exception that
// nothing catches ends in abort()). `work` calls nothing of the frame server's, whose exceptions
// are its own failures.
template <typename Work>
ExitStatus with_own_memory(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return QLV_REPORT(runner_memory);
    }
}
