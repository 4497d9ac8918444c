// Which file a path leads to (platform::file_identity, same_file), on the build's own file
// system: every pair of the table, in a folder of its own that is the working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A fresh folder, the working folder while it lives, holding a.txt (with the hard link b.txt to
// it), c.txt and the folder sub.
class Folder {
public:
    Folder() {
        const fs::path base = fs::temp_directory_path();
        for (int i = 0; dir_.empty(); ++i) {
            const fs::path candidate = base / ("qlv_identity_" + std::to_string(i));
            std::error_code error;
            if (fs::create_directory(candidate, error)) dir_ = candidate;
            if (error || i > 10000) break;
        }
        saved_ = fs::current_path();
        fs::current_path(dir_);
        std::ofstream("a.txt") << "a";
        std::ofstream("c.txt") << "c";
        fs::create_hard_link("a.txt", "b.txt");
        fs::create_directory("sub");
    }
    ~Folder() {
        fs::current_path(saved_);
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
    fs::path saved_;
};

bool same(const std::string& a, const std::string& b) {
    return platform::same_file(platform::file_identity(a.c_str(), false),
                               platform::file_identity(b.c_str(), false));
}

TEST(FileIdentity, PathsThatLeadToOneFile) {
    Folder folder;
    ASSERT_FALSE(folder.path("").empty());
    struct Row {
        std::string a, b;
        bool same;
    };
    const std::vector<Row> rows = {
        // Files that exist: by the file system's identity of them.
        {"a.txt", "a.txt", true},
        {"a.txt", folder.path("a.txt"), true},
        {"a.txt", "b.txt", true},  // a hard link
        {"a.txt", "sub/../a.txt", true},
        {"a.txt", "c.txt", false},
        // Names that nothing holds yet: the folder and the last name.
        {"new.txt", "new.txt", true},
        {"new.txt", "./new.txt", true},
        {"new.txt", folder.path("new.txt"), true},
        {"new.txt", "sub/../new.txt", true},
        {"sub/new.txt", "new.txt", false},
        {"new.txt", "other.txt", false},
        {"new.txt", "a.txt", false},
        // On Windows names compare without regard to case, and lose trailing dots.
        {"New.txt", "new.TXT", kWindows},
        {"A.TXT", "a.txt", kWindows},
        {"new.txt.", "new.txt", kWindows},
        // What no write spoils, and what cannot be made: never one file.
        {"sub", "sub", false},
        {"missing/new.txt", "missing/new.txt", false},
        {kWindows ? "NUL" : "/dev/null", kWindows ? "nul" : "/dev/null", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(same(row.a, row.b), row.same) << row.a << " and " << row.b;
        EXPECT_EQ(same(row.b, row.a), row.same) << row.b << " and " << row.a;
    }
}

#ifndef _WIN32
// A symbolic link leads to its target, also one that does not exist yet: opening the link for
// writing makes the target.
TEST(FileIdentity, SymbolicLinksLeadToTheirTargets) {
    Folder folder;
    fs::create_symlink("a.txt", "to_a");
    fs::create_symlink("later.txt", "to_later");
    fs::create_symlink(folder.path("sub/deep.txt"), "to_deep");
    fs::create_symlink("to_later", "to_to_later");
    fs::create_symlink("loop", "loop");
    EXPECT_TRUE(same("to_a", "a.txt"));
    EXPECT_TRUE(same("to_later", "later.txt"));
    EXPECT_TRUE(same("to_to_later", "./later.txt"));
    EXPECT_TRUE(same("to_deep", "sub/deep.txt"));
    EXPECT_FALSE(same("to_later", "to_deep"));
    EXPECT_FALSE(same("loop", "loop"));
}
#endif

}  // namespace
