/*
 * Plants small message files with chosen dates in a temporary folder and checks which of them the
 * mail walk returns, and in what order. The tests go through mailWithin, which asks for mail since
 * a fixed epoch under a count limit and a size bound, and mostly compare the result as pairs of
 * contents and date. A file's contents name the case it stands for, so a failure shows which rule
 * let it in or kept it out.
 */
#include "ZorurAzaMail/MailStores.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

using ZorurAzaMail::MailStoreRecord;
using ZorurAzaMail::MailStores;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using TestSupport::TemporaryFolder;

// Both the zero of plant's minutes and the `since` that mailWithin passes: minute 0 lies on the
// bound and -1 just outside it.
const Platform::SystemTime epoch = sys_days(2025y / 1 / 1);

// Writes `contents` at `path` (folders made as needed), changed `minute`
// minutes after the epoch.
void plant(const fs::path& path, const std::string& contents, int minute) {
    // The date is set last because writing the file would change it again. A failed ASSERT here
    // ends only plant, not the test that called it.
    fs::create_directories(path.parent_path());
    TestSupport::writeFile(path, contents);
    const auto at = epoch + minutes(minute);
    const timespec times[2] = {{0, UTIME_OMIT}, {system_clock::to_time_t(at), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What a test compares of a record; PrintTo makes a failed comparison readable.
struct Read {
    std::string contents;
    Platform::SystemTime at;
    bool operator==(const Read&) const = default;
    friend void PrintTo(const Read& read, std::ostream* out) {
        *out << '"' << read.contents << "\" at " << Platform::formatIso8601(read.at);
    }
};

std::vector<Read> contentsOf(const std::vector<MailStoreRecord>& records) {
    std::vector<Read> result;
    for (const auto& record : records) {
        EXPECT_EQ(record.kind, MailStoreRecord::Kind::mail);
        EXPECT_FALSE(record.text || record.attributedBody);
        result.push_back({record.emlx ? Platform::toString(*record.emlx) : "<none>", record.receivedAt});
    }
    return result;
}

std::vector<MailStoreRecord> mailWithin(const MailStores& stores, std::int64_t limit, std::int64_t maxBytes) {
    // Run aside: a walk that waits on a FIFO fails the test instead of hanging it.
    auto walk = std::async(std::launch::async, [&] { return stores.mail(epoch, limit, maxBytes); });
    if (walk.wait_for(seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the walk waited on something";
        // Returning would not help: the future of std::async waits for its thread when destroyed,
        // so the test would hang after all.
        std::abort();
    }
    return walk.get();
}

TEST(MailWalkTest, ChoosesStoredMessageFilesByTheirMetadataNewestFirst) {
    TemporaryFolder folder{"mail-walk"};
    const fs::path root = folder / "Mail";
    const fs::path box = root / "V10" / "UUID" / "INBOX.mbox" / "Data" / "1" / "Messages";
    plant(box / "1.emlx", "one", 10);
    plant(box / "2.partial.emlx", "partial", 30);
    // Ten bytes and recent, so only its extension can leave it out.
    plant(box / "3.EMLX", "upper case", 40);
    plant(box / "4.eml", "other extension", 40);
    plant(box / "5.emlxx", "longer extension", 40);
    plant(box / ".6.emlx", "hidden file", 40);
    plant(root / ".hidden" / "7.emlx", "in a hidden folder", 40);
    // Within the size bound, so that only the date window leaves it out.
    plant(box / "8.emlx", "too early", -1);
    // `since` itself is included.
    plant(box / "e.emlx", "at since", 0);
    plant(box / "9.emlx", "exactly ten", 20);  // 11 bytes: one more than the bound
    plant(box / "a.emlx", "ten bytes!", 20);   // the bound itself, tied with 9 and b
    // A folder is entered even when its own name ends like a message file's.
    plant(root / "Folder.emlx" / "b.emlx", "in folder!", 20);
    // An empty file is still returned, with empty contents.
    plant(root / "c.emlx", "", 5);
    // Links are never followed, to files or to folders.
    plant(folder / "outside" / "d.emlx", "outside", 40);
    // The target is small and newer than any file expected below, so a followed link would show at
    // the head of the result.
    fs::create_symlink(folder / "outside" / "d.emlx", box / "link.emlx");
    fs::create_directory_symlink(folder / "outside", root / "linked");
    // Opening a FIFO to read it waits for a writer; mailWithin turns such a wait into a failure.
    ASSERT_EQ(::mkfifo((box / "fifo.emlx").c_str(), 0600), 0);

    const MailStores stores{root, folder / "chat.db"};
    // Of the two files at minute 20, the one under "Folder.emlx" comes first because that name
    // sorts before "V10".
    const std::vector<Read> expected = {
        {"partial", epoch + minutes(30)},
        // Ties keep the walk's order: folders' entries by name, depth first.
        {"in folder!", epoch + minutes(20)},
        {"ten bytes!", epoch + minutes(20)},
        {"one", epoch + minutes(10)},
        {"", epoch + minutes(5)},
        {"at since", epoch},
    };
    EXPECT_EQ(contentsOf(mailWithin(stores, 500, 10)), expected);
}

TEST(MailWalkTest, LimitComesAfterTheSizeBound) {
    TemporaryFolder folder{"mail-walk"};
    const fs::path box = folder / "Mail" / "Box.mbox" / "Messages";
    // 501 files, one more than the limit used below.
    for (int i = 0; i <= 500; ++i)
        plant(box / (std::to_string(i) + ".emlx"), std::to_string(i), i);
    // If the limit were applied before the size bound, this file would use up a place and only 499
    // records would come back.
    plant(box / "big.emlx", std::string(65, 'x'), 1000);  // the newest, one byte too many
    const MailStores stores{folder / "Mail", folder / "chat.db"};

    const auto records = contentsOf(mailWithin(stores, 500, 64));
    ASSERT_EQ(records.size(), 500u);
    EXPECT_EQ(records.front().contents, "500");
    EXPECT_EQ(records.back().contents, "1");  // the oldest, "0", is left out
    for (const std::int64_t limit : {0, -1})
        EXPECT_TRUE(mailWithin(stores, limit, 64).empty());
}

TEST(MailWalkTest, AMissingOrNonFolderRootGivesNothing) {
    TemporaryFolder folder{"mail-walk"};
    plant(folder / "file.emlx", "a file as root", 1);
    // The second root has a message file's name and contents, yet as a root it is not read as one.
    for (const auto& root : {folder / "missing", folder / "file.emlx"})
        EXPECT_TRUE(mailWithin(MailStores{root, folder / "chat.db"}, 10, 100).empty()) << root;
}

TEST(MailWalkTest, ARootThatIsALinkToACopiedFolderIsWalked) {
    TemporaryFolder folder{"mail-walk"};
    plant(folder / "Copied" / "V10" / "1.emlx", "copied", 1);
    // Only the root may be a link; links met inside it are passed over, as the first test shows.
    fs::create_directory_symlink(folder / "Copied", folder / "Mail");
    EXPECT_EQ(contentsOf(mailWithin(MailStores{folder / "Mail", folder / "chat.db"}, 10, 100)),
              (std::vector<Read>{{"copied", epoch + minutes(1)}}));
}

}  // namespace
