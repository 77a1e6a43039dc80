/*
 * Checks how the state of a permission is worked out from files, stored defaults and two
 * callbacks. The fixture gives the reader a temporary folder, defaults held in memory and
 * callbacks that return its own fields, so a test sets the scene by changing those and reading
 * again. readState answers on the spot, with nullopt when nothing can be told; requestMicrophone
 * and askNotesAutomation return tasks that are run on an executor and leave a line in the log.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "tavo_helper/Permissions/PermissionReader.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavo_helper {
namespace {

using Access = ZorurAzaMail::MailStores::Access;
using State = PermissionState;

TEST(Permission, NamesAndOrder) {
    const char* names[] = {"fullDiskAccess", "notesAutomation", "microphone", "mailAndMessages"};
    // The loop runs to the size of allPermissions, so names needs an entry for each permission, in
    // the same order.
    for (std::size_t i = 0; i < allPermissions.size(); ++i) {
        EXPECT_EQ(rawValue(allPermissions[i]), names[i]);
        EXPECT_EQ(permissionFrom(names[i]), allPermissions[i]);
    }
    EXPECT_TRUE(usesFullDiskAccess(Permission::fullDiskAccess));
    EXPECT_TRUE(usesFullDiskAccess(Permission::mailAndMessages));
    EXPECT_FALSE(usesFullDiskAccess(Permission::notesAutomation));
    EXPECT_FALSE(usesFullDiskAccess(Permission::microphone));
    for (auto state : {State::notAsked, State::granted, State::denied})
        EXPECT_EQ(permissionStateFrom(rawValue(state)), state);
    // "microphone" is wrong as a state but right as a permission, so the second check swaps it for
    // "Microphone", which also shows that case counts.
    for (const char* bad : {"", "Granted", "asked", "microphone"}) {
        EXPECT_EQ(permissionStateFrom(bad), std::nullopt) << bad;
        EXPECT_EQ(permissionFrom(bad == std::string("microphone") ? "Microphone" : bad), std::nullopt) << bad;
    }
}

class PermissionReaderTest : public ::testing::Test {
protected:
    // Each call makes a new reader, but the callbacks hold this and look at the fields when
    // called. A change to mail or recordable therefore reaches a reader made earlier, and no
    // reader may outlive the fixture.
    PermissionReader reader() {
        PermissionReader::Surroundings s;
        s.defaults = defaults;
        s.noteStore = folder / "NoteStore.sqlite";
        s.mailAccess = [this] { return mail; };
        s.osascript = folder / "osascript";
        s.microphoneRecordable = [this] { return recordable; };
        return PermissionReader(std::move(s));
    }
    // Makes a real database with the sqlite3 tool, so the tests that call this need that tool; if
    // it fails, the helper throws instead of leaving a half-made store.
    void makeReadableStore() {
        TestSupport::runToolOrThrow({"sqlite3", (folder / "NoteStore.sqlite").string(),
                                     "create table Z_METADATA (Z_VERSION integer, Z_UUID varchar, Z_PLIST blob);"
                                     "insert into Z_METADATA values (1, 'STORE', null);"});
    }

    TestSupport::TemporaryFolder folder{"permission-reader"};
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    Access mail = Access::absent;
    bool recordable = true;
};

TEST_F(PermissionReaderTest, FullDiskAccessFollowsTheStoreThenTheDefault) {
    EXPECT_EQ(reader().readState(Permission::fullDiskAccess), State::notAsked) << "no store, no default";
    // A stored false counts the same as no value: the person has not declined, so the state stays
    // notAsked.
    defaults->setBoolean(PermissionReader::importWithoutFullDiskAccess, false);
    EXPECT_EQ(reader().readState(Permission::fullDiskAccess), State::notAsked);
    defaults->setBoolean(PermissionReader::importWithoutFullDiskAccess, true);
    EXPECT_EQ(reader().readState(Permission::fullDiskAccess), State::denied);
    // The default is still true here, so granted shows that the store is looked at first.
    makeReadableStore();
    EXPECT_EQ(reader().readState(Permission::fullDiskAccess), State::granted) << "the default never hides a grant";
    defaults->remove(PermissionReader::importWithoutFullDiskAccess);
    EXPECT_EQ(reader().readState(Permission::fullDiskAccess), State::granted);
}

TEST_F(PermissionReaderTest, MailAndMessagesFollowTheStoresThenTheDefault) {
    const struct {
        Access access;
        // nullopt stands for a key that is not stored at all, which must read the same as a stored
        // false.
        std::optional<bool> declined;
        State expected;
    } cases[] = {
        {Access::absent, std::nullopt, State::granted},  // neither store: nothing kept from us
        {Access::readable, true, State::granted},       {Access::blocked, std::nullopt, State::notAsked},
        {Access::blocked, false, State::notAsked},      {Access::blocked, true, State::denied},
    };
    for (const auto& c : cases) {
        mail = c.access;
        // The rows share one set of defaults, so a row without a value has to remove the key.
        // Otherwise the true from the second row would stay, and the third would read denied
        // instead of notAsked.
        if (c.declined)
            defaults->setBoolean(PermissionReader::mailReaderDeclined, *c.declined);
        else
            defaults->remove(PermissionReader::mailReaderDeclined);
        EXPECT_EQ(reader().readState(Permission::mailAndMessages), c.expected)
            << static_cast<int>(c.access) << " " << c.declined.value_or(false);
    }
}

TEST_F(PermissionReaderTest, MailStoresOfAnEmptyHomeReadGranted) {
    auto s = PermissionReader::Surroundings::system(defaults);
    // Only the mail source is replaced, by the stores of an empty folder, so the result does not
    // depend on the home of whoever runs the test. The lambda owns its copy of the stores.
    s.mailAccess = [stores = ZorurAzaMail::MailStores::inHome(folder.path())] { return stores.access(); };
    EXPECT_EQ(PermissionReader(s).readState(Permission::mailAndMessages), State::granted);
}

TEST_F(PermissionReaderTest, AutomationFollowsOsascript) {
    EXPECT_EQ(reader().readState(Permission::notesAutomation), std::nullopt) << "missing tells nothing";
    std::ofstream(folder / "osascript") << "#!/bin/sh\n";
    // The file is there but has no execute bit, which reads as denied; with 0755 below it reads as
    // granted.
    std::filesystem::permissions(folder / "osascript", std::filesystem::perms(0644));
    EXPECT_EQ(reader().readState(Permission::notesAutomation), State::denied);
    std::filesystem::permissions(folder / "osascript", std::filesystem::perms(0755));
    EXPECT_EQ(reader().readState(Permission::notesAutomation), State::granted);

    EXPECT_EQ(automationState(0), State::granted);
    // Only three codes carry an answer. The others give nullopt, even -1745, right next to one
    // that counts.
    EXPECT_EQ(automationState(-1744), State::notAsked);
    EXPECT_EQ(automationState(-1743), State::denied);
    for (int other : {-600, -1, 1, -1745})
        EXPECT_EQ(automationState(other), std::nullopt) << other;
}

TEST_F(PermissionReaderTest, MicrophoneIsGrantedOrDeniedNeverNotAsked) {
    EXPECT_EQ(reader().readState(Permission::microphone), State::granted);
    recordable = false;
    EXPECT_EQ(reader().readState(Permission::microphone), State::denied);
}

TEST_F(PermissionReaderTest, AsksOffTheMainThreadAndLogsTheAnswer) {
    Platform::ManualExecutor executor;
    TestSupport::LogCapture log;
    // One reader serves all four requests, so the changes to recordable and to osascript in
    // between show that it looks afresh each time.
    auto asking = reader();
    EXPECT_EQ(TestSupport::runToEnd(executor, asking.requestMicrophone()), State::granted);
    recordable = false;
    EXPECT_EQ(TestSupport::runToEnd(executor, asking.requestMicrophone()), State::denied);
    // osascript does not exist yet, so the request logs the code -600, which automationState turns
    // into nullopt.
    EXPECT_EQ(TestSupport::runToEnd(executor, asking.askNotesAutomation()), std::nullopt);
    std::ofstream(folder / "osascript") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "osascript", std::filesystem::perms(0755));
    EXPECT_EQ(TestSupport::runToEnd(executor, asking.askNotesAutomation()), State::granted);
    // The microphone's denied is logged as "refused", while automation logs the bare code and not
    // the state. The whole list is compared, so an extra line or another order fails too.
    const std::vector<std::string> expected{
        "permission: microphone asked, granted", "permission: microphone asked, refused",
        "permission: notesAutomation asked, answered -600", "permission: notesAutomation asked, answered 0"};
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace tavo_helper
