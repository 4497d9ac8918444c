// The runner's table of exit statuses and messages (base/exit_status.h) as the tests read it:
// which messages a status comes with, and whether a text is one of them.
#pragma once

#include <string>
#include <vector>

#include "base/exit_status.h"

namespace e2e {

// What a conversion of a message's printf format (%d, %u, %lld, %s...) stands for when a text
// is matched against the format.
enum class Fill {
    AnyText,  // any text at all: a documented message, whose placeholders are words like N or PATH
    Printed,  // what printf prints: digits for the integer conversions (a sign for the signed
              // ones), any text for %s
};

// Whether `text` is what the format gives with some arguments.
bool matches_format(const std::string& text, const char* format, Fill fill);

// The status numbers of the table, in order.
std::vector<int> exit_status_numbers();
// The messages of the table that end a run with `status`.
std::vector<StatusMessage> messages_of(int status);
// Whether `text` (line feeds included) is one of the messages of `status`.
bool is_message_of(int status, const std::string& text, Fill fill);

}  // namespace e2e
