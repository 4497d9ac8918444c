// How the Windows builds read an argument from its UTF-16 text, for a given ANSI code page. The
// tests run under Wine with the system's ANSI code page 1252 (cmake/WindowsTests.cmake sets the
// locale); the conversion itself is asked for each code page by number.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/platform_win32.h"

namespace {

struct Row {
    unsigned code_page;
    const wchar_t* text;
    const char* expected;
    bool utf8;
};

const Row kRows[] = {
    // Western European: as the narrow command line gives it, one byte a letter.
    {1252, L"--validate", "--validate", false},
    {1252, L"", "", false},
    {1252, L"caf\u00e9/\u00e9.avs", "caf\xe9/\xe9.avs", false},
    {1252, L"\u20ac.avs", "\x80.avs", false},  // the euro sign, 0x80 in 1252
    // Cyrillic, CJK and an emoji (a surrogate pair) are not in it: UTF-8.
    {1252, L"\u0423\u0442\u043a\u0430 \u9d28 \U0001F986/x.avs",
     "\xd0\xa3\xd1\x82\xd0\xba\xd0\xb0 \xe9\xb4\xa8 \xf0\x9f\xa6\x86/x.avs", true},
    // A character 1252 would only approximate (best fit: a for \u0101) is not held either.
    {1252, L"\u0101.avs", "\xc4\x81.avs", true},
    // Nor one that comes back as another character.
    {1252, L"?\u0394.avs", "?\xce\x94.avs", true},

    // Japanese (Shift JIS): two bytes for a kanji, and its second byte may be 0x5C, the byte of
    // the backslash: the text is still held whole.
    {932, L"\u8868.avs", "\x95\x5c.avs", false},
    {932, L"C:\\\u8868\\\u9d28 \u0423\u0442\u043a\u0430 \uff71.avs",
     "C:\\\x95\x5c\\\x8a\x9b \x84\x54\x84\x84\x84\x7b\x84\x70 \xb1.avs", false},
    // The yen sign and the wave dash exist only as stand-ins (0x5C, the full-width tilde's
    // 0x81 0x60), which name other characters: UTF-8.
    {932, L"\u00a5100.avs",
     "\xc2\xa5"
     "100.avs",
     true},
    {932, L"a\u301cb.avs",
     "a\xe3\x80\x9c"
     "b.avs",
     true},
    // What 1252 holds, 932 may not.
    {932, L"caf\u00e9.avs", "caf\xc3\xa9.avs", true},
    {932, L"\U0001F986.avs", "\xf0\x9f\xa6\x86.avs", true},

    // UTF-8 as the ANSI code page ("Use Unicode UTF-8 for worldwide language support"): the
    // narrow functions take UTF-8, so every text is held, in its UTF-8 bytes, and none is marked.
    {CP_UTF8, L"--validate", "--validate", false},
    {CP_UTF8, L"", "", false},
    {CP_UTF8, L"caf\u00e9/\u00e9.avs", "caf\xc3\xa9/\xc3\xa9.avs", false},
    {CP_UTF8, L"\u0423\u0442\u043a\u0430.avs", "\xd0\xa3\xd1\x82\xd0\xba\xd0\xb0.avs", false},
    {CP_UTF8, L"\U0001F986 \u8868\u00a5\u301c.avs",
     "\xf0\x9f\xa6\x86 \xe8\xa1\xa8\xc2\xa5\xe3\x80\x9c.avs", false},
};

TEST(ArgumentFromUtf16, AnsiWhereTheCodePageHoldsItElseUtf8) {
    for (const Row& row : kRows) {
        SCOPED_TRACE("code page " + std::to_string(row.code_page) + ": " + row.expected);
        ASSERT_TRUE(IsValidCodePage(row.code_page)) << "the system lacks the code page";
        platform::Argument argument;
        ASSERT_TRUE(platform::argument_from_utf16(row.text, row.code_page, argument));
        EXPECT_EQ(argument.text, row.expected);
        EXPECT_EQ(argument.utf8, row.utf8);
    }
}

TEST(ArgumentFromUtf16, LoneSurrogatesAreNotTextInAnyCodePage) {
    const wchar_t* const refused[] = {
        L"a\xd800"
        L"b.avs",  // high surrogate without its low half
        L"a\xdc00"
        L"b.avs",         // low surrogate alone
        L"\xdc00\xd800",  // the halves in the wrong order
        L"end\xd83e",     // high surrogate at the end
    };
    for (const unsigned code_page : {1252u, 932u, static_cast<unsigned>(CP_UTF8)}) {
        for (const wchar_t* text : refused) {
            platform::Argument argument{"untouched", false};
            EXPECT_FALSE(platform::argument_from_utf16(text, code_page, argument)) << code_page;
            EXPECT_EQ(argument.text, "untouched") << "a refused argument is not half converted";
        }
    }
}

TEST(ArgumentsFromUtf16, NamesTheFirstArgumentThatIsNotText) {
    ASSERT_EQ(GetACP(), 1252u) << "the cases below are written for code page 1252";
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

// The program's own path is never read, so a lone surrogate there (another program chose that
// argument 0) refuses nothing.
TEST(ArgumentsFromUtf16, ProgramPathIsNotChecked) {
    wchar_t program[] = L"C:\\tools\\qlv\xd800runner.exe";
    wchar_t option[] = L"--wav";
    wchar_t script[] = L"clip.avs";
    wchar_t* argv[] = {program, option, script};
    std::vector<platform::Argument> arguments;
    int invalid = -1;
    ASSERT_TRUE(platform::arguments_from_utf16(3, argv, arguments, invalid));
    EXPECT_EQ(invalid, -1);
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1].text, "--wav");
    EXPECT_EQ(arguments[2].text, "clip.avs");
}

// A stream's writes take the size of the pipe its caller made where that is larger than the
// default of 64 KiB, up to 1 MiB; a small pipe or a handle that is no pipe gets the default.
TEST(StreamCallSize, FollowsTheCallersPipeAboveTheDefault) {
    struct Row {
        DWORD pipe_size;  // 0: the default size CreatePipe picks
        std::size_t call_size;
    };
    const Row rows[] = {
        {0, 64 * 1024},           {4096, 64 * 1024},          {64 * 1024, 64 * 1024},
        {128 * 1024, 128 * 1024}, {256 * 1024, 256 * 1024},   {384 * 1024, 384 * 1024},
        {512 * 1024, 512 * 1024}, {1024 * 1024, 1024 * 1024}, {8 * 1024 * 1024, 1024 * 1024},
    };
    for (const Row& row : rows) {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, row.pipe_size));
        EXPECT_EQ(platform::stream_call_size(write_end), row.call_size) << row.pipe_size;
        CloseHandle(read_end);
        CloseHandle(write_end);
    }
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameW(folder, L"qlv", 0, path), 0u);
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::stream_call_size(file), 64u * 1024);
    CloseHandle(file);
}

// Where the library is looked for: beside the runner and in the system folder first, then in
// every absolute folder of PATH in order, by full path, each entry read as the Windows command
// processor reads it; never through an entry that is relative to the working folder.
TEST(LibraryPlaces, BesideTheRunnerThenAbsolutePathFolders) {
    const unsigned long kFirst = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    const unsigned long kOnPath =
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    struct Row {
        const wchar_t* path;
        std::vector<std::wstring> files;  // after the first place
    };
    const Row rows[] = {
        {L"", {}},
        {L"C:\\AviSynth+", {L"C:\\AviSynth+\\AviSynth.dll"}},
        // Folders written with a final separator, a UNC share, in order.
        {L"d:\\x\\;\\\\server\\share\\avs",
         {L"d:\\x\\AviSynth.dll", L"\\\\server\\share\\avs\\AviSynth.dll"}},
        // Forward slashes become backslashes, also mixed with them and in a share.
        {L"E:/y/z;C:/;F:/a\\b/;//host/s",
         {L"E:\\y\\z\\AviSynth.dll", L"C:\\AviSynth.dll", L"F:\\a\\b\\AviSynth.dll",
          L"\\\\host\\s\\AviSynth.dll"}},
        // Blanks around an entry and one pair of double quotes around its folder are taken
        // off; blanks inside the quotes belong to the folder's name.
        {L" C:\\a ;\t\"D:\\b c\"\t;\"E:/d/\"; \"F:\\e \"",
         {L"C:\\a\\AviSynth.dll", L"D:\\b c\\AviSynth.dll", L"E:\\d\\AviSynth.dll",
          L"F:\\e \\AviSynth.dll"}},
        // Entries whose folder depends on the working folder (a name, '.', a drive without its
        // root, the root of the working folder's drive, in either slash) and empty ones are left
        // out, quoted or not, and so is what only one pair of quotes around the folder would
        // make absolute: a second pair, or a quote at one end alone.
        {L"lib;.;..\\up;C:lib;C:;\\root;/root;;  ;\"\";\"lib\";\" C:\\x\";\"\"C:\\y\"\";\"C:\\z;"
         L"C:\\ok;",
         {L"C:\\ok\\AviSynth.dll"}},
    };
    for (const Row& row : rows) {
        const std::vector<platform::LibraryPlace> places = platform::library_places(row.path);
        ASSERT_EQ(places.size(), row.files.size() + 1) << std::wstring(row.path).size();
        EXPECT_EQ(places[0].file, L"AviSynth.dll");
        EXPECT_EQ(places[0].flags, kFirst);
        for (std::size_t i = 0; i < row.files.size(); ++i) {
            EXPECT_TRUE(places[i + 1].file == row.files[i]) << i;
            EXPECT_EQ(places[i + 1].flags, kOnPath);
        }
    }
}

// What the message of a load that found nothing names: the runner's folder, the system folder
// and the absolute PATH folders of the process's PATH, each as the search used it and written
// as the runner writes paths (a folder outside the ANSI code page in UTF-8).
TEST(LibrarySearch, NamesTheFoldersAsTheSearchUsedThem) {
    ASSERT_EQ(GetACP(), 1252u) << "the cases below are written for code page 1252";
    struct Row {
        const wchar_t* path;
        const char* path_folders;
    };
    const Row rows[] = {
        {L" \"C:\\a b\" ;lib;D:/c;;\\\\host\\s\\", "C:\\a b\\; D:\\c\\; \\\\host\\s\\"},
        {L"caf\u00e9:\\x;C:\\\u0423\u0442\u043a\u0430", "C:\\\xd0\xa3\xd1\x82\xd0\xba\xd0\xb0\\"},
        {L"Z:\\caf\u00e9", "Z:\\caf\xe9\\"},
        {L"lib;C:lib;\\root;", ""},
    };
    wchar_t saved[32768];
    const DWORD saved_length = GetEnvironmentVariableW(L"PATH", saved, 32768);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path_folders);
        ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", row.path));
        platform::LibrarySearch search;
        ASSERT_TRUE(platform::library_search(search));
        EXPECT_EQ(search.path_folders, row.path_folders);
        // The test program's own folder, and the system folder, each with its final backslash.
        wchar_t program[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
        ASSERT_GT(length, 0u);
        std::wstring folder(program, length);
        folder.resize(folder.rfind(L'\\') + 1);
        platform::Argument written;
        ASSERT_TRUE(platform::argument_from_utf16(folder.c_str(), GetACP(), written));
        EXPECT_EQ(search.runner_folder, written.text);
        ASSERT_FALSE(search.system_folder.empty());
        EXPECT_EQ(search.system_folder.back(), '\\');
    }
    SetEnvironmentVariableW(L"PATH", saved_length > 0 && saved_length < 32768 ? saved : nullptr);
}

}  // namespace

namespace {

// The worker's settings replace what the process had: a DLL directory set before is gone (the
// working folder is out of every load by bare name), and the three error-mode bits join the
// bits already set.
TEST(WorkerSettings, ClearTheDllDirectoryAndSilenceErrorBoxes) {
    ASSERT_TRUE(SetDllDirectoryW(L"C:\\windows"));
    SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
    platform::apply_worker_settings();
    wchar_t directory[MAX_PATH + 1] = L"unchanged";
    EXPECT_EQ(GetDllDirectoryW(MAX_PATH + 1, directory), 0u);
    EXPECT_EQ(std::wstring(directory), L"");
    EXPECT_EQ(GetErrorMode(),
              static_cast<UINT>(SEM_NOALIGNMENTFAULTEXCEPT | SEM_FAILCRITICALERRORS |
                                SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
}

}  // namespace
