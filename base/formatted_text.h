// Text formatted as printf does into a buffer of the runner's own, for a write that leaves with
// the system's own call (no stream of the C runtime, whose locks a plugin's thread may hold):
// on the stack where it fits, else in memory of its own.
#pragma once

#include <cstdarg>
#include <cstddef>

class FormattedText {
public:
    // Formats `format` with `arguments`, which it leaves as it found them (it works on copies),
    // and a line feed after it where `line_feed` is set.
    FormattedText(const char* format, va_list arguments, bool line_feed = false);
    ~FormattedText();
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    // The text, without a terminating zero in size(); empty where the format failed.
    const char* data() const { return text_; }
    std::size_t size() const { return size_; }
    // False where the text is longer than the stack's room and memory for it could not be had:
    // data() then holds as much of its beginning as fits.
    bool whole() const { return whole_; }

private:
    char local_[1024];
    char* text_ = local_;
    std::size_t size_ = 0;
    bool whole_ = true;
};
