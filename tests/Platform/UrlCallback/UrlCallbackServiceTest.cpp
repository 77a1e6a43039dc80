#include "Platform/Async/ManualExecutor.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "Platform/UrlCallback/UrlCallbackService.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/PrivateDesktop.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
namespace {

// The forwarding program, run as the desktop runs it for `address`.
ProcessResult forward(const std::string& address) {
    return TestSupport::runTool(
        CallbackDesktopEntry::command(CallbackDesktopEntry::text(CallbackDesktopEntry::forwarder()), address));
}

// A desktop of the test's own: its data and configuration folders in a
// temporary home, where the desktop's own tools look for handlers.
struct PrivateDesktop {
    TestSupport::TemporaryFolder home{"callback-desktop"};

    std::map<std::string, std::string> environment() const {
        return TestSupport::privateDesktopEnvironment(home.path());
    }
    UrlCallbackService::Handler handler(std::filesystem::path forwarder = CallbackDesktopEntry::forwarder()) const {
        return {environment(), std::move(forwarder)};
    }
    // `command` run by env(1) in this desktop's environment, plus `more`.
    ProcessResult run(std::vector<std::string> command, std::map<std::string, std::string> more = {}) const {
        std::vector<std::string> line{"env"};
        auto variables = environment();
        variables.merge(more);
        for (const auto& [name, value] : variables)
            line.push_back(name + "=" + value);
        line.insert(line.end(), command.begin(), command.end());
        return TestSupport::runTool(line);
    }
    std::filesystem::path entry() const { return home / "data" / "applications" / CallbackDesktopEntry::fileName; }
};

TEST(UrlCallbackService, HandsEachTavoHelperAddressToTheMainThreadAndRefusesOthers) {
    ManualExecutor executor;
    std::vector<std::string> delivered;
    UrlCallbackService service(
        executor, [&](std::string address) { delivered.push_back(std::move(address)); }, std::nullopt);
    // Without a handler the desktop hands nothing here but what is sent.
    EXPECT_EQ(service.handlerState.get(), CallbackHandlerState::unavailable);

    // Every byte arrives as sent, quotes and spaces and percent signs too.
    const std::string address = "tavo-helper://auth-callback?code=a%20b&state='x\" $HOME`";
    auto result = forward(address);
    EXPECT_TRUE(result.status.succeeded()) << result.errors;
    EXPECT_TRUE(delivered.empty()) << "delivered on the executor's turn, not the bus thread";
    ASSERT_TRUE(executor.runUntil([&] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{address});

    struct Refused {
        std::string address;
    };
    const Refused refused[] = {{"https://example.com/?code=1"},
                               {"tavo-helperx://auth-callback?code=1"},
                               {"tavo-helper://auth-callback?code=" + std::string(8200, 'a')}};
    for (const auto& [wrong] : refused) {
        auto answer = forward(wrong);
        EXPECT_EQ(answer.status.code, 1) << wrong.substr(0, 40) << answer.errors;
    }
    executor.runReady();
    EXPECT_EQ(delivered.size(), 1u);
    // The scheme is read without regard to case, as the desktop does.
    EXPECT_TRUE(UrlCallbackService::acceptable("TAVO-Helper://auth-callback"));
}

TEST(UrlCallbackService, OneCopyHoldsTheNameAndWithoutOneTheForwarderSaysSo) {
    ManualExecutor executor;
    {
        UrlCallbackService first(
            executor, [](std::string) {}, std::nullopt);
        EXPECT_THROW(UrlCallbackService(
                         executor, [](std::string) {}, std::nullopt),
                     UrlCallbackError);
    }
    // The name went with the first; an address now finds nobody.
    auto answer = forward("tavo-helper://auth-callback?code=1");
    EXPECT_EQ(answer.status.code, 1);
    EXPECT_NE(answer.errors.find("tavo helper is not running"), std::string::npos) << answer.errors;

    // And a new copy can hold it again.
    std::vector<std::string> delivered;
    UrlCallbackService again(
        executor, [&](std::string address) { delivered.push_back(address); }, std::nullopt);
    EXPECT_TRUE(forward("tavo-helper://x").status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.size() == 1; }));
}

TEST(UrlCallbackService, AnAddressNotYetDeliveredWhenTheServiceGoesIsDropped) {
    ManualExecutor executor;
    int delivered = 0;
    {
        UrlCallbackService service(
            executor, [&](std::string) { ++delivered; }, std::nullopt);
        EXPECT_TRUE(forward("tavo-helper://auth-callback?code=1").status.succeeded());
    }
    executor.runReady();
    EXPECT_EQ(delivered, 0);
}

// Waits for the registration to end and gives how it went.
CallbackHandlerState registered(ManualExecutor& executor, UrlCallbackService& service) {
    EXPECT_TRUE(executor.runUntil([&] { return service.handlerState.get() != CallbackHandlerState::registering; }));
    return service.handlerState.get();
}

// Opens `address` with each of the desktop's openers and checks that it
// reached the running copy: gio as GLib's desktops do (and xdg-open on
// GNOME), xdg-open's own road where no desktop is detected (LXQt, sway, i3,
// and the browsers that hand a scheme to xdg-open there).
void openWithEachOpener(const PrivateDesktop& desktop, ManualExecutor& executor,
                        const std::vector<std::string>& delivered, const std::string& address) {
    struct Opener {
        std::vector<std::string> command;
        std::map<std::string, std::string> more;
    };
    const Opener openers[] = {
        {{"gio", "open"}, {}},
        {{"xdg-open"}, {{"DISPLAY", ":0"}}},
    };
    for (const auto& [opener, more] : openers) {
        const std::string sent = address + "&by=" + opener[0];
        auto command = opener;
        command.push_back(sent);
        const auto opened = desktop.run(command, more);
        EXPECT_TRUE(opened.status.succeeded()) << opener[0] << ": " << opened.errors;
        EXPECT_TRUE(executor.runUntil([&] { return !delivered.empty() && delivered.back() == sent; }))
            << opener[0] << " did not reach the running copy";
    }
}

TEST(UrlCallbackService, AtEveryStartItBecomesTheDesktopsHandlerOfTheScheme) {
    ManualExecutor executor;
    PrivateDesktop desktop;
    std::vector<std::string> delivered;
    auto deliver = [&](std::string address) { delivered.push_back(std::move(address)); };
    {
        UrlCallbackService service(executor, deliver, desktop.handler());
        EXPECT_EQ(registered(executor, service), CallbackHandlerState::registered);
        EXPECT_EQ(desktop.run({"xdg-mime", "query", "default", CallbackDesktopEntry::mimeType}).output,
                  std::string(CallbackDesktopEntry::fileName) + "\n");
        openWithEachOpener(desktop, executor, delivered, "tavo-helper://auth-callback?state=a%20b");
    }

    // A copy started from elsewhere (the install moved) hands its own
    // forwarder to the desktop, replacing the entry the last one wrote.
    TestSupport::TemporaryFolder moved("callback-moved");
    const auto forwarder = moved / CallbackDesktopEntry::forwarderName;
    std::filesystem::copy_file(CallbackDesktopEntry::forwarder(), forwarder);
    UrlCallbackService service(executor, deliver, desktop.handler(forwarder));
    EXPECT_EQ(registered(executor, service), CallbackHandlerState::registered);
    EXPECT_EQ(TestSupport::readFile(desktop.entry()), CallbackDesktopEntry::text(forwarder));
    EXPECT_TRUE(desktop.run({"gio", "open", "tavo-helper://auth-callback?code=moved"}).status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.back() == "tavo-helper://auth-callback?code=moved"; }));
}

// Wherever the helper is installed, both openers start its forwarder and the
// address reaches the running copy: from its own folder where the Exec line
// can name it, else through the link in the person's data folder.
TEST(UrlCallbackService, TheDesktopsOpenersReachTheRunningCopyWhateverItsInstallFolderIsNamed) {
    ManualExecutor executor;
    PrivateDesktop desktop;
    TestSupport::TemporaryFolder installs("callback-installs");
    std::vector<std::string> delivered;
    const std::string names[] = {
        "plain",
        "with  two spaces ",
        "100%u done %%",
        "\"double\" 'single'",
        "o'brien",
        "jos\xC3\xA9 \xE7\x94\xA8\xE6\x88\xB7",
        "$HOME `evil-program` $(evil-program)",
        "install\nExec=evil-program",
        "tab\there\rreturn",
        "a=b",
        "back\\slash\\\\n",
        "glob * ? [x]",
        "semi;colon & pipe | (sub) #hash ~tilde !bang",
    };
    int count = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto folder = installs / std::to_string(++count) / name;
        std::filesystem::create_directories(folder);
        const auto forwarder = folder / CallbackDesktopEntry::forwarderName;
        std::filesystem::copy_file(CallbackDesktopEntry::forwarder(), forwarder);
        UrlCallbackService service(
            executor, [&](std::string address) { delivered.push_back(std::move(address)); },
            desktop.handler(forwarder));
        EXPECT_EQ(registered(executor, service), CallbackHandlerState::registered);
        openWithEachOpener(desktop, executor, delivered,
                           "tavo-helper://auth-callback?code=" + std::to_string(count) + "&state='x\" $HOME`");
    }
}

TEST(UrlCallbackService, AHandlerThatCannotBeRegisteredIsLoggedAndTheServiceStillServes) {
    ManualExecutor executor;
    PrivateDesktop desktop;
    TestSupport::LogCapture log;
    auto handler = desktop.handler();
    handler.environment["PATH"] = (desktop.home / "no-tools").string();
    std::vector<std::string> delivered;
    UrlCallbackService service(
        executor, [&](std::string address) { delivered.push_back(std::move(address)); }, handler);
    EXPECT_EQ(registered(executor, service), CallbackHandlerState::unavailable);
    EXPECT_TRUE(log.contains("url callback: registering the tavo-helper handler: xdg-mime is not installed"));
    EXPECT_TRUE(forward("tavo-helper://auth-callback?code=1").status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.size() == 1; }));
}

// An xdg-mime that hangs (here: a program it started, which holds its output
// open) neither holds the start nor the service's end: the service serves
// while it runs, and once its time is up it is ended with all it started and
// the handler reads unavailable.
TEST(UrlCallbackService, AnXdgMimeThatHangsHoldsNeitherTheStartNorTheEnd) {
    ManualExecutor executor;
    PrivateDesktop desktop;
    TestSupport::LogCapture log;
    const auto tools = desktop.home / "hanging-tools";
    const auto started = desktop.home / "xdg-mime-started";
    const auto never = desktop.home / "never-written";
    std::filesystem::create_directories(tools);
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    TestSupport::writeFile(tools / "xdg-mime", "#!/bin/sh\necho $$ > \"" + started.string() + ".new\"\nmv \"" +
                                                   started.string() + ".new\" \"" + started.string() + "\"\ncat \"" +
                                                   never.string() + "\"\n");
    std::filesystem::permissions(tools / "xdg-mime", std::filesystem::perms::owner_all);
    auto handler = desktop.handler();
    handler.environment["PATH"] = tools.string() + ":" + handler.environment["PATH"];
    handler.limit = std::chrono::seconds(3);

    std::vector<std::string> delivered;
    {
        UrlCallbackService service(
            executor, [&](std::string address) { delivered.push_back(std::move(address)); }, handler);
        // Made while xdg-mime still runs.
        std::string pid;
        while ((pid = TestSupport::readFile(started)).empty() &&
               service.handlerState.get() == CallbackHandlerState::registering) {
            executor.runReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(pid.empty()) << "xdg-mime did not start";
        EXPECT_EQ(::kill(std::stoi(pid), 0), 0) << "the start waited for xdg-mime";
        EXPECT_EQ(service.handlerState.get(), CallbackHandlerState::registering);
        EXPECT_TRUE(forward("tavo-helper://auth-callback?code=1").status.succeeded());
        EXPECT_TRUE(executor.runUntil([&] { return delivered.size() == 1; }));

        EXPECT_EQ(registered(executor, service), CallbackHandlerState::unavailable);
        EXPECT_TRUE(
            log.contains("url callback: registering the tavo-helper handler: xdg-mime did not answer within 3 "
                         "seconds"));
    }
}

}  // namespace
}  // namespace Platform
