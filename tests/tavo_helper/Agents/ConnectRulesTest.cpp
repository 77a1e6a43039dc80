/*
 * Checks the rules for connecting an assistant: which name and scopes are enough, which scopes are
 * offered at first, and how an installed Orvel is found. The name and scope rules are plain
 * functions, while the search for Orvel runs against a fake desktop that records what it was
 * asked.
 */
#include "tavo_helper/Agents/Connect.h"
#include "tavo_helper/Agents/OrvelOffer.h"

#include <gtest/gtest.h>

#include <map>

namespace tavo_helper {
namespace {

using enum AgentScope;

TEST(ConnectRules, ANameBeyondWhiteSpaceAndAScope) {
    struct Case {
        std::string name;
        std::set<AgentScope> scopes;
        bool can;
    } cases[] = {
        {"work", {read}, true}, {"  work \n", {organize}, true},
        {"", {read}, false},    {" \n\t\u3000", {read, search}, false},  // ideographic space is white space too
        {"work", {}, false},
    };
    // Both conditions must hold: a name that is not blank once trimmed, and at least one scope.
    for (const auto& c : cases)
        EXPECT_EQ(canConnect(c.name, c.scopes), c.can) << c.name;
    EXPECT_EQ(connectName("  Claude Code\n"), "Claude Code");
    EXPECT_EQ(connectScopes, (std::set<AgentScope>{read, search}));
    EXPECT_EQ(orvelScopes, (std::set<AgentScope>{read, search, write, organize}));
}

// Finds just the identifiers put in installed, and keeps each question in asked so that a test can
// check the order of the search.
struct Desktop : Platform::Workspace {
    bool open(const std::string&) override { return false; }
    std::optional<std::filesystem::path> application(const std::string& id) override {
        asked.push_back(id);
        if (installed.contains(id)) return std::filesystem::path(id + ".desktop");
        return std::nullopt;
    }
    bool openApplication(const std::filesystem::path&) override { return false; }
    void launchNewCopy() override {}
    std::set<std::string> installed;
    std::vector<std::string> asked;
};

TEST(OrvelOffer, InstalledUnderEitherIdentifier) {
    Desktop none;
    EXPECT_FALSE(orvelInstalled(none));
    // With nothing installed both identifiers are tried, the release one first. A find ends the
    // search, so the release case below asks once.
    EXPECT_EQ(none.asked, (std::vector<std::string>{"com.quillmere.orvel", "com.quillmere.orvel.debug"}));
    Desktop debug;
    debug.installed = {"com.quillmere.orvel.debug"};
    EXPECT_TRUE(orvelInstalled(debug));
    Desktop release;
    release.installed = {"com.quillmere.orvel"};
    EXPECT_TRUE(orvelInstalled(release));
    EXPECT_EQ(release.asked.size(), 1u) << "the release identifier first";
}

}  // namespace
}  // namespace tavo_helper
