#pragma once

#include <filesystem>

// The power loss's own test ("crash_matrix_helper files STATE"): a fixed set
// of file and SQLite changes in STATE/Notes Helper, each synced or not as
// its name says, then the power goes (TAVO_CRASH_POWER must name that
// folder). PowerLossTest looks at what is left. Throws std::runtime_error.
[[noreturn]] void moveFilesAndLoseThePower(const std::filesystem::path& state);
