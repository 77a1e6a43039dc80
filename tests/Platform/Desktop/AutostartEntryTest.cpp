#include "Platform/Desktop/AutostartLoginItem.h"
#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/Process/RunProcess.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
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

// The words of a unit's ExecStart= as systemd reads them: the prefix
// characters dropped, words split at blanks outside quotes, C escapes read
// (an unknown one keeps its backslash, as systemd does after its warning),
// then "%%" as "%" and "$$" as "$". Any other specifier or variable fails the
// test: the helper's path must reach the program as it is.
std::vector<std::string> execStartWords(std::string line) {
    while (!line.empty() && std::string_view("@-:+!").find(line[0]) != std::string_view::npos)
        line.erase(0, 1);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            const std::string_view known = "abfnrtv\\\"'s";
            const std::string_view meant = "\a\b\f\n\r\t\v\\\"' ";
            if (const auto at = known.find(next); at != std::string_view::npos)
                word += meant[at];
            else
                word += std::string{'\\', next};
            inWord = true;
        } else if (quote ? c == quote : c == '"' || c == '\'') {
            quote = quote ? 0 : c;
            inWord = true;
        } else if (c == ' ' && !quote) {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    for (auto& each : words) {
        std::string read;
        for (std::size_t i = 0; i < each.size(); ++i) {
            const char c = each[i];
            if ((c == '%' || c == '$') && i + 1 < each.size() && each[i + 1] == c) {
                read += each[++i];
                continue;
            }
            if (c == '%' || (c == '$' && i + 1 < each.size() && (each[i + 1] == '{' || std::isalpha(each[i + 1]))))
                ADD_FAILURE() << "systemd expands " << each.substr(i, 2) << " in " << each;
            read += c;
        }
        each = read;
    }
    return words;
}

// What a session under systemd (how GNOME and Plasma start autostart
// entries there) makes of the entries in `autostart`: systemd's autostart
// generator writes a unit, systemd's own loader checks it with nothing to
// say, and the command of its ExecStart. Empty when any step fails.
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
        const auto text = TestSupport::readFile(file.path());
        // The user manager's own folders, in the scratch folder.
        const auto runtime = scratch / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const auto verified =
            TestSupport::runTool({"env", "HOME=" + scratch.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "XDG_CONFIG_HOME=" + (scratch / "config").string(), "systemd-analyze", "--user",
                                  "--man=no", "verify", file.path().string()});
        if (!verified.status.succeeded() || !verified.errors.empty()) {
            ADD_FAILURE() << "systemd will not load the unit:\n" << verified.errors << text;
            return {};
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ExecStart=")) return execStartWords(line.substr(10));
    }
    ADD_FAILURE() << "the generator made no unit: " << ran.errors;
    return {};
}

// The desktop starts the entry as it would at login: gio launch reads it, and
// so does systemd's autostart generator, whose unit systemd loads and whose
// command runs the helper itself. An install folder with a hostile name
// neither starts another program nor stops the helper from starting.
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
        "install\n[Desktop Entry]\nExec evil-program",
        "100%u done %%",
        "a=b",
        "\"double\" 'single'",
        "o'brien",
        "with  two spaces ",
        "tab\there\rreturn",
        "caf\xC3\xA9 \xE7\x94\xA8\xE6\x88\xB7",
        "semi;colon & pipe | (sub) #hash ~tilde !bang",
        "glob * ? [x]",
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
        const std::string started = helper.string() + "|--at-login|";
        EXPECT_EQ(awaitRecord(record), started) << text;

        // The command of the unit, run as systemd would run it.
        const auto generated = generatedCommand(place / "autostart", place);
        if (generated.empty()) continue;
        std::filesystem::remove(record);
        // systemd has looked the program up: the unit names it in full.
        ASSERT_TRUE(generated[0].starts_with("/")) << generated[0];
        const auto ran = Platform::runProcess({generated[0],
                                               {generated.begin() + 1, generated.end()},
                                               {{"PATH", searchPath}, {"TAVO_TEST_RECORD", record.string()}},
                                               folder.path()});
        EXPECT_TRUE(ran.status.succeeded()) << ran.errors << "\n" << text;
        EXPECT_EQ(TestSupport::readFile(record), started) << text;
    }
}

TEST(AutostartEntry, APathNoEntryCanHoldIsRefusedAndNothingIsWritten) {
    TestSupport::TemporaryFolder folder("autostart-refused");
    // What no entry can hold, and what systemd cannot start however the
    // entry writes it: a backslash (read as one escape more than the format
    // has), "$" and "`" (the backslash the format needs before them inside
    // quotes is kept), "=" where the path needs env (env takes it for a
    // variable).
    for (const std::string name :
         {"bell\a", "escape\x1B[31m", "delete\x7F", "latin1 caf\xE9", "cut \xE2\x82", "back\\slash\\\\n", "$HOME",
          "$(evil-program)", "`evil-program`", "o'brien=x", "50%=half", "install\nExec=evil-program"}) {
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

    // Entries earlier versions wrote that GLib's desktops start and systemd
    // does not: a path with a backslash; a program name systemd refuses (a
    // quote); "%" through sh, where systemd keeps the backslash before "$0".
    for (const std::string name : {"back\\slash", "o'brien", "100%"}) {
        SCOPED_TRACE(name);
        const auto place = folder / std::to_string(++count);
        const auto helper = place / name / "tavo-helper";
        writeRecorder(helper);
        Platform::AutostartLoginItem item(place / "autostart", helper, "tavo-helper");
        std::filesystem::create_directories(item.entry().parent_path());
        const std::string text =
            "[Desktop Entry]\nType=Application\nExec=" + Platform::DesktopEntryExec::program(helper.string()) +
            " --at-login\n";
        std::ofstream(item.entry()) << text;
        ASSERT_EQ(Platform::DesktopEntryExec::command(text).at(name == "100%" ? 3 : 0), helper.string());
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    }
}

}  // namespace
