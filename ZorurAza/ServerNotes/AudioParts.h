#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/TokenSource.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

// A recording stored in the bucket "captures" as parts of a fixed size, each
// its own object "<base>.part-<i>-of-<n>", then a "notes-parts" manifest
// under the whole file's name. Resumable: a part the server already holds is
// not sent again. Stateless; at most one part and its sealed copy are held
// in memory at a time.
struct AudioParts {
    AudioParts() = delete;

    static constexpr std::int64_t partBytes = 8388608;
    static constexpr std::string_view manifestType = "application/vnd.notes.parts+json";
    static constexpr std::size_t hashChunkBytes = 1048576;

    struct Part {
        std::string name;
        std::int64_t size = 0;  // before sealing
        std::string sha256;     // of the bytes before sealing, lower-case hex
        bool operator==(const Part&) const = default;
    };

    // Seals one object's bytes under a label; throws to stop the upload.
    using Sealer = std::function<Platform::Bytes(const std::string& label, Platform::Bytes bytes)>;

    static std::string partName(std::string_view base, std::int64_t index, std::int64_t count);
    static bool parted(std::int64_t size, std::int64_t partBytes);
    // The number of parts of a file of `size` bytes; at least 1.
    static std::int64_t partCount(std::int64_t size, std::int64_t partBytes);
    // Part `index` (from 1): up to partBytes bytes; empty past the end.
    // Throws std::system_error when the file cannot be opened or read.
    static Platform::Bytes readPart(const std::filesystem::path& file, std::int64_t index, std::int64_t partBytes);
    static std::string fileSHA256(const std::filesystem::path& file, std::size_t chunkBytes = hashChunkBytes);
    static Platform::Bytes manifestJSON(std::int64_t size, const std::string& sha256, const std::string& type,
                                        const std::vector<Part>& parts);

    // Stores `file` as parts in `folder` ("<org>/<note>") and the manifest
    // at "<folder>/<base>". `sealHook` (may be empty) sees each part under
    // "1", "2"... and the manifest under "manifest". A refusal throws
    // AuthError signedOut (401) or ServerNotesRefused server "audio upload".
    static void upload(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                       const std::string& type, std::int64_t partBytes, const Sealer& sealHook,
                       const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop = {});
    // As upload, and each object is then sealed by `pieceSealer` (may be
    // empty) under "<labelBase>#<part number>" or "<labelBase>#manifest". A
    // refusal, 401 included, throws WireError http "audio upload".
    static void uploadSealed(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                             const std::string& type, std::int64_t partBytes, const Sealer& sealHook,
                             const SupabaseHTTP& http, const TokenSource& token, const Sealer& pieceSealer,
                             const std::string& labelBase, std::stop_token stop = {});

private:
    enum class Refusals { serverNotes, wire };
    using Store = std::function<void(const std::string& path, Platform::Bytes bytes, const std::string& contentType)>;
    static void run(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                    const std::string& type, std::int64_t partBytes, const Sealer& sealHook, const SupabaseHTTP& http,
                    const TokenSource& token, const Store& store, std::stop_token stop);
    static void store(const std::string& path, Platform::Bytes bytes, const std::string& contentType,
                      const SupabaseHTTP& http, const TokenSource& token, Refusals refusals, std::stop_token stop);
};

}  // namespace ZorurAza
