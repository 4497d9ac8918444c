#include "base/output_file.h"

#include <cstdlib>
#include <cstring>

#include "base/output_gate.h"

namespace {

// The files open now, for the end of the process. The runner has at most three at a time.
OutputFile* open_files[4] = {};

void enter(OutputFile* file) {
    for (OutputFile*& slot : open_files) {
        if (!slot) {
            slot = file;
            return;
        }
    }
}

void leave(OutputFile* file) {
    for (OutputFile*& slot : open_files) {
        if (slot == file) slot = nullptr;
    }
}

}  // namespace

bool OutputFile::open(const char* name, bool utf8, std::size_t buffer_size) {
    const OutputHold hold;
    (void)close();
    file_ = platform::create_file(name, utf8);
    if (file_ == platform::kNoFile) return false;
    buffer_ = buffer_size > 0 ? static_cast<char*>(std::malloc(buffer_size)) : nullptr;
    capacity_ = buffer_ ? buffer_size : 0;
    used_ = 0;
    failed_ = false;
    enter(this);
    return true;
}

bool OutputFile::write_buffer() {
    if (used_ > 0 && !failed_) failed_ = !platform::write_file(file_, buffer_, used_);
    used_ = 0;
    return !failed_;
}

bool OutputFile::write(const char* data, std::size_t size) {
    const OutputHold hold;
    if (failed_ || !is_open()) return false;
    if (size > capacity_ - used_ && !write_buffer()) return false;
    if (size <= capacity_ - used_) {
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;  // whole lines only: the end of the process writes what is here
        return true;
    }
    failed_ = !platform::write_file(file_, data, size);
    return !failed_;
}

bool OutputFile::flush() {
    const OutputHold hold;
    return is_open() && write_buffer();
}

bool OutputFile::close() {
    const OutputHold hold;
    if (!is_open()) return true;
    const bool written = write_buffer();
    const bool closed = platform::close_file(file_);
    leave(this);
    file_ = platform::kNoFile;
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    return written && closed;
}

void flush_output_files_for_end() {
    for (OutputFile* file : open_files) {
        if (file) (void)file->write_buffer();
    }
}
