#include "Platform/Async/ManualExecutor.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "Platform/UrlCallback/UrlCallbackService.h"
#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Platform {
namespace {

// The forwarding program, run as the desktop runs it for `address`.
ProcessResult forward(const std::string& address) {
    return TestSupport::runTool(
        CallbackDesktopEntry::command(CallbackDesktopEntry::text(CallbackDesktopEntry::forwarder()), address));
}

TEST(UrlCallbackService, HandsEachTavoHelperAddressToTheMainThreadAndRefusesOthers) {
    ManualExecutor executor;
    std::vector<std::string> delivered;
    UrlCallbackService service(executor, [&](std::string address) { delivered.push_back(std::move(address)); });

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
        UrlCallbackService first(executor, [](std::string) {});
        EXPECT_THROW(UrlCallbackService(executor, [](std::string) {}), UrlCallbackError);
    }
    // The name went with the first; an address now finds nobody.
    auto answer = forward("tavo-helper://auth-callback?code=1");
    EXPECT_EQ(answer.status.code, 1);
    EXPECT_NE(answer.errors.find("tavo helper is not running"), std::string::npos) << answer.errors;

    // And a new copy can hold it again.
    std::vector<std::string> delivered;
    UrlCallbackService again(executor, [&](std::string address) { delivered.push_back(address); });
    EXPECT_TRUE(forward("tavo-helper://x").status.succeeded());
    EXPECT_TRUE(executor.runUntil([&] { return delivered.size() == 1; }));
}

TEST(UrlCallbackService, AnAddressNotYetDeliveredWhenTheServiceGoesIsDropped) {
    ManualExecutor executor;
    int delivered = 0;
    {
        UrlCallbackService service(executor, [&](std::string) { ++delivered; });
        EXPECT_TRUE(forward("tavo-helper://auth-callback?code=1").status.succeeded());
    }
    executor.runReady();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace Platform
