/*
 * Checks reading a file in one call, by path or by name within an open folder. The result is the
 * complete bytes or none: missing paths, folders, FIFOs, links that may not be followed and files
 * over the limit all read as none. Several of these refusals also write a log line, which the
 * tests capture and compare. Reads that might block run on a second thread, so that a mistake
 * fails the test instead of hanging it.
 */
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

using Platform::FollowLinks;
using Platform::readWholeFile;

namespace {
// One mebibyte, far more than the 40000 bytes of the largest file read with it, so the limit plays
// no part in those tests.
constexpr std::size_t anySize = std::size_t{1} << 20;
}  // namespace

TEST(WholeFileTest, ReadsEveryByteAndTellsMissingOrUnreadableAsNone) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    // Longer than one read, with a NUL inside: nothing is cut short.
    std::string bytes(40000, 'x');
    // The NUL would expose a read that treats the data as a C string, and the different last byte
    // one that loses the end.
    bytes[5] = '\0';
    bytes.back() = 'z';
    TestSupport::writeFile(folder / "data", bytes);
    TestSupport::writeFile(folder / "empty", "");

    EXPECT_EQ(readWholeFile(folder / "data", FollowLinks::no, anySize), bytes);
    // An empty file gives an empty string, which is not the same as none: callers can tell it from
    // a missing file.
    EXPECT_EQ(readWholeFile(folder / "empty", FollowLinks::no, anySize), std::string());
    EXPECT_EQ(readWholeFile(folder / "missing", FollowLinks::no, anySize), std::nullopt);
    EXPECT_EQ(readWholeFile(folder.path(), FollowLinks::no, anySize), std::nullopt);  // a folder is no file
}

namespace {
// Reads on another thread; a read that blocks is released by opening the FIFO
// for writing once the wait gives up, and reported.
std::optional<std::string> readWithoutHanging(const std::filesystem::path& path, Platform::FollowLinks follow,
                                              const std::filesystem::path& fifo) {
    // The lambda refers to this function's parameters, which is sound because the function does
    // not return before the read has ended.
    auto reading = std::async(std::launch::async, [&] { return readWholeFile(path, follow, anySize); });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << path.filename() << ": the read blocked";
        // Opening a FIFO for reading waits for a writer, so this lets the stuck reader go on. The
        // descriptor closes at the end of the block, which gives the reader its end of file.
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

    // The FIFO is passed to every read as the one to release, since it is also where
    // "link-to-fifo" leads.
    struct Case {
        const char* name;
        FollowLinks follow;
        std::optional<std::string> read;
        const char* logged;  // the start of the log line, if one is due
    };
    for (const Case& c : {
             // A link that may not be followed is refused as a link, whatever it leads to. A
             // followed one is judged by its target but logged under its own name. A dangling link
             // counts as a missing file and logs nothing.
             Case{"fifo", FollowLinks::no, std::nullopt, "files: fifo is not a regular file"},
             Case{"fifo", FollowLinks::yes, std::nullopt, "files: fifo is not a regular file"},
             Case{"link.json", FollowLinks::no, std::nullopt, "files: link.json is a symbolic link"},
             Case{"link.json", FollowLinks::yes, "{\"id\":\"x\",\"body\":\"not yours\"}", nullptr},
             Case{"link-to-fifo", FollowLinks::no, std::nullopt, "files: link-to-fifo is a symbolic link"},
             Case{"link-to-fifo", FollowLinks::yes, std::nullopt, "files: link-to-fifo is not a regular file"},
             Case{"dangling", FollowLinks::yes, std::nullopt, nullptr},
         }) {
        SCOPED_TRACE(std::string(c.name) + (c.follow == FollowLinks::yes ? ", followed" : ""));
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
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

TEST(WholeFileTest, AFileOverTheLimitReadsAsNoneWithALogLine) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    TestSupport::writeFile(folder / "ten", "0123456789");
    TestSupport::writeFile(folder / "empty", "");
    struct Case {
        const char* name;
        std::size_t limit;
        std::optional<std::string> read;
    };
    for (const Case& c : {
             // The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9. Zero is a
             // real limit, not a sign for none, and only the empty file passes it.
             Case{"ten", 10, "0123456789"},
             Case{"ten", 9, std::nullopt},
             Case{"ten", 0, std::nullopt},
             Case{"empty", 0, ""},
         }) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
        TestSupport::LogCapture logs;
        EXPECT_EQ(readWholeFile(folder / c.name, FollowLinks::no, c.limit), c.read);
        // Only "ten" ever exceeds its limit here, so the expected line can name it outright.
        if (c.read)
            EXPECT_TRUE(logs.lines().empty());
        else
            EXPECT_TRUE(logs.contains("files: ten is larger than " + std::to_string(c.limit) + " bytes, not read"));
    }
}

TEST(WholeFileTest, AHugeSparseFileIsRefusedWithoutReadingOrAllocatingWhatItClaims) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    // Two tebibytes that take no room on disk: reading them, or reserving
    // room for them, would take minutes or throw.
    const auto path = folder / "sparse.json";
    TestSupport::writeFile(path, "{}");
    std::filesystem::resize_file(path, std::uintmax_t{2} << 40);
    TestSupport::LogCapture logs;
    std::optional<std::string> read;
    // The limit is 64 times 1048576, the 67108864 bytes the log line must state. A failed
    // allocation would throw, so the absence of an exception is part of the check.
    EXPECT_NO_THROW(read = readWholeFile(path, FollowLinks::no, std::size_t{64} << 20));
    EXPECT_EQ(read, std::nullopt);
    EXPECT_TRUE(logs.contains("files: sparse.json is larger than 67108864 bytes, not read"));
}

TEST(WholeFileTest, ReadsFromAnOpenFolderByPlainNamesOnly) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    TestSupport::TemporaryFolder elsewhere{"whole-file-elsewhere"};
    std::filesystem::create_directory(folder / "inner");
    TestSupport::writeFile(folder / "inner" / "note.json", "inner");
    TestSupport::writeFile(elsewhere / "note.json", "elsewhere");
    std::filesystem::create_symlink(elsewhere.path(), folder / "out");
    std::filesystem::create_symlink(elsewhere / "note.json", folder / "inner" / "link.json");
    // Opened before the rename below: a descriptor stays with the folder itself, not with the path
    // that led to it.
    const Platform::UniqueFd inner(::open((folder / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(inner);
    // The folder's old path now leads elsewhere: the handle still reads what it opened.
    std::filesystem::rename(folder / "inner", folder / "moved");
    // A lookup by path would now end in the other folder and read "elsewhere", so reading "inner"
    // proves that the handle was used.
    std::filesystem::create_symlink(elsewhere.path(), folder / "inner");

    EXPECT_EQ(Platform::readWholeFileAt(inner.get(), "note.json", FollowLinks::no, anySize), "inner");
    // Except for the empty name, each would reach a real file outside the folder: through a link,
    // by stepping up and through "out", or by an absolute path, for which openat ignores the
    // folder handle.
    for (const std::string& refused : {std::string("link.json"), std::string("../out/note.json"), std::string(),
                                       (elsewhere / "note.json").string()}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Platform::readWholeFileAt(inner.get(), refused, FollowLinks::no, anySize), std::nullopt);
    }
}
