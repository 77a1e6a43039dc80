#include "Platform/Files/WholeFile.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

using Platform::readWholeFile;

TEST(WholeFileTest, ReadsEveryByteAndTellsMissingOrUnreadableAsNone) {
    TestSupport::TemporaryFolder folder{"whole-file"};
    // Longer than one read, with a NUL inside: nothing is cut short.
    std::string bytes(40000, 'x');
    bytes[5] = '\0';
    bytes.back() = 'z';
    TestSupport::writeFile(folder / "data", bytes);
    TestSupport::writeFile(folder / "empty", "");

    EXPECT_EQ(readWholeFile(folder / "data"), bytes);
    EXPECT_EQ(readWholeFile(folder / "empty"), std::string());
    EXPECT_EQ(readWholeFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(readWholeFile(folder.path()), std::nullopt);  // a folder is no file
}
