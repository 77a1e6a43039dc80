/*
 * Checks that reading an info file gives its JSON object, and an empty object when the file is
 * missing, malformed or holds something else, so callers can look up keys without checking first.
 */
#include "Platform/Info/InfoKeys.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

TEST(InfoKeys, ReadsAnObjectAndOtherwiseNothing) {
    TestSupport::TemporaryFolder folder("info-test");
    // Must exist before the reads so that it catches what they log.
    TestSupport::LogCapture logged;
    std::ofstream(folder / "good.json") << R"({"NotesSupabaseURL":"https://x.example","NotesAnonKey":"k"})";
    EXPECT_EQ(Platform::InfoKeys::read(folder / "good.json")["NotesAnonKey"], "k");

    std::ofstream(folder / "list.json") << "[1]";
    std::ofstream(folder / "broken.json") << "{";
    // In turn: valid JSON of the wrong type, JSON cut short, and a file never written.
    for (const char* name : {"list.json", "broken.json", "missing.json"})
        EXPECT_EQ(Platform::InfoKeys::read(folder / name), nlohmann::json::object()) << name;
    EXPECT_TRUE(logged.contains("missing.json"));
}

TEST(InfoKeys, TheBuildWritesAnObject) {
    // Whatever this build was configured with, the generated file reads as an object.
    EXPECT_TRUE(Platform::InfoKeys::read(TAVO_INFO_FILE).is_object());
}

}  // namespace
