// A process killed amid its uploads: the next one starts with nothing in
// flight, uploads again, and the server holds each object once, whole.
#include "Platform/Process/RunProcess.h"
#include "StandinAccess.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <sstream>

namespace {

// What one "done" line of the child says about an upload. A status of 0 stands for no answer, as
// the child prints 0 when it has none.
struct Done {
    long status = 0;
    bool error = false;
    bool duplicate = false;
};

// Reads the child's output word by word: "done c7.sealed|transit 409 ok duplicate" becomes {409,
// false, true} under "c7.sealed|transit". This relies on descriptions without spaces; a repeated
// description would replace the earlier entry.
std::map<std::string, Done> completions(const std::string& output) {
    std::map<std::string, Done> done;
    std::istringstream lines(output);
    std::string word, description, ok, duplicate;
    long status = 0;
    while (lines >> word) {
        // The count on this line has to be read too, or it would be taken for the next line's
        // first word.
        if (word == "inflight") {
            lines >> status;
            continue;
        }
        lines >> description >> status >> ok >> duplicate;
        done[description] = {status, ok == "error", duplicate == "duplicate"};
    }
    return done;
}

TEST(UploadCrashTest, AFreshProcessUploadsAgainAndTheServerKeepsEachObjectOnce) {
    standins::ServerProcess server;
    TestSupport::TemporaryFolder folder;
    const std::string token = standinAccessToken(server, "crash@example.com");
    const std::string org = standinOrg(server, token);
    auto files = folder / "files";
    std::filesystem::create_directories(files);
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 100; ++i) {
        // Sizes run from 65536 to 65635 and the number overwrites the front, so no two files are
        // alike. For i = 27 that is 65563 bytes beginning with "27" and going on in "b".
        std::string bytes(64 * 1024 + i, static_cast<char>('a' + i % 26));
        bytes.replace(0, std::to_string(i).size(), std::to_string(i));
        auto name = "c" + std::to_string(i) + ".sealed";
        TestSupport::writeFile(files / name, bytes);
        // Keyed by the server's object name, organisation included, so the entries of storedNames
        // can be looked up directly.
        contents[org + "/" + name] = bytes;
    }
    // Each store takes a while, so the kill finds most of them on their way.
    server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "delay"}, {"ms", 40}});

    // Both runs get the same folder, address and bearer; only the extra arguments differ, so the
    // second is a plain restart of the first.
    auto run = [&](std::vector<std::string> extra) {
        Platform::LaunchOptions options;
        options.executable = TAVO_UPLOAD_CRASH_CHILD;
        options.arguments = {files.string(), server.baseURL() + "storage/v1/object/captures/" + org + "/",
                             server.anonKey()};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        // The home and data folders lie inside the temporary folder, so the search for the token
        // at the end also covers what the child may write there.
        options.environment = {{"TAVO_TEST_BEARER", token},
                               {"HOME", (folder / "home").string()},
                               {"XDG_DATA_HOME", (folder / "home" / "data").string()},
                               {"XDG_CONFIG_HOME", (folder / "home" / "config").string()}};
        options.workingDirectory = folder.path();
        return Platform::runProcess(options);
    };

    auto killed = run({"--die-after", "10"});
    ASSERT_TRUE(killed.status.signalled) << killed.errors;
    EXPECT_EQ(killed.status.code, SIGKILL);
    auto before = completions(killed.output);
    // Exactly ten: the child prints and flushes each line before it counts it, holds its lock
    // meanwhile, and kills itself at the tenth.
    EXPECT_EQ(before.size(), 10u);
    EXPECT_LT(storedNames(server).size(), 100u) << "killed amid the uploads";

    auto fresh = run({});
    ASSERT_TRUE(fresh.status.succeeded()) << fresh.errors;
    EXPECT_TRUE(fresh.output.starts_with("inflight 0\n")) << "nothing survives the process on Linux";
    auto after = completions(fresh.output);
    ASSERT_EQ(after.size(), 100u);
    for (const auto& [description, done] : after) {
        EXPECT_FALSE(done.error) << description;
        // A 200 is a first store; a 409 marked duplicate means the killed process had already got
        // this object to the server.
        bool stored = done.status == 200 || (done.status == 409 && done.duplicate);
        EXPECT_TRUE(stored) << description << " answered " << done.status;
        // Goes one way only: an upload the killed process did not report may still have been
        // stored, so for the others 200 and 409 are both right.
        if (before.contains(description)) {
            EXPECT_EQ(done.status, 409) << description << " was stored before";
        }
    }

    auto names = storedNames(server);
    // Together with the lookup by name below, the count rules out extra or half-named objects.
    ASSERT_EQ(names.size(), 100u);
    for (const auto& name : names) {
        auto object = server.storedObject(name);
        EXPECT_TRUE(object && *object == contents[name]) << name << " is whole";
    }

    // The bearer lived in memory only.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(TestSupport::readFile(entry.path()).find(token), std::string::npos) << entry.path();
    }
}

}  // namespace
