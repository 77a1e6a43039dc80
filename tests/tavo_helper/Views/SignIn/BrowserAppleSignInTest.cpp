#include "Platform/Process/RunProcess.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "Platform/UrlCallback/UrlCallbackService.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "tavo_helper/Views/SignIn/BrowserAppleSignIn.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/PrivateDesktop.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <httplib.h>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using SignIn = HelperModel::SignIn;

// The person's browser: it follows the authorize address to the server,
// which answers with a redirect to the callback address; the desktop then
// runs the desktop entry's command for that address, as it would.
struct Browser {
    int port;
    // Changes the callback address before the desktop sees it.
    std::function<std::string(std::string)> edit = [](std::string address) { return address; };

    std::string follow(const std::string& authorize) const {
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        if (!authorize.starts_with(origin)) throw std::runtime_error("not the stand-in server: " + authorize);
        httplib::Client client("127.0.0.1", port);
        auto answer = client.Get(authorize.substr(origin.size()));
        if (!answer || answer->status != 302) throw std::runtime_error("the authorize address did not redirect");
        return answer->get_header_value("Location");
    }
    bool open(const std::string& authorize) const {
        const auto callback = edit(follow(authorize));
        Platform::LaunchOptions options;
        auto command = Platform::CallbackDesktopEntry::command(
            Platform::CallbackDesktopEntry::text(Platform::CallbackDesktopEntry::forwarder()), callback);
        options.executable = command.at(0);
        options.arguments.assign(command.begin() + 1, command.end());
        return Platform::runProcess(options).status.succeeded();
    }
};

// A desktop of the test's own (data and configuration folders in a
// temporary home), where the stand-in browser is the default for web
// addresses: opening one there is what the helper's workspace does with the
// authorize address.
struct PrivateDesktop {
    TemporaryFolder home{"sign-in-desktop"};

    std::map<std::string, std::string> environment() const {
        return TestSupport::privateDesktopEnvironment(home.path());
    }
    // `command` in this desktop, on a display as a browser is (xdg-open
    // only asks the desktop's handlers there).
    Platform::ProcessResult run(const std::vector<std::string>& command) const {
        std::vector<std::string> line{"env", "DISPLAY=:0"};
        for (const auto& [name, value] : environment())
            line.push_back(name + "=" + value);
        line.insert(line.end(), command.begin(), command.end());
        return runTool(line);
    }
};

class BrowserSignInFixture : public ViewModelFixture {
protected:
    void SetUp() override {
        browser = std::make_shared<BrowserAppleSignIn>(workspace);
        makeModel(serverInfo(), browser);
        // The running copy makes itself the desktop's tavo-helper handler.
        callbacks = std::make_unique<Platform::UrlCallbackService>(
            executor, [this](std::string address) { browser->deliver(std::move(address)); },
            Platform::UrlCallbackService::Handler{desktop.environment(), Platform::CallbackDesktopEntry::forwarder()});
        // As the app hands it over: the handler's state, once registered.
        browser->followHandler(callbacks->handlerState);
        runUntil([&] { return browser->handler.get() != Platform::CallbackHandlerState::registering; });
        ASSERT_EQ(browser->handler.get(), Platform::CallbackHandlerState::registered);
        web.port = server().port();
        workspace->browser = [this](const std::string& address) { return web.open(address); };
    }
    void TearDown() override {
        callbacks.reset();
        ViewModelFixture::TearDown();
    }

    PrivateDesktop desktop;
    std::shared_ptr<BrowserAppleSignIn> browser;
    std::unique_ptr<Platform::UrlCallbackService> callbacks;
    Browser web{0};
};

TEST_F(BrowserSignInFixture, SignsInThroughTheDesktopsBrowserAndItsTavoHelperHandler) {
    // The stand-in browser follows the authorize address to the server and
    // opens the callback it is sent on to through the desktop's opener, which
    // finds the handler the running copy registered as it started.
    for (const std::string opener : {"xdg-open", "gio"}) {
        SCOPED_TRACE(opener);
        const auto installed = desktop.run({TAVO_STANDIN_BROWSER, "--install", opener});
        ASSERT_TRUE(installed.status.succeeded()) << installed.errors;
        workspace->browser = [this](const std::string& address) {
            const auto opened = desktop.run({"xdg-open", address});
            if (!opened.status.succeeded()) ADD_FAILURE() << opened.errors;
            return opened.status.succeeded();
        };
        const auto email = "apple-" + opener + "@example.com";
        server().control("authorize-as", {{"email", email}});
        runTask(model->signInWithApple());
        EXPECT_EQ(model->signIn.get(), SignIn::signedIn(email));
        EXPECT_EQ(model->problem.get(), std::nullopt);
        model->signOut();
        settle();
    }
}

TEST_F(BrowserSignInFixture, SignsInThroughTheBrowserWithTheCallbackOverTheBus) {
    server().control("authorize-as", {{"email", "apple-ana@example.com"}});
    runTask(model->signInWithApple());
    EXPECT_EQ(model->signIn.get(), SignIn::signedIn("apple-ana@example.com"));
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_FALSE(browser->running.get());

    const auto opened = workspace->openedSoFar();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(server().baseURL() +
                                      "auth/v1/authorize?provider=apple&redirect_to=tavo-helper%3A%2F%2Fauth-callback"
                                      "&code_challenge="))
        << opened[0];
    EXPECT_TRUE(opened[0].ends_with("&code_challenge_method=s256")) << opened[0];
}

TEST_F(BrowserSignInFixture, WhatTheCallbackCarriesDecidesTheOutcome) {
    struct Case {
        std::function<std::string(std::string)> edit;
        std::optional<std::string> failure;  // none: signed in
    };
    auto replaced = [](std::string query) {
        return [query](std::string address) { return address.substr(0, address.find('?')) + query; };
    };
    const Case cases[] = {
        {[](std::string a) { return a.substr(0, a.find('?')) + "?error=access_denied&" + a.substr(a.find('?') + 1); },
         "apple answered 0: access_denied"},
        // An error item without a value is passed over and the code is used.
        {[](std::string a) { return a.substr(0, a.find('?')) + "?error&" + a.substr(a.find('?') + 1); }, std::nullopt},
        {replaced(""), "apple answered 0: no code came back"},
        {replaced("?state=1"), "apple answered 0: no code came back"},
        {replaced("?error_description=refused%0Aforged%20line%1B%5B31m&error=x"),
         "apple answered 0: refused forged line [31m"},
        {replaced("?code=not-a-code"), "pkce answered 404: "},
    };
    for (const auto& [edit, failure] : cases) {
        web.edit = edit;
        // The model writes its failures to standard error.
        testing::internal::CaptureStderr();
        runTask(model->signInWithApple());
        const std::string errors = testing::internal::GetCapturedStderr();
        if (!failure) {
            EXPECT_EQ(model->signIn.get().state, SignIn::Case::signedIn);
            model->signOut();
            settle();
            continue;
        }
        EXPECT_EQ(model->signIn.get(), SignIn::signedOut()) << *failure;
        EXPECT_EQ(model->problem.get(), "sign in with Apple did not finish. try again.");
        const auto line = errors.find("sign-in: Apple: " + *failure);
        EXPECT_NE(line, std::string::npos) << errors;
        if (line != std::string::npos) {
            const auto end = errors.find('\n', line);
            for (auto at = line; at < end; ++at)
                EXPECT_FALSE(static_cast<unsigned char>(errors[at]) < 0x20 || errors[at] == 0x7f) << errors;
        }
        model->problem.set(std::nullopt);
    }
}

TEST_F(BrowserSignInFixture, ACallbackWhileNoSignInRunsIsIgnored) {
    LogCapture log;
    // The address reaches the running copy, which takes it and drops it.
    Browser stray = web;
    stray.edit = [](std::string) { return "tavo-helper://auth-callback?code=stray"; };
    EXPECT_TRUE(stray.open(*model->session->authorizeURL("apple", BrowserAppleSignIn::redirect, "challenge")));
    runUntil([&] { return log.contains("no sign-in runs; ignored"); });
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    EXPECT_EQ(model->problem.get(), std::nullopt);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("stray"), std::string::npos) << "no code logged";

    // A sign-in that starts afterwards is not ended by it.
    web.edit = [](std::string address) { return address; };
    runTask(model->signInWithApple());
    EXPECT_EQ(model->signIn.get().state, SignIn::Case::signedIn);
}

TEST_F(BrowserSignInFixture, CancellingOrReplacingAWaitingSignInEndsItAsClosed) {
    workspace->browser = [](const std::string&) { return true; };  // a browser that never answers
    auto first = Platform::spawn(executor, browser->run(model->session));
    ASSERT_TRUE(executor.runUntil([&] { return browser->running.get() && !workspace->openedSoFar().empty(); }));
    auto second = Platform::spawn(executor, browser->run(model->session));
    ASSERT_TRUE(executor.runUntil([&] { return first.isDone(); }));
    EXPECT_FALSE(first.result()) << "the older one ends as closed";
    EXPECT_TRUE(browser->running.get());
    browser->cancel();
    ASSERT_TRUE(executor.runUntil([&] { return second.isDone(); }));
    EXPECT_FALSE(second.result());
    EXPECT_FALSE(browser->running.get());

    // Closed through the model: nothing shown, still signed out.
    workspace->browser = [this](const std::string&) {
        executor.post([this] { browser->cancel(); });
        return true;
    };
    runTask(model->signInWithApple());
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
}

// Where the desktop cannot hand the answer back, a sign-in never sends the
// person to a browser it could not return from, and one that already waits
// ends instead of waiting for ever.
TEST_F(BrowserSignInFixture, WithoutAHandlerNoSignInWaitsForTheBrowser) {
    workspace->browser = [](const std::string&) { return true; };  // a browser that never answers
    auto waiting = Platform::spawn(executor, browser->run(model->session));
    ASSERT_TRUE(executor.runUntil([&] { return browser->running.get(); }));
    Platform::Observable<Platform::CallbackHandlerState> failed{Platform::CallbackHandlerState::registering};
    browser->followHandler(failed);
    failed.set(Platform::CallbackHandlerState::unavailable);
    ASSERT_TRUE(executor.runUntil([&] { return waiting.isDone(); }));
    EXPECT_FALSE(waiting.result());
    EXPECT_FALSE(browser->running.get());

    const auto opened = workspace->openedSoFar().size();
    runTask(model->signInWithApple());
    EXPECT_EQ(workspace->openedSoFar().size(), opened) << "no browser opened";
    EXPECT_EQ(model->problem.get(), "sign in with Apple did not finish. try again.");
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
}

TEST_F(BrowserSignInFixture, NoAuthorizeAddressOrNoBrowserIsARejection) {
    auto http = std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"not an address", "key"});
    auto nowhere = std::make_shared<ZorurAza::Session>(http, std::make_shared<ZorurAza::MemoryVault>());
    try {
        runToEnd(executor, browser->run(nowhere));
        ADD_FAILURE() << "no failure";
    } catch (const ZorurAza::AuthError& error) {
        EXPECT_STREQ(error.what(), "authorize answered 0: no authorize address");
    }
    workspace->browser = [](const std::string&) { return false; };
    try {
        runToEnd(executor, browser->run(model->session));
        ADD_FAILURE() << "no failure";
    } catch (const ZorurAza::AuthError& error) {
        EXPECT_STREQ(error.what(), "apple answered 0: the sign-in sheet could not open");
    }
    EXPECT_FALSE(browser->running.get());
}

}  // namespace
}  // namespace tavo_helper
