#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// Looks at what a helper left in its state folder (the support folder
// "Notes Helper", journal.txt, the stand-in core's log core.log) after it was
// killed and the next launch recovered, and names every way it falls short:
// the store's integrity, a capture the journal started that has no row, a
// row in no sound state, a recording whose header does not match its data
// (16000 Hz, mono, 16-bit), a speech copy that is not the whole copy of its
// recording, a discarded capture back, a temporary file or a recording no
// row names, a typed note kept but neither in its file nor in the core, a
// note or a capture the core got twice with different content, a capture the
// core keeps whose row does not hold the core's answer. Empty when all holds.
// Never changes the folder beyond SQLite's own journal files.
// After a power loss a recording may come back short of what was written,
// by up to `lostTailMs` (the samples since its last sync), and a capture
// may lose its row only where the journal's power loss ("power lost", then
// "on disk Audio/<id>.wav <bytes>" for each file it left) found no sample of
// its recording on disk.
std::vector<std::string> crashProblems(const std::filesystem::path& state, std::int64_t lostTailMs = 0);

}  // namespace TestSupport
