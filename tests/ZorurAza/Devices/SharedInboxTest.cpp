/*
 * Runs the inbox folder through the real file system. Each test gets a fresh temporary folder and
 * an inbox two levels below it that does not exist at first. Items go in through add, come back
 * through items and go out through remove, while the tests also look at the files themselves for
 * name, mode and JSON. Times are fixed, so the order and the written createdAt can be compared
 * exactly.
 */
#include "ZorurAza/Devices/SharedInbox.h"

#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using ZorurAza::CaptureSurface;
using ZorurAza::SharedInbox;

namespace {

// With 0 seconds this is 2025-03-04T05:06:07Z, the createdAt text expected further down; changing
// the base means changing that text too.
Platform::SystemTime at(int seconds) { return Platform::SystemTime(std::chrono::seconds(1741064767 + seconds)); }

// The mask drops the file type bits and keeps the nine permission bits. A failed stat does not end
// the test: status starts zeroed, so the result is then 0.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

class SharedInboxTest : public ::testing::Test {
protected:
    TestSupport::TemporaryFolder folder;
    // Built from folder, so it must stay declared after it: members are initialised in the order
    // of declaration.
    SharedInbox inbox{folder / "group" / "Inbox"};
};

TEST_F(SharedInboxTest, ItemsComeBackOldestFirstAndPrivate) {
    EXPECT_TRUE(inbox.items().empty()) << "a folder that does not exist yet";
    // The later item is added first, so a list in order of adding would fail here.
    auto later = inbox.add("later", "https://example.com/a", CaptureSurface::share, at(10));
    auto earlier = inbox.add("earlier", std::nullopt, std::nullopt, at(0));
    auto items = inbox.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], earlier);
    EXPECT_EQ(items[1], later);
    EXPECT_EQ(modeOf(inbox.directory()), 0700u);
    EXPECT_EQ(modeOf(inbox.directory() / (later.id + ".json")), 0600u);

    // The whole object is compared, so an extra key, even one holding null, fails the test.
    auto written = nlohmann::json::parse(TestSupport::readFile(inbox.directory() / (earlier.id + ".json")));
    EXPECT_EQ(written, (nlohmann::json{{"id", earlier.id}, {"text", "earlier"}, {"createdAt", "2025-03-04T05:06:07Z"}}))
        << "no url or surface keys when absent";
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(inbox.directory() / (later.id + ".json")))["surface"],
              "apple_share");
}

// For equal times the expected order is whatever the directory iterator gives, which is
// unspecified. The test therefore reads that order instead of assuming a before b, and nothing may
// change the folder between the loop and items(). A file's stem is the item's id.
TEST_F(SharedInboxTest, ItemsWithTheSameTimeKeepTheListingOrder) {
    inbox.add("a", std::nullopt, std::nullopt, at(0));
    inbox.add("b", std::nullopt, std::nullopt, at(0));
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(inbox.directory()))
        listed.push_back(entry.path().stem().string());
    auto items = inbox.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, listed[0]);
    EXPECT_EQ(items[1].id, listed[1]);
}

TEST_F(SharedInboxTest, OnlyWholeWellFormedItemsUnderTheirOwnNameAreListed) {
    auto kept = inbox.add("kept", std::nullopt, std::nullopt, at(0));
    const std::string other = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
    auto item = [&](const std::string& id, const std::string& created) {
        return nlohmann::json{{"id", id}, {"text", "t"}, {"createdAt", created}}.dump();
    };
    // The .tmp entry holds a well-formed item, so only its name can rule it out. The id in
    // UPPER.json does match its file, which leaves the form of the id as the reason to skip it.
    // The ../escape.json entry lands in group, beside the inbox.
    const std::pair<std::string, std::string> strays[] = {
        {"notes.txt", "plain text"},
        {"." + other + ".tmp", item(other, "2025-03-04T05:06:07Z")},
        {"broken.json", "{not json"},
        {other + ".json", item(other, "2025-03-04T05:06:07.250Z")},  // a fraction of a second
        // An id that is not the file's own name would be taken at every pick-up.
        {"1b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d.json", item(other, "2025-03-04T05:06:07Z")},
        {"../escape.json", item("../escape", "2025-03-04T05:06:07Z")},
        {"UPPER.json", item("UPPER", "2025-03-04T05:06:07Z")},
    };
    std::filesystem::create_directories(folder / "group");
    for (const auto& [name, contents] : strays)
        TestSupport::writeFile(inbox.directory() / name, contents);
    auto items = inbox.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], kept);
    // Listing only skips strays; it must not delete them.
    for (const auto& [name, contents] : strays)
        EXPECT_TRUE(std::filesystem::exists(inbox.directory() / name)) << name << " is left in place";
}

TEST_F(SharedInboxTest, RemoveTakesOnlyAnItemOfItsOwn) {
    auto item = inbox.add("x", std::nullopt, std::nullopt, at(0));
    EXPECT_NO_THROW(inbox.remove("5b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d")) << "never added";
    // An id from file content must not reach outside the folder.
    TestSupport::writeFile(folder / "group" / "victim.json", "keep me");
    // With .json added this resolves to group/victim.json. The add above matters: without an Inbox
    // folder on disk the path would lead nowhere, and the victim would survive for the wrong
    // reason.
    inbox.remove("../victim");
    EXPECT_TRUE(std::filesystem::exists(folder / "group" / "victim.json"));

    inbox.remove(item.id);
    EXPECT_TRUE(inbox.items().empty());
}

TEST_F(SharedInboxTest, TheAppGroupContainerLivesInTheDataFolder) {
    // The environment is passed in as a map, so the test does not change the process's own
    // variables.
    std::map<std::string, std::string> environment{{"XDG_DATA_HOME", (folder / "data").string()}};
    auto shared = SharedInbox::appGroup("group.com.quillmere.notes", environment);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->directory(), folder / "data" / "app-groups" / "group.com.quillmere.notes" / "Inbox");
    EXPECT_EQ(modeOf(folder / "data" / "app-groups" / "group.com.quillmere.notes"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(shared->directory())) << "the inbox is made by the first add";
    // None of these names a single folder below app-groups: the empty name and the dot stay there,
    // two dots climb out and a slash goes a level deeper.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(SharedInbox::appGroup(bad, environment)) << bad;
}

TEST_F(SharedInboxTest, AnAddThatCannotWriteThrows) {
    // With a plain file at the inbox's path, no folder can be made there and no file opened below
    // it, whatever rights the user has.
    std::filesystem::create_directories(folder / "group");
    TestSupport::writeFile(inbox.directory(), "a file where the folder should be");
    EXPECT_THROW(inbox.add("x", std::nullopt, std::nullopt, at(0)), std::system_error);
}

}  // namespace
