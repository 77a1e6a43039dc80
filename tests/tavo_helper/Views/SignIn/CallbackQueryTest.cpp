/*
 * Checks the two helpers that deal with a sign-in callback address: one turns the address into
 * query items, the other makes text fit for a single log line. Addresses run through a table that
 * pairs an input with its items, or with nullopt where the address is refused.
 */
#include "tavo_helper/Views/SignIn/CallbackQuery.h"

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

TEST(CallbackQuery, ReadsItemsInOrderDecodedAndRefusesWhatDoesNotParse) {
    using Items = std::vector<QueryItem>;
    struct Case {
        std::string address;
        std::optional<Items> items;
    };
    // `error` without "=" has no value, while `error=` has an empty one. Both %2B and a raw + come
    // out as "+", and what follows # is dropped. A broken escape or a raw space refuses the whole
    // address.
    const Case cases[] = {
        {"tavo-helper://auth-callback", Items{}},
        {"tavo-helper://auth-callback?", Items{}},
        {"tavo-helper://auth-callback?code=abc", Items{{"code", "abc"}}},
        {"tavo-helper://auth-callback?error&code=x%2By+z#code=no", Items{{"error", std::nullopt}, {"code", "x+y+z"}}},
        {"tavo-helper://auth-callback?error_description=a%20b%3D&error=",
         Items{{"error_description", "a b="}, {"error", ""}}},
        {"tavo-helper://auth-callback?code=%zz", std::nullopt},
        {"tavo-helper://auth-callback?code=%4", std::nullopt},
        {"tavo-helper://auth-callback?code=a b", std::nullopt},
    };
    for (const auto& [address, items] : cases)
        EXPECT_EQ(callbackQueryItems(address), items) << address;
}

TEST(CallbackQuery, ControlCharactersLeaveNoMarkOnALogLine) {
    EXPECT_EQ(withoutControls("bad\nline\x1b[31m\r\t\x7f end"), "bad line [31m    end");
    // A character gives one space however many bytes it takes: c2 85 and e2 80 a8 become one space
    // apiece, while é stays.
    EXPECT_EQ(withoutControls("c1 \xc2\x85 sep \xe2\x80\xa8 ok é"), "c1   sep   ok é");
    EXPECT_EQ(withoutControls("broken \xff"), "broken \xef\xbf\xbd");
}

}  // namespace
}  // namespace tavo_helper
