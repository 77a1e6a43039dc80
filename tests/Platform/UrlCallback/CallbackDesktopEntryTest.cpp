#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/PrivateDesktop.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Platform {
namespace {

TEST(CallbackDesktopEntry, TheExecLineRunsTheForwarderWithTheAddressOrIsRefused) {
    const std::string address = "tavo-helper://auth-callback?x=%41&y=$(id) 'z'";
    // Written bare, what the shell reads specially behind a backslash.
    for (const std::string forwarder :
         {"/opt/tavo/tavo-helper-open-url", "/home/o'brien/\"q\"/$HOME/`x`/a;b&c|d(e)#f~g!h{i}<j>^/open",
          "/home/jos\xC3\xA9/\xE7\x94\xA8\xE6\x88\xB7/a=b,c@d:e+f/open"}) {
        SCOPED_TRACE(forwarder);
        const auto entry = CallbackDesktopEntry::text(forwarder);
        EXPECT_NE(entry.find("MimeType=x-scheme-handler/tavo-helper;\n"), std::string::npos);
        EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
        EXPECT_EQ(CallbackDesktopEntry::command(entry, address), (std::vector<std::string>{forwarder, address}))
            << entry;
    }
    // What xdg-open's reader splits or expands, or GLib reads as a field code.
    for (const std::string forwarder : {"/home/a b/open", "/opt/100%/open", "/opt/back\\slash/open", "/opt/glob*/open",
                                        "/opt/new\nline/open", "/opt/tab\t/open", "/opt/[x]/open"}) {
        SCOPED_TRACE(forwarder);
        EXPECT_THROW(CallbackDesktopEntry::text(forwarder), UnwritableExecArgument);
    }
}

// A desktop of the test's own, with its environment.
struct Desktop {
    TestSupport::TemporaryFolder home{"callback-entry"};
    std::map<std::string, std::string> environment = TestSupport::privateDesktopEnvironment(home.path());

    std::string xdgMime(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"env"};
        for (const auto& [name, value] : environment)
            command.push_back(name + "=" + value);
        command.push_back("xdg-mime");
        command.insert(command.end(), arguments.begin(), arguments.end());
        return TestSupport::runToolOrThrow(command);
    }
};

TEST(CallbackDesktopEntry, InstallMakesTheEntryTheSchemesDefaultAndLeavesItSoAtTheNextStart) {
    Desktop desktop;
    const auto forwarder = CallbackDesktopEntry::forwarder();
    const auto entry = CallbackDesktopEntry::install(desktop.environment, forwarder);
    EXPECT_EQ(entry, desktop.home / "data" / "applications" / CallbackDesktopEntry::fileName);
    EXPECT_EQ(TestSupport::readFile(entry), CallbackDesktopEntry::text(forwarder));
    EXPECT_EQ(desktop.xdgMime({"query", "default", CallbackDesktopEntry::mimeType}),
              std::string(CallbackDesktopEntry::fileName) + "\n");

    // Another program took the scheme: the next start takes it back.
    desktop.xdgMime({"default", "other.desktop", CallbackDesktopEntry::mimeType});
    CallbackDesktopEntry::install(desktop.environment, forwarder);
    EXPECT_EQ(desktop.xdgMime({"query", "default", CallbackDesktopEntry::mimeType}),
              std::string(CallbackDesktopEntry::fileName) + "\n");

    // The person keeps mimeapps.list among their dotfiles, linked: a start
    // that finds the handler already the default leaves the link a link.
    const auto list = desktop.home / "config" / "mimeapps.list";
    const auto dotfiles = desktop.home / "dotfiles" / "mimeapps.list";
    std::filesystem::create_directories(dotfiles.parent_path());
    std::filesystem::rename(list, dotfiles);
    std::filesystem::create_symlink(dotfiles, list);
    CallbackDesktopEntry::install(desktop.environment, forwarder);
    EXPECT_TRUE(std::filesystem::is_symlink(list));
    EXPECT_EQ(desktop.xdgMime({"query", "default", CallbackDesktopEntry::mimeType}),
              std::string(CallbackDesktopEntry::fileName) + "\n");
}

TEST(CallbackDesktopEntry, AForwarderThatCannotBeWrittenBareIsStartedThroughALink) {
    Desktop desktop;
    TestSupport::TemporaryFolder install("callback install 100%");
    const auto forwarder = install / CallbackDesktopEntry::forwarderName;
    std::filesystem::copy_file(CallbackDesktopEntry::forwarder(), forwarder);
    const auto entry = CallbackDesktopEntry::install(desktop.environment, forwarder);
    const auto link = CallbackDesktopEntry::forwarderLink(desktop.environment);
    EXPECT_EQ(link, desktop.home / "data" / "tavo-helper" / CallbackDesktopEntry::forwarderName);
    EXPECT_EQ(std::filesystem::read_symlink(link), forwarder);
    EXPECT_EQ(TestSupport::readFile(entry), CallbackDesktopEntry::text(link));

    // Neither the forwarder's folder nor the person's data folder can be
    // written bare: the handler cannot be made, and nothing is written.
    Desktop spaced;
    spaced.environment["XDG_DATA_HOME"] = (spaced.home / "my data").string();
    EXPECT_THROW(CallbackDesktopEntry::install(spaced.environment, forwarder),
                 CallbackDesktopEntry::HandlerUnavailable);
    EXPECT_FALSE(std::filesystem::exists(spaced.home / "my data"));

    // A forwarder that is not there, or cannot run: nothing is written.
    Desktop missing;
    const auto gone = install / "gone" / CallbackDesktopEntry::forwarderName;
    EXPECT_THROW(CallbackDesktopEntry::install(missing.environment, gone), CallbackDesktopEntry::HandlerUnavailable);
    std::filesystem::permissions(forwarder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_THROW(CallbackDesktopEntry::install(missing.environment, forwarder),
                 CallbackDesktopEntry::HandlerUnavailable);
    EXPECT_FALSE(std::filesystem::exists(missing.home / "data"));
}

}  // namespace
}  // namespace Platform
