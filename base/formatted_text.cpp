#include "base/formatted_text.h"

#include <cstdio>
#include <cstdlib>

FormattedText::FormattedText(const char* format, va_list arguments, bool line_feed) {
    const std::size_t tail = line_feed ? 1 : 0;
    va_list first;
    va_copy(first, arguments);
    const int length = std::vsnprintf(local_, sizeof local_ - tail, format, first);
    va_end(first);
    if (length < 0) {
        local_[0] = '\0';
        return;
    }
    const std::size_t formatted = static_cast<std::size_t>(length);
    if (formatted + tail >= sizeof local_) {
        char* text = static_cast<char*>(std::malloc(formatted + tail + 1));
        if (!text) {
            // The beginning that fits, without the line feed: not a whole line.
            size_ = sizeof local_ - tail - 1;
            whole_ = false;
            return;
        }
        va_list again;
        va_copy(again, arguments);
        std::vsnprintf(text, formatted + 1, format, again);
        va_end(again);
        text_ = text;
    }
    if (line_feed) {
        text_[formatted] = '\n';
        text_[formatted + 1] = '\0';
    }
    size_ = formatted + tail;
}

FormattedText::~FormattedText() {
    if (text_ != local_) std::free(text_);
}
