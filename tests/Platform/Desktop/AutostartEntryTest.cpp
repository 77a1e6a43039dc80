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

// Where the build found systemd's autostart generator.
const std::filesystem::path generator = TAVO_AUTOSTART_GENERATOR;

// The words of a unit's ExecStart= as systemd reads them: quoted words, C
// escapes, %% for %; the ":" prefix dropped.
std::vector<std::string> execStartWords(std::string line) {
    if (line.starts_with(":")) line.erase(0, 1);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            word += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
            inWord = true;
        } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// What systemd's autostart generator (how GNOME and Plasma sessions under
// systemd start autostart entries) makes of the entries in `autostart`: the
// command of the unit it writes, empty when it writes none.
std::vector<std::string> generatedCommand(const std::filesystem::path& autostart,
                                          const std::filesystem::path& scratch) {
    const auto units = scratch / "units";
    std::filesystem::create_directories(units);
    // Only the entry's own folder is read: the system's autostart folders
    // are hidden behind a missing one.
    const auto ran =
        TestSupport::runTool({"env", "XDG_CONFIG_HOME=" + autostart.parent_path().string(),
                              "XDG_CONFIG_DIRS=" + (scratch / "none").string(), generator.string(), units.string()});
    EXPECT_TRUE(ran.status.succeeded()) << ran.errors;
    for (const auto& file : std::filesystem::directory_iterator(units)) {
        if (!file.is_regular_file() || file.path().extension() != ".service") continue;
        std::istringstream lines(TestSupport::readFile(file.path()));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ExecStart=")) return execStartWords(line.substr(10));
    }
    ADD_FAILURE() << "the generator made no unit: " << ran.errors;
    return {};
}

// The desktop starts the entry as it would at login: gio launch reads it, and
// so does systemd's autostart generator. An install folder with a hostile
// name neither starts another program nor stops the helper from starting.
TEST(AutostartEntry, TheDesktopStartsTheHelperItselfWhateverItsFolderIsNamed) {
    ASSERT_TRUE(!generator.empty() && std::filesystem::exists(generator))
        << "the systemd package is missing (scripts/setup installs it)";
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
        "install\nExec=evil-program", "100%u done %%",     "a=b",
        "\"double\" 'single'",        "with  two spaces ", "$HOME `evil-program` $(evil-program)",
        "tab\there\rreturn",          "caf\xC3\xA9",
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

        // The generator looks the program up and writes its full path.
        auto generated = generatedCommand(place / "autostart", place);
        if (!generated.empty() && generated[0].ends_with("/sh")) generated[0] = "sh";
        EXPECT_EQ(generated, name.find('%') == std::string::npos ? direct : throughShell) << text;
    }
}

TEST(AutostartEntry, APathNoEntryCanHoldIsRefusedAndNothingIsWritten) {
    TestSupport::TemporaryFolder folder("autostart-refused");
    // systemd's autostart generator reads a backslash as the start of one
    // escape more than the format has: no quoting starts such a path there.
    for (const std::string name :
         {"bell\a", "escape\x1B[31m", "delete\x7F", "latin1 caf\xE9", "cut \xE2\x82", "back\\slash\\\\n"}) {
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

    // An entry an earlier version wrote for a path with a backslash: GLib's
    // desktops start it, systemd's generator does not, so it is not on.
    const auto helper = folder / "back\\slash" / "tavo-helper";
    writeRecorder(helper);
    Platform::AutostartLoginItem item(folder / "earlier" / "autostart", helper, "tavo-helper");
    std::filesystem::create_directories(item.entry().parent_path());
    const std::string text =
        "[Desktop Entry]\nType=Application\nExec=" + Platform::DesktopEntryExec::program(helper.string()) +
        " --at-login\n";
    std::ofstream(item.entry()) << text;
    ASSERT_EQ(Platform::DesktopEntryExec::command(text).front(), helper.string());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

}  // namespace
