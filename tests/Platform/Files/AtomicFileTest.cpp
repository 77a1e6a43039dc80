/*
 * Exercises replacing a file as a whole, making private folders and naming temporary files. A
 * replacement is written to a temporary file beside the destination and renamed over it, so the
 * tests look at the contents, the mode and what else is left in the folder. The name tests check
 * that such a temporary file can be traced back to the file it was meant to replace.
 */
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReplacementFile.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;
using namespace Platform;

namespace {

using TestSupport::readFile;

// Each test gets a temporary folder of its own. The root is initialised from it, so it has to be
// declared after it.
class AtomicFileTest : public ::testing::Test {
protected:
    TestSupport::TemporaryFolder folder{"atomic"};
    fs::path root = folder / "root";  // not made yet
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
    // Neither the root nor "a" exists yet, so one call has to make every missing level.
    createPrivateFolder(root / "a" / "b");
    EXPECT_EQ(fs::status(root / "a" / "b").permissions() & fs::perms::all, fs::perms::owner_all);
    const auto file = root / "a" / "b" / "data.json";
    replaceFileAtomically(file, "first");
    // The length is given because a plain literal would end at the NUL: "se", the NUL and "cond"
    // make 7 bytes.
    replaceFileAtomically(file, std::string("se\0cond", 7));
    EXPECT_EQ(readFile(file), std::string("se\0cond", 7));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Exactly one entry means that neither of the two replacements left its temporary file beside
    // the data.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "a" / "b"), fs::directory_iterator{}), 1);
}

TEST_F(AtomicFileTest, FailureLeavesOldFileInPlace) {
    createPrivateFolder(root);
    const auto file = root / "kept";
    replaceFileAtomically(file, "old");
    // A folder in the file's place makes the rename fail.
    EXPECT_THROW(replaceFileAtomically(root / "missing" / "x", "new"), std::system_error);
    fs::create_directory(root / "dir");
    // The inner folder makes "dir" non-empty, and finding it afterwards shows that the failed
    // replacement removed nothing.
    fs::create_directory(root / "dir" / "sub");
    EXPECT_THROW(replaceFileAtomically(root / "dir", "new"), std::system_error);
    EXPECT_EQ(readFile(file), "old");
    EXPECT_TRUE(fs::is_directory(root / "dir" / "sub"));
}

// Something in a folder's place that is not a folder is refused at once, not
// taken for the folder (every write into it would fail later); an existing
// folder, or a link to one, is fine and keeps its mode.
TEST_F(AtomicFileTest, AnExistingPathThatIsNotAFolderIsRefused) {
    createPrivateFolder(root);
    replaceFileAtomically(root / "Audio", "a file where the folder belongs");
    fs::create_symlink(root / "nowhere", root / "dangling");
    // The three places are a file, a path that runs through a file, and a link that leads nowhere.
    // All must give the same error code.
    for (const auto& place : {root / "Audio", root / "Audio" / "below", root / "dangling"}) {
        try {
            createPrivateFolder(place);
            // Reached only if nothing was thrown. It records the failure and lets the loop go on
            // to the next place.
            ADD_FAILURE() << place;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::not_a_directory) << place;
        }
    }
    EXPECT_EQ(readFile(root / "Audio"), "a file where the folder belongs");

    fs::create_directory(root / "shared", root);
    // The mode is set explicitly so that the umask has no say. It differs from the owner-only mode
    // of a new private folder, so a call that reset it would be noticed.
    fs::permissions(root / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directory_symlink(root / "shared", root / "link");
    EXPECT_NO_THROW(createPrivateFolder(root / "shared"));
    EXPECT_NO_THROW(createPrivateFolder(root / "link"));
    EXPECT_EQ(fs::status(root / "shared").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(ReplacementFileNames, ALeftTemporaryFileNamesItsDestination) {
    // A temporary name is a dot, the destination's name, another dot and six letters or digits.
    // The refused names break one part each: no leading dot, five characters instead of six, a
    // dash among them, an empty destination, or no dot before the last six.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {".note.json.Ab12Z9", "note.json"}, {".x.wav.000000", "x.wav"},      {".a.zzzzzz", "a"},
        {"note.json", std::nullopt},        {".a.json.Ab12Z", std::nullopt}, {".a.json.Ab1-Z9", std::nullopt},
        {"..abcdef", std::nullopt},         {".a.jsonAb12Z9", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, destination] : cases) {
        EXPECT_EQ(ReplacementFile::destinationOf(name), destination) << name;
    }
    TestSupport::TemporaryFolder folder{"replacement"};
    // Takes a name from a real replacement file, so the code that makes the names and the code
    // that reads them cannot drift apart.
    const ReplacementFile file(folder / "n.json");
    EXPECT_EQ(ReplacementFile::destinationOf(fs::path(file.path()).filename().string()), "n.json");
}
