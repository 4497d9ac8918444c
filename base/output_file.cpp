#include "base/output_file.h"

#include <cstdlib>
#include <cstring>

#include "base/ending.h"

bool OutputFile::open(const char* name, bool utf8, std::size_t buffer_size) {
    (void)close();
    const platform::FileHandle file = platform::create_file(name, utf8);
    if (file == platform::kNoFile) return false;
    buffer_ = buffer_size > 0 ? static_cast<char*>(std::malloc(buffer_size)) : nullptr;
    capacity_ = buffer_ ? buffer_size : 0;
    used_.store(0, std::memory_order_relaxed);
    failed_ = false;
    file_ = file;
    const InsideWrite inside;
    add_open_file(*this);
    return true;
}

bool OutputFile::write_buffer() {
    const std::size_t used = used_.load(std::memory_order_relaxed);
    if (used == 0 || failed_) return !failed_;
    const InsideWrite inside;
    // The bytes are this write's from here on: an ending that does not wait for it (one on
    // another thread, after kWriteWaitMilliseconds) writes none of them a second time.
    used_.store(0, std::memory_order_relaxed);
    failed_ = !platform::write_file(file_, buffer_, used);
    return !failed_;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (failed_ || !is_open()) return false;
    if (size > capacity_ - used_.load(std::memory_order_relaxed) && !write_buffer()) return false;
    const std::size_t used = used_.load(std::memory_order_relaxed);
    if (size <= capacity_ - used) {
        std::memcpy(buffer_ + used, data, size);
        // Whole lines only: the ending writes what is counted here.
        used_.store(used + size, std::memory_order_release);
        return true;
    }
    const InsideWrite inside;
    failed_ = !platform::write_file(file_, data, size);
    return !failed_;
}

bool OutputFile::flush() { return is_open() && write_buffer(); }

bool OutputFile::close() {
    if (!is_open()) return true;
    const bool written = write_buffer();
    bool closed = false;
    {
        const InsideWrite inside;
        remove_open_file(*this);
        closed = platform::close_file(file_);
    }
    file_ = platform::kNoFile;
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    used_.store(0, std::memory_order_relaxed);
    return written && closed;
}

void OutputFile::write_for_end() {
    const std::size_t used = used_.load(std::memory_order_acquire);
    if (used > 0 && !failed_) (void)platform::write_file(file_, buffer_, used);
}

void OutputFile::write_line_for_end(const char* data, std::size_t size) {
    if (is_open() && !failed_) (void)platform::write_file(file_, data, size);
}
