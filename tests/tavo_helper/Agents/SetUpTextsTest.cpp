#include "tavo_helper/Agents/SetUpTexts.h"
#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using tavo_helper::setUpCommand;
using tavo_helper::setUpEntry;

// The words bash hands to `claude` when it runs `command`.
std::vector<std::string> wordsOf(const std::string& command) {
    // A function in place of the assistant's program prints each argument
    // it was given, each ended by a NUL.
    auto output = TestSupport::runToolOrThrow({"bash", "-c", "claude() { printf '%s\\0' \"$@\"; }\n" + command});
    std::vector<std::string> words;
    std::string::size_type start = 0;
    for (auto end = output.find('\0'); end != std::string::npos; end = output.find('\0', start)) {
        words.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

const std::vector<std::string> paths = {
    "/opt/tavo helper/bin/tavo-mcp",            // a space
    "/Users/amira/Work's/tavo/tavo-mcp",        // a single quote
    "/opt/say \"hi\"/tavo-mcp",                 // double quotes
    "/opt/back\\slash/\\\"/tavo-mcp",           // backslashes, one before a double quote
    "/opt/Zoë/ノート/tavo-mcp",                 // non-ASCII
    "/opt/$HOME/`id`/$(id)/*/!x/tavo-mcp",      // shell syntax
    "/opt/line\nbreak/\ttab\x01\x1f/tavo-mcp",  // control characters
};

const std::vector<std::string> secrets = {
    "tg_live.8fK2-q~Zx",  // plain characters
    "",
    "two words",
    "it's",
    "\"quoted\" \\ back",
    "$(id);`id`&|<>*?[a]{b,c}#!",
    "tg_$HOME",  // a dollar sign, the only character bash would read
    "tg_`id`",   // backticks, the only ones
    "~root",
    "~",
    "a=~:~/x",
    "line\nbreak\ttab\x01",
    "ünï",
};

TEST(SetUpTexts, BashGivesBackThePathAndTheSecretAsTheirOwnWords) {
    for (const auto& path : paths) {
        for (const auto& secret : secrets) {
            SCOPED_TRACE("path " + path + ", secret " + secret);
            const auto command = setUpCommand(secret, path);
            EXPECT_EQ(wordsOf(command), (std::vector<std::string>{"mcp", "add", "tavo", "-s", "user", "-e",
                                                                  "TAVO_GRANT=" + secret, "--", path}))
                << command;
        }
    }
}

TEST(SetUpTexts, TheEntryParsesInsideMcpServersAndGivesBackThePathAndTheSecret) {
    for (const auto& path : paths) {
        for (const auto& secret : secrets) {
            SCOPED_TRACE("path " + path + ", secret " + secret);
            const auto entry = setUpEntry(secret, path);
            const auto config = nlohmann::json::parse("{\"mcpServers\": {" + entry + "}}", nullptr, false);
            ASSERT_FALSE(config.is_discarded()) << entry;
            const auto& server = config["mcpServers"]["tavo"];
            EXPECT_EQ(server["command"], path);
            EXPECT_EQ(server["env"]["TAVO_GRANT"], secret);
            EXPECT_EQ(server.size(), 2u);
        }
    }
}

TEST(SetUpTexts, PlainValuesGiveTheExpectedTextsExactly) {
    const std::string path = "/Users/amira/Work's/tavo-mcp";
    EXPECT_EQ(setUpCommand("tg_1.a-b~c", path),
              "claude mcp add tavo -s user -e TAVO_GRANT=tg_1.a-b~c -- '/Users/amira/Work'\\''s/tavo-mcp'");
    // A secret with anything else is quoted as the path is.
    EXPECT_EQ(setUpCommand("it's ok", "/p"), "claude mcp add tavo -s user -e TAVO_GRANT='it'\\''s ok' -- '/p'");
    EXPECT_EQ(setUpEntry("tg_1", path),
              "\"tavo\": {\n"
              "  \"command\": \"/Users/amira/Work's/tavo-mcp\",\n"
              "  \"env\": { \"TAVO_GRANT\": \"tg_1\" }\n"
              "}");
    // A backslash is doubled before the double quote is escaped.
    EXPECT_EQ(setUpEntry("s", "/a\\\"b"),
              "\"tavo\": {\n  \"command\": \"/a\\\\\\\"b\",\n  \"env\": { \"TAVO_GRANT\": \"s\" }\n}");
}

TEST(SetUpTexts, TheServerLiesBesideTheExecutable) {
    EXPECT_EQ(tavo_helper::mcpServerPath(std::filesystem::path("/opt/tavo helper/bin/tavo-helper")),
              "/opt/tavo helper/bin/tavo-mcp");
    EXPECT_EQ(std::filesystem::path(tavo_helper::mcpServerPath()),
              std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tavo-mcp");
}

}  // namespace
