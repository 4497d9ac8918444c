/*
 * Turns a printf format into a sequence of literal characters and conversion kinds, then decides
 * by backtracking whether a text is one possible output of that format. The exit-status table from
 * base/exit_status.h is read through exit_code, both to list the status numbers and to pick the
 * messages that belong to a status. Under Fill::AnyText every conversion matches any run of
 * characters, empty included. Under Fill::Printed, %d and %i match an optional minus and digits,
 * %u matches digits only, and every other conversion matches any text.
 */
#include "status_messages.h"

#include <cctype>
#include <cstring>

namespace e2e {

namespace {

enum class Piece { Literal, Signed, Unsigned, Text };

struct Item {
    Piece piece;
    char literal;
};

// The format as literal characters and conversions; "%%" is a literal '%'.
std::vector<Item> parse_format(const char* format) {
    std::vector<Item> items;
    for (const char* at = format; *at; ++at) {
        if (*at != '%') {
            items.push_back({Piece::Literal, *at});
            continue;
        }
        ++at;
        if (*at == '%') {
            items.push_back({Piece::Literal, '%'});
            continue;
        }
        // Flags, width, precision and length, then the conversion itself.
        while (*at && std::strchr("-+ #0123456789.hlLqjzt", *at)) ++at;
        // Only d, i and u are told apart: "%lld" becomes Signed once both l's are skipped, while
        // s, x, c and every other letter become Text.
        switch (*at) {
            case 'd':
            case 'i': items.push_back({Piece::Signed, 0}); break;
            case 'u': items.push_back({Piece::Unsigned, 0}); break;
            case '\0': return items;  // a format ending in '%' prints nothing more
            default: items.push_back({Piece::Text, 0}); break;
        }
    }
    return items;
}

bool match_from(const std::vector<Item>& items, std::size_t i, const std::string& text,
                std::size_t j, Fill fill) {
    // Literals must match character for character; reaching the last item succeeds only when the
    // text is used up as well.
    while (i < items.size() && items[i].piece == Piece::Literal) {
        if (j >= text.size() || text[j] != items[i].literal) return false;
        ++i;
        ++j;
    }
    if (i == items.size()) return j == text.size();
    const Piece piece = items[i].piece;
    // Every possible end is tried in turn, starting with the empty match. So "%s: %s" against "a:
    // b: c" succeeds when the first conversion takes "a" and the second takes "b: c".
    if (fill == Fill::AnyText || piece == Piece::Text) {
        for (std::size_t end = j; end <= text.size(); ++end) {
            if (match_from(items, i + 1, text, end, fill)) return true;
        }
        return false;
    }
    // A printed integer: an optional minus sign for the signed conversions, then digits.
    std::size_t k = j;
    if (piece == Piece::Signed && k < text.size() && text[k] == '-') ++k;
    // At least one digit is needed and each longer run is tried: "%d0" against "-120" fails after
    // "-1" at '2', then "-12" leaves the literal '0' to end the text.
    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
        ++k;
        if (match_from(items, i + 1, text, k, fill)) return true;
    }
    return false;
}

}  // namespace

bool matches_format(const std::string& text, const char* format, Fill fill) {
    return match_from(parse_format(format), 0, text, 0, fill);
}

std::vector<int> exit_status_numbers() {
    std::vector<int> numbers;
    for (const StatusName& s : kExitStatuses) numbers.push_back(exit_code(s.status));
    return numbers;
}

std::vector<StatusMessage> messages_of(int status) {
    std::vector<StatusMessage> messages;
    for (const StatusMessage& m : kStatusMessages) {
        if (exit_code(m.status) == status) messages.push_back(m);
    }
    return messages;
}

bool is_message_of(int status, const std::string& text, Fill fill) {
    for (const StatusMessage& m : messages_of(status)) {
        if (matches_format(text, m.format, fill)) return true;
    }
    return false;
}

}  // namespace e2e
