#pragma once

// Makes a VFS over SQLite's "unix" VFS the default, so that the power loss
// (PowerLoss.h) sees SQLite's own writes and syncs. Call it once, before
// any connection opens. Throws std::runtime_error.
void registerSQLiteShim();
