/*
 * Checks login items, XDG folder lookup and the search for applications against real files in
 * temporary folders. The login item keeps its state on disk: registering writes a desktop entry,
 * and each status call reflects the entry and the program as they are at that moment. The folder
 * functions and the workspace take their environment as a map, so the tests can set the variables
 * without touching those of the process.
 */
#include "Platform/Desktop/AutostartLoginItem.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Desktop/XdgWorkspace.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Platform::LoginItemStatus;

// A file that cannot be opened gives an empty string, not an error, so a missing entry shows up in
// the caller as text that was not found.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AutostartLoginItem, RegistersAndUnregistersAnAutostartEntry) {
    TestSupport::TemporaryFolder folder("autostart-test");
    // The space in "bin dir" makes the quotes in the Exec line matter: without them the path would
    // split into two words.
    const auto program = folder / "bin dir" / "tavo-helper";
    std::filesystem::create_directories(program.parent_path());
    // The program must exist before the first status call, because a missing one is reported as
    // notFound instead of notRegistered.
    std::ofstream(program) << "#!/bin/sh\n";
    Platform::AutostartLoginItem item(folder / "autostart", program, "tavo-helper");

    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The autostart folder was not made here, so registering has to create it. The entry is named
    // after the item, with ".desktop" added.
    const auto entry = contents(folder / "autostart" / "tavo-helper.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + program.string() + "\" --at-login\n"), std::string::npos) << entry;
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    item.unregisterItem();  // nothing left to remove is not a failure

    // An entry the person turned off in the desktop's settings is not enabled.
    std::ofstream(folder / "autostart" / "tavo-helper.desktop") << "[Desktop Entry]\nHidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    // The hidden entry is still in place, so this shows that a missing program decides the status
    // before the entry does.
    std::filesystem::remove(program);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);

    // A folder that cannot be made fails the registration.
    std::ofstream(folder / "blocked") << "a file";
    Platform::AutostartLoginItem blocked(folder / "blocked" / "autostart", program, "tavo-helper");
    EXPECT_ANY_THROW(blocked.registerItem());
}

TEST(DesktopFolders, FollowTheXdgRules) {
    using Env = std::map<std::string, std::string>;
    EXPECT_EQ(Platform::supportFolder(Env{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}), "/d/Notes Helper");
    // A relative XDG_DATA_HOME is ignored as if it were unset, so the folder under HOME is used.
    EXPECT_EQ(Platform::supportFolder(Env{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}),
              "/h/.local/share/Notes Helper");
    EXPECT_EQ(Platform::supportFolder(Env{{"HOME", "/h"}}), "/h/.local/share/Notes Helper");
    EXPECT_EQ(Platform::AutostartLoginItem::defaultFolder(Env{{"XDG_CONFIG_HOME", "/c"}}), "/c/autostart");
    EXPECT_EQ(Platform::AutostartLoginItem::defaultFolder(Env{{"HOME", "/h"}}), "/h/.config/autostart");
    // With no XDG_DATA_HOME, the default under HOME comes first. The system folders follow in
    // their given order, and the relative "rel" is dropped: "/a:rel:/b" adds only "/a" and "/b".
    const auto dataFolders = Platform::XdgWorkspace::dataFolders(Env{{"HOME", "/h"}, {"XDG_DATA_DIRS", "/a:rel:/b"}});
    EXPECT_EQ(dataFolders, (std::vector<std::filesystem::path>{"/h/.local/share", "/a", "/b"}));
    EXPECT_FALSE(Platform::processEnvironment().empty());
}

TEST(XdgWorkspace, FindsApplicationsByTheirDesktopFile) {
    TestSupport::TemporaryFolder folder("workspace-test");
    std::filesystem::create_directories(folder / "home-data" / "applications");
    std::filesystem::create_directories(folder / "system" / "applications");
    std::ofstream(folder / "system" / "applications" / "com.quillmere.notes.desktop") << "[Desktop Entry]\n";
    Platform::XdgWorkspace workspace(
        {{"XDG_DATA_HOME", (folder / "home-data").string()}, {"XDG_DATA_DIRS", (folder / "system").string()}});
    // Only the system folder holds the entry so far, so the search has to go on past the empty
    // home folder.
    EXPECT_EQ(workspace.application("com.quillmere.notes"),
              folder / "system" / "applications" / "com.quillmere.notes.desktop");
    // The person's own copy comes first.
    std::ofstream(folder / "home-data" / "applications" / "com.quillmere.notes.desktop") << "[Desktop Entry]\n";
    EXPECT_EQ(workspace.application("com.quillmere.notes"),
              folder / "home-data" / "applications" / "com.quillmere.notes.desktop");
    for (const char* id : {"missing", "", "../system/applications/com.quillmere.notes", ".hidden"})
        EXPECT_EQ(workspace.application(id), std::nullopt) << id;
}

}  // namespace
