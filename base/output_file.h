// A file the runner writes beside its output (the validation CSV, the timecodes file, the
// runner log): its own buffer, written with the system's own calls. Whatever ends the process
// (the runner, or the frame server through exit(), abort(), an uncaught exception or a fault,
// on any thread) the file keeps every line the runner finished before the end: the ending
// writes what the buffers of the open files hold (flush_output_files_for_end).
#pragma once

#include <cstddef>

#include "platform/platform.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { (void)close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, or empties the one there; false when it cannot be. `buffer_size` 0
    // writes every line at once (the runner log); otherwise lines are kept until that many bytes
    // are waiting (without memory for the buffer, every line is written at once).
    bool open(const char* name, bool utf8, std::size_t buffer_size);
    bool is_open() const { return file_ != platform::kNoFile; }

    // Adds one whole line (or any run of bytes that must stay together). False when a write
    // failed, now or earlier: a file whose write failed takes nothing more.
    bool write(const char* data, std::size_t size);
    // Writes what the buffer holds; false when a write failed, now or earlier.
    bool flush();
    // Flushes and closes; false when a write or the close failed. Closing a closed file is true.
    bool close();

    // For the end of the process: what every open file's buffer holds goes to its file. Call
    // with the output gate taken (base/output_gate.h).
    friend void flush_output_files_for_end();

private:
    bool write_buffer();

    platform::FileHandle file_ = platform::kNoFile;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool failed_ = false;
};

void flush_output_files_for_end();
