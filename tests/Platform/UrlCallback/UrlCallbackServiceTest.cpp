#include "Platform/Async/ManualExecutor.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "Platform/UrlCallback/UrlCallbackService.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/PrivateDesktop.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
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

TEST(UrlCallbackService, AtEveryStartItBecomesTheDesktopsHandlerOfTheScheme) {
    ManualExecutor executor;
    PrivateDesktop desktop;
    std::vector<std::string> delivered;
    auto deliver = [&](std::string address) { delivered.push_back(std::move(address)); };
    {
        UrlCallbackService service(executor, deliver, desktop.handler());
        EXPECT_EQ(desktop.run({"xdg-mime", "query", "default", CallbackDesktopEntry::mimeType}).output,
                  std::string(CallbackDesktopEntry::fileName) + "\n");

        // The desktop's own openers find the handler and reach this copy: gio
        // as GLib's desktops do, xdg-open as a browser on a display does.
        struct Opener {
            std::vector<std::string> command;
            std::map<std::string, std::string> more;
        };
        const Opener openers[] = {
            {{"gio", "open"}, {}},
            {{"xdg-open"}, {{"DISPLAY", ":0"}}},
        };
        for (const auto& [opener, more] : openers) {
            const std::string address = "tavo-helper://auth-callback?code=" + opener[0] + "&state=a%20b";
            auto command = opener;
            command.push_back(address);
            const auto opened = desktop.run(command, more);
            EXPECT_TRUE(opened.status.succeeded()) << opener[0] << ": " << opened.errors;
            EXPECT_TRUE(executor.runUntil([&] { return !delivered.empty() && delivered.back() == address; }))
                << opener[0] << " did not reach the running copy";
        }
    }

    // A copy started from elsewhere (the install moved) hands its own
    // forwarder to the desktop, replacing the entry the last one wrote.
    TestSupport::TemporaryFolder moved("callback-moved");
    const auto forwarder = moved / CallbackDesktopEntry::forwarderName;
    std::filesystem::copy_file(CallbackDesktopEntry::forwarder(), forwarder);
    UrlCallbackService service(executor, deliver, desktop.handler(forwarder));
    EXPECT_EQ(TestSupport::readFile(desktop.entry()), CallbackDesktopEntry::text(forwarder));
    EXPECT_TRUE(desktop.run({"gio", "open", "tavo-helper://auth-callback?code=moved"}).status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.back() == "tavo-helper://auth-callback?code=moved"; }));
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
    EXPECT_TRUE(log.contains("url callback: registering the tavo-helper handler: xdg-mime is not installed"));
    EXPECT_TRUE(forward("tavo-helper://auth-callback?code=1").status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.size() == 1; }));
}

}  // namespace
}  // namespace Platform
