#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Platform {
namespace {

TEST(CallbackDesktopEntry, TheExecLineRunsTheForwarderWithTheAddressWhateverEitherHolds) {
    struct Case {
        std::string forwarder;
        std::string address;
    };
    const Case cases[] = {
        {"/opt/tavo/tavo-helper-open-url", "tavo-helper://auth-callback?code=abc"},
        {"/home/a b/100% \"real\"/$HOME/`x`/back\\slash/new\nline/open", "tavo-helper://auth-callback?x=%41&y=$(id)"},
    };
    for (const auto& [forwarder, address] : cases) {
        const auto entry = CallbackDesktopEntry::text(forwarder);
        EXPECT_NE(entry.find("MimeType=x-scheme-handler/tavo-helper;\n"), std::string::npos);
        EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
        // A path holding "%" starts through sh, which runs it as its $0.
        const std::vector<std::string> expected =
            forwarder.find('%') == std::string::npos
                ? std::vector<std::string>{forwarder, address}
                : std::vector<std::string>{"sh", "-c", DesktopEntryExec::throughShell, forwarder, address};
        EXPECT_EQ(CallbackDesktopEntry::command(entry, address), expected) << entry;
    }
}

TEST(CallbackDesktopEntry, InstallMakesTheEntryTheSchemesDefaultHandler) {
    TestSupport::TemporaryFolder home("callback-entry");
    const std::map<std::string, std::string> environment{
        {"HOME", home.path().string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : ""},  // where the test finds its tools
    };
    const auto entry = CallbackDesktopEntry::install(environment, CallbackDesktopEntry::forwarder());
    EXPECT_EQ(entry, home / "data" / "applications" / CallbackDesktopEntry::fileName);
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), CallbackDesktopEntry::text(CallbackDesktopEntry::forwarder()));

    std::vector<std::string> query{"env"};
    for (const auto& [name, value] : environment)
        query.push_back(name + "=" + value);
    query.insert(query.end(), {"xdg-mime", "query", "default", CallbackDesktopEntry::mimeType});
    EXPECT_EQ(TestSupport::runToolOrThrow(query), std::string(CallbackDesktopEntry::fileName) + "\n");
}

}  // namespace
}  // namespace Platform
