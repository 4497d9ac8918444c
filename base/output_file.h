// A file the runner writes beside its output (the validation CSV, the timecodes file, the frame
// hashes file, the runner log): its own buffer, written with the system's own calls. Whatever
// ends the process (the runner, or the frame server through exit(), abort(), an uncaught
// exception or a fault, on any thread) the file keeps every line the runner finished before the
// end: while it is open it is in the ending's list of open files (base/ending.h), which writes
// what its buffer holds.
#pragma once

#include <atomic>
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

    // For the ending alone (base/ending.cpp), on whichever thread ends the process: writes the
    // complete lines the buffer holds, none that a write of the runner's thread has taken
    // already, and then one more line straight to the file.
    void write_for_end();
    void write_line_for_end(const char* data, std::size_t size);

private:
    bool write_buffer();

    platform::FileHandle file_ = platform::kNoFile;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    // The bytes of whole lines in the buffer that no write has taken yet: set by the runner's
    // thread after each line is in, read by the ending on any thread.
    std::atomic<std::size_t> used_{0};
    bool failed_ = false;
};
