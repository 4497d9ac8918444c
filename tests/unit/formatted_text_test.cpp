// FormattedText: the runner's messages, text lines and runner log lines are formatted into a
// buffer of its own before the system's write. Texts on either side of the stack buffer's room
// come out whole, with the line feed where one is asked for.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "base/formatted_text.h"

namespace {

std::string formatted(bool line_feed, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const FormattedText text(format, arguments, line_feed);
    va_end(arguments);
    EXPECT_TRUE(text.whole());
    EXPECT_EQ(text.data()[text.size()], '\0') << "not ended by a zero";
    return std::string(text.data(), text.size());
}

TEST(FormattedText, TextsAroundTheStackBufferComeOutWhole) {
    for (std::size_t size : {0u, 1u, 1021u, 1022u, 1023u, 1024u, 1025u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'x');
        EXPECT_EQ(formatted(false, "%s", body.c_str()), body);
        EXPECT_EQ(formatted(true, "%s", body.c_str()), body + "\n");
    }
}

TEST(FormattedText, ArgumentsAreFormattedAsPrintfDoes) {
    EXPECT_EQ(formatted(true, "frame %d of %lld: %s", 7, 9000000000LL, "done"),
              "frame 7 of 9000000000: done\n");
    // The arguments are read twice where the text needs memory of its own.
    const std::string long_name(2000, 'n');
    EXPECT_EQ(formatted(false, "%s,%d", long_name.c_str(), 42), long_name + ",42");
}

}  // namespace
