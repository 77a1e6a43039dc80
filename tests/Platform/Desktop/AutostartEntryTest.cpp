#include "Platform/Desktop/AutostartLoginItem.h"
#include "Platform/Desktop/DesktopEntryExec.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Platform::LoginItemStatus;
using namespace std::chrono_literals;

// A program that appends its own path and its arguments, each followed by
// "|", to the file named by $TAVO_TEST_RECORD.
void writeRecorder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >> \"$TAVO_TEST_RECORD\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// What the recorder wrote once a launch has run it; empty when nothing ran
// within the limit.
std::string awaitRecord(const std::filesystem::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = TestSupport::readFile(record);
        if (!text.empty() && text.ends_with("|")) return text;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// The desktop starts the entry as it would at login: gio launch reads it.
// An install folder with a hostile name neither starts another program nor
// stops the helper from starting.
TEST(AutostartEntry, TheDesktopStartsTheHelperItselfWhateverItsFolderIsNamed) {
    TestSupport::TemporaryFolder folder("autostart-gio");
    const auto tools = folder / "bin";
    // Run instead of the helper when a folder name's second Exec line wins
    // (a relative program is looked for in the working folder) or when a
    // name is read as a command.
    writeRecorder(folder / "evil-program" / "tavo-helper");
    writeRecorder(tools / "evil-program");
    const char* path = std::getenv("PATH");
    const std::string searchPath = tools.string() + ":" + (path ? path : "");

    const std::string names[] = {
        "install\nExec=evil-program",
        "100%u done %%",
        "back\\slash\\\\n",
        "a=b",
        "\"double\" 'single'",
        "with  two spaces ",
        "$HOME `evil-program` $(evil-program)",
        "tab\there\rreturn",
        "caf\xC3\xA9",
    };
    int count = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto place = folder / std::to_string(++count);
        const auto helper = place / name / "tavo-helper";
        writeRecorder(helper);
        Platform::AutostartLoginItem item(place / "autostart", helper, "tavo-helper");
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        const auto entry = place / "autostart" / "tavo-helper.desktop";
        const auto text = TestSupport::readFile(entry);
        const auto record = place / "record";
        const auto launched =
            TestSupport::runTool({"env", "-C", folder.path().string(), "PATH=" + searchPath,
                                  "TAVO_TEST_RECORD=" + record.string(), "gio", "launch", entry.string()});
        EXPECT_TRUE(launched.status.succeeded()) << launched.errors << "\n" << text;
        EXPECT_EQ(awaitRecord(record), helper.string() + "|--at-login|") << text;
        const std::vector<std::string> direct{helper.string(), Platform::AutostartLoginItem::loginArgument};
        const std::vector<std::string> throughShell{"sh", "-c", Platform::DesktopEntryExec::throughShell,
                                                    helper.string(), Platform::AutostartLoginItem::loginArgument};
        EXPECT_EQ(Platform::DesktopEntryExec::command(text),
                  name.find('%') == std::string::npos ? direct : throughShell);
    }
}

TEST(AutostartEntry, APathNoEntryCanHoldIsRefusedAndNothingIsWritten) {
    TestSupport::TemporaryFolder folder("autostart-refused");
    for (const std::string name : {"bell\a", "escape\x1B[31m", "delete\x7F", "latin1 caf\xE9", "cut \xE2\x82"}) {
        SCOPED_TRACE(name);
        const auto helper = folder / name / "tavo-helper";
        writeRecorder(helper);
        Platform::AutostartLoginItem item(folder / "autostart", helper, "tavo-helper");
        EXPECT_THROW(item.registerItem(), Platform::UnwritableExecArgument);
        EXPECT_FALSE(std::filesystem::exists(item.entry()));
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    }
}

TEST(AutostartEntry, AnEntryOnlyReadsOnWhenItStartsThisHelper) {
    TestSupport::TemporaryFolder folder("autostart-status");
    struct Case {
        const char* name;
        std::string folderName;
        std::string exec;  // "@" stands for the helper's path, unquoted
        LoginItemStatus status;
    };
    const Case cases[] = {
        // Entries written by earlier versions keep working.
        {"earlier form", "plain", "env TAVO_HELPER_AT_LOGIN=1 @", LoginItemStatus::enabled},
        {"earlier form, quoted", "two words", "env TAVO_HELPER_AT_LOGIN=1 \"@\"", LoginItemStatus::enabled},
        // env reads the path as a variable and starts nothing.
        {"earlier form, path with =", "a=b", "env TAVO_HELPER_AT_LOGIN=1 @", LoginItemStatus::notRegistered},
        {"another program", "plain", "@-other --at-login", LoginItemStatus::notRegistered},
        {"open quote", "plain", "\"@ --at-login", LoginItemStatus::notRegistered},
        {"no Exec line", "plain", "", LoginItemStatus::notRegistered},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = folder / std::to_string(++count);
        const auto helper = place / c.folderName / "tavo-helper";
        writeRecorder(helper);
        Platform::AutostartLoginItem item(place / "autostart", helper, "tavo-helper");
        std::string exec = c.exec;
        if (const auto at = exec.find('@'); at != std::string::npos) exec.replace(at, 1, helper.string());
        std::filesystem::create_directories(place / "autostart");
        std::ofstream(item.entry()) << "[Desktop Entry]\nType=Application\n"
                                    << (exec.empty() ? "" : "Exec=" + exec + "\n");
        EXPECT_EQ(item.status(), c.status);
    }
}

}  // namespace
