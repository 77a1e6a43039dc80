/*
 * Checks that a private temporary folder has a unique name, is open to its owner only, and is
 * removed with its contents when its object is destroyed.
 */
#include "Platform/Files/PrivateTemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;

TEST(PrivateTemporaryFolder, IsFreshAndPrivateAndGoesWithEverythingInIt) {
    // Held in an optional so that the test can destroy it midway, while the second folder with the
    // same prefix lives on.
    std::optional<Platform::PrivateTemporaryFolder> folder(std::in_place, "tavo-private");
    const Platform::PrivateTemporaryFolder other("tavo-private");
    const fs::path path = folder->path();
    EXPECT_NE(path, other.path());
    EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(path.filename().string().starts_with("tavo-private-")) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory(path / "inner");
    std::ofstream(path / "inner" / "notes") << "private";
    folder.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(other.path()));
}
