/*
 * Checks that flushing a folder succeeds, and that a failure throws the system's error code with
 * the path in its message.
 */
#include "Platform/Files/SyncFolder.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

TEST(SyncFolder, SyncsAFolderAndNamesTheOneItCannot) {
    TestSupport::TemporaryFolder folder("sync-folder");
    EXPECT_NO_THROW(Platform::syncFolder(folder.path()));
    std::ofstream(folder / "file") << "x";
    // A missing path and a regular file must stay distinguishable, so the file gives ENOTDIR
    // although it exists and could be opened.
    const std::pair<std::filesystem::path, int> failures[] = {{folder / "missing", ENOENT}, {folder / "file", ENOTDIR}};
    for (const auto& [path, error] : failures) {
        try {
            Platform::syncFolder(path);
            ADD_FAILURE() << path << " was synced";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), error) << path;
            EXPECT_NE(std::string(e.what()).find("cannot flush " + path.string()), std::string::npos) << e.what();
        }
    }
}
