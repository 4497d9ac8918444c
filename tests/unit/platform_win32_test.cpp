// How the Windows builds read an argument from its UTF-16 text. The tests run under Wine with
// the ANSI code page 1252 (cmake/WindowsTests.cmake sets the locale).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/platform_win32.h"

namespace {

TEST(ArgumentFromUtf16, AnsiWhereTheCodePageHoldsItElseUtf8) {
    ASSERT_EQ(GetACP(), 1252u) << "the cases below are written for code page 1252";
    struct Row {
        const wchar_t* text;
        const char* expected;
        bool utf8;
    };
    const Row rows[] = {
        {L"--validate", "--validate", false},
        {L"", "", false},
        // é is in code page 1252: its one byte, exactly as the narrow command line gave it.
        {L"caf\u00e9/\u00e9.avs", "caf\xe9/\xe9.avs", false},
        {L"\u20ac.avs", "\x80.avs", false},  // the euro sign, 0x80 in 1252
        // Cyrillic, CJK and an emoji (a surrogate pair) are not: UTF-8.
        {L"\u0423\u0442\u043a\u0430 \u9d28 \U0001F986/x.avs",
         "\xd0\xa3\xd1\x82\xd0\xba\xd0\xb0 \xe9\xb4\xa8 \xf0\x9f\xa6\x86/x.avs", true},
        // A character 1252 would only approximate (best fit: a for \u0101) is not held either.
        {L"\u0101.avs", "\xc4\x81.avs", true},
        // Nor one that comes back as another character.
        {L"?\u0394.avs", "?\xce\x94.avs", true},
    };
    for (const Row& row : rows) {
        platform::Argument argument;
        ASSERT_TRUE(platform::argument_from_utf16(row.text, argument)) << row.expected;
        EXPECT_EQ(argument.text, row.expected);
        EXPECT_EQ(argument.utf8, row.utf8) << row.expected;
    }
}

TEST(ArgumentFromUtf16, LoneSurrogatesAreNotText) {
    const wchar_t* const refused[] = {
        L"a\xd800"
        L"b.avs",  // high surrogate without its low half
        L"a\xdc00"
        L"b.avs",         // low surrogate alone
        L"\xdc00\xd800",  // the halves in the wrong order
        L"end\xd83e",     // high surrogate at the end
    };
    for (const wchar_t* text : refused) {
        platform::Argument argument{"untouched", false};
        EXPECT_FALSE(platform::argument_from_utf16(text, argument));
        EXPECT_EQ(argument.text, "untouched") << "a refused argument is not half converted";
    }
}

TEST(ArgumentsFromUtf16, NamesTheFirstArgumentThatIsNotText) {
    wchar_t program[] = L"qlv_avs_runner";
    wchar_t option[] = L"--validate";
    wchar_t bad[] = L"x\xd800.avs";
    wchar_t* argv[] = {program, option, bad, bad};
    std::vector<platform::Argument> arguments;
    int invalid = -1;
    EXPECT_FALSE(platform::arguments_from_utf16(4, argv, arguments, invalid));
    EXPECT_EQ(invalid, 2);
    wchar_t good[] = L"\u9d28.avs";
    wchar_t* fine[] = {program, option, good};
    ASSERT_TRUE(platform::arguments_from_utf16(3, fine, arguments, invalid));
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[2].text, "\xe9\xb4\xa8.avs");
    EXPECT_TRUE(arguments[2].utf8);
    EXPECT_FALSE(arguments[1].utf8);
}

}  // namespace
