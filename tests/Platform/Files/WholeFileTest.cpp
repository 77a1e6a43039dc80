#include "Platform/Files/UniqueFd.h"
#include "Platform/Files/WholeFile.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

using Platform::readWholeFile;

TEST(WholeFileTest, ReadsEveryByteAndTellsMissingOrUnreadableAsNone) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    // Longer than one read, with a NUL inside: nothing is cut short.
    std::string bytes(40000, 'x');
    bytes[5] = '\0';
    bytes.back() = 'z';
    TestSupport::writeFile(folder / "data", bytes);
    TestSupport::writeFile(folder / "empty", "");

    EXPECT_EQ(readWholeFile(folder / "data"), bytes);
    EXPECT_EQ(readWholeFile(folder / "empty"), std::string());
    EXPECT_EQ(readWholeFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(readWholeFile(folder.path()), std::nullopt);  // a folder is no file
}

namespace {
// Reads on another thread; a read that blocks is released by opening the FIFO
// for writing once the wait gives up, and reported.
std::optional<std::string> readWithoutHanging(const std::filesystem::path& path, Platform::FollowLinks follow,
                                              const std::filesystem::path& fifo) {
    auto reading = std::async(std::launch::async, [&] { return readWholeFile(path, follow); });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << path.filename() << ": the read blocked";
        Platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    }
    return reading.get();
}
}  // namespace

TEST(WholeFileTest, ReadsRegularFilesOnlyWithoutBlockingAndFollowsLinksOnlyWhenTold) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    TestSupport::TemporaryFolder elsewhere{"whole-file-elsewhere"};
    TestSupport::writeFile(elsewhere / "note.json", "{\"id\":\"x\",\"body\":\"not yours\"}");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere / "note.json", folder / "link.json");
    std::filesystem::create_symlink(folder / "fifo", folder / "link-to-fifo");
    std::filesystem::create_symlink(elsewhere / "missing", folder / "dangling");

    using Platform::FollowLinks;
    struct Case {
        const char* name;
        FollowLinks follow;
        std::optional<std::string> read;
        const char* logged;  // the start of the log line, if one is due
    };
    for (const Case& c : {
             Case{"fifo", FollowLinks::no, std::nullopt, "files: fifo is not a regular file"},
             Case{"fifo", FollowLinks::yes, std::nullopt, "files: fifo is not a regular file"},
             Case{"link.json", FollowLinks::no, std::nullopt, "files: link.json is a symbolic link"},
             Case{"link.json", FollowLinks::yes, "{\"id\":\"x\",\"body\":\"not yours\"}", nullptr},
             Case{"link-to-fifo", FollowLinks::no, std::nullopt, "files: link-to-fifo is a symbolic link"},
             Case{"link-to-fifo", FollowLinks::yes, std::nullopt, "files: link-to-fifo is not a regular file"},
             Case{"dangling", FollowLinks::yes, std::nullopt, nullptr},
         }) {
        SCOPED_TRACE(std::string(c.name) + (c.follow == FollowLinks::yes ? ", followed" : ""));
        TestSupport::LogCapture logs;
        EXPECT_EQ(readWithoutHanging(folder / c.name, c.follow, folder / "fifo"), c.read);
        if (c.logged)
            EXPECT_TRUE(logs.contains(c.logged));
        else
            EXPECT_TRUE(logs.lines().empty());
    }
    // Nothing read was removed or changed.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.json"));
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));
}
