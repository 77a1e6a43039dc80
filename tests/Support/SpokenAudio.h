#pragma once

// Test audio made on the spot by espeak-ng and sox, so no recording is kept
// in the repository: spoken English followed by quiet, quiet alone (a faint
// noise floor, as a room sounds), and digital zeros. Every file is 16-bit
// WAV.

#include <filesystem>
#include <string>

namespace TestSupport {

// The English sentence spoken when a test names none (about 6 s).
const char* sentence();

// `phrase` spoken at `rate` Hz and `channels` channels, followed by
// `quietSeconds` of a faint noise floor (none when 0): folder/name.wav.
std::filesystem::path speech(const std::filesystem::path& folder, const std::string& name, double quietSeconds,
                             int rate = 16000, int channels = 1, const std::string& phrase = sentence());

// A faint noise floor only, no voice.
std::filesystem::path quiet(const std::filesystem::path& folder, const std::string& name, double seconds,
                            int rate = 16000);

// Digital silence: every sample 0.
std::filesystem::path zeros(const std::filesystem::path& folder, const std::string& name, double seconds,
                            int rate = 16000);

}  // namespace TestSupport
