/*
 * Splits a recording into parts of a fixed size, stores each as an object of its own and finishes
 * with a manifest that lists their names, sizes and SHA-256 sums. upload and uploadSealed both go
 * through run and differ in the function that stores an object: uploadSealed may seal it once
 * more, and each reports a refusal in its own way. run handles one part at a time and sends the
 * manifest last, so a manifest is sent only after its parts were stored or found. Nothing is kept
 * between calls; a repeated call probes the parts again and sends those not found.
 */
#include "ZorurAza/ServerNotes/AudioParts.h"

#include "Platform/Crypto/Sha256.h"
#include "Platform/Files/UniqueFd.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/ServerNotes/ServerNotesRefused.h"
#include "ZorurAza/Support/HexDigest.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

namespace ZorurAza {
namespace {

Platform::UniqueFd openForReading(const std::filesystem::path& file) {
    Platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    return fd;
}

// Reads up to `count` bytes at `offset`, as many as the file holds there.
std::size_t readAt(int fd, std::uint8_t* into, std::size_t count, off_t offset, const std::filesystem::path& file) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on until the buffer is full or
    // a read of 0 bytes marks the end of the file. The offset is passed each time; the
    // descriptor's own position is neither used nor moved.
    while (done < count) {
        const ssize_t n = ::pread(fd, into + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            // A signal came before any byte was read; the same read is tried again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Lets a unique_ptr free the digest context on every way out of fileSHA256, the throwing ones
// included.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Part 2 of 3 of "c1.sealed" is "c1.sealed.part-2-of-3". CaptureUpload::partNumber reads the 2
// back out of this form, so the two must change together.
std::string AudioParts::partName(std::string_view base, std::int64_t index, std::int64_t count) {
    return std::string(base) + ".part-" + std::to_string(index) + "-of-" + std::to_string(count);
}

// A file of exactly partBytes stays whole; one byte more makes it two parts.
bool AudioParts::parted(std::int64_t size, std::int64_t partBytes) { return size > partBytes; }

// partBytes must be above 0, since it divides. With parts of 8388608 bytes, 20000000 bytes give 2
// full parts and a remainder, so 3. An empty file counts as one empty part.
std::int64_t AudioParts::partCount(std::int64_t size, std::int64_t partBytes) {
    if (size <= 0) return 1;
    // (size + partBytes - 1) / partBytes without the sum overflowing.
    return size / partBytes + (size % partBytes != 0 ? 1 : 0);
}

Platform::Bytes AudioParts::readPart(const std::filesystem::path& file, std::int64_t index, std::int64_t partBytes) {
    if (index < 1 || partBytes < 1) throw std::invalid_argument("a part index and size start at 1");
    const Platform::UniqueFd fd = openForReading(file);
    // The product below would overflow off_t for such an index, so it is answered like any index
    // past the end.
    if (index - 1 > std::numeric_limits<off_t>::max() / partBytes) return {};
    const off_t offset = static_cast<off_t>(index - 1) * partBytes;
    // The buffer starts at the full part size and is cut to what was read: part 3 of a
    // 20000000-byte file starts at 16777216 and comes out 3222784 bytes long.
    Platform::Bytes bytes(static_cast<std::size_t>(partBytes));
    bytes.resize(readAt(fd.get(), bytes.data(), bytes.size(), offset, file));
    return bytes;
}

// Feeds the file to the digest chunk by chunk, so memory use depends on chunkBytes and not on the
// file's size. The chunk size has no effect on the result.
std::string AudioParts::fileSHA256(const std::filesystem::path& file, std::size_t chunkBytes) {
    const Platform::UniqueFd fd = openForReading(file);
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot start a SHA-256");
    }
    // A chunk of 0 bytes would make the first read look like the end of the file and yield the
    // hash of nothing.
    Platform::Bytes chunk(std::max<std::size_t>(chunkBytes, 1));
    off_t offset = 0;
    while (true) {
        const std::size_t n = readAt(fd.get(), chunk.data(), chunk.size(), offset, file);
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), n) != 1)
            throw std::runtime_error("cannot hash " + file.string());
        offset += static_cast<off_t>(n);
    }
    Platform::Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("cannot finish a SHA-256");
    }
    return hexDigest(digest);
}

// The sizes and sums describe the bytes before sealing. The same input gives the same text, and
// dump() throws on a string that is not valid UTF-8.
Platform::Bytes AudioParts::manifestJSON(std::int64_t size, const std::string& sha256, const std::string& type,
                                         const std::vector<Part>& parts) {
    // nlohmann::json keeps object keys sorted and writes "/" as it is.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& part : parts)
        list.push_back({{"name", part.name}, {"size", part.size}, {"sha256", part.sha256}});
    const nlohmann::json manifest = {{"format", "notes-parts"}, {"version", 1}, {"size", size},
                                     {"sha256", sha256},        {"type", type}, {"parts", std::move(list)}};
    return Platform::toBytes(manifest.dump());
}

// An answer that the object already exists counts as success, which lets an upload be repeated
// after its first answer was lost. The token is asked for again with each object. Under
// Refusals::wire a 401 stays a WireError, which CaptureUpload::isFatalUploadError recognises by
// its status.
void AudioParts::store(const std::string& path, Platform::Bytes bytes, const std::string& contentType,
                       const SupabaseHTTP& http, const TokenSource& token, Refusals refusals, std::stop_token stop) {
    const std::string address = ObjectPath::storePath(path);
    const std::string bearer = token();
    std::optional<Platform::Bytes> body(std::move(bytes));
    const HTTPResponse answer = http.send("POST", address, bearer, body, contentType, {}, stop);
    body.reset();
    if (answer.status == 200 || CaptureUpload::isDuplicateUpload(answer)) return;
    if (refusals == Refusals::wire) throw WireError::http("audio upload", answer.status, answer.text());
    if (answer.status == 401) throw AuthError::signedOut();
    throw ServerNotesRefused::server("audio upload", answer.status, answer.text());
}

void AudioParts::run(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                     const std::string& type, std::int64_t partBytes, const Sealer& sealHook, const SupabaseHTTP& http,
                     const TokenSource& token, const Store& storeObject, std::stop_token stop) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the size of " + file.string());
    }
    const std::int64_t size = status.st_size;
    const std::int64_t count = partCount(size, partBytes);
    std::vector<Part> parts;
    for (std::int64_t i = 1; i <= count; ++i) {
        Platform::Bytes bytes = readPart(file, i, partBytes);
        // Size and hash are taken before the probe and before sealing, so the manifest also lists
        // the parts that are skipped as already stored.
        Part part{partName(base, i, count), static_cast<std::int64_t>(bytes.size()),
                  hexDigest(Platform::sha256(bytes))};
        const std::string path = folder + "/" + part.name;
        parts.push_back(std::move(part));
        if (CaptureUpload::objectExists(path, http, token, stop)) continue;
        if (sealHook) bytes = sealHook(std::to_string(i), std::move(bytes));
        storeObject(path, std::move(bytes), "application/octet-stream");
    }
    // Reached only when no part threw. The whole file is read a second time here for its own sum,
    // and the manifest is sent without a probe.
    Platform::Bytes manifest = manifestJSON(size, fileSHA256(file), type, parts);
    if (sealHook) manifest = sealHook("manifest", std::move(manifest));
    storeObject(folder + "/" + base, std::move(manifest), std::string(manifestType));
}

void AudioParts::upload(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                        const std::string& type, std::int64_t partBytes, const Sealer& sealHook,
                        const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop) {
    run(
        file, folder, base, type, partBytes, sealHook, http, token,
        [&](const std::string& path, Platform::Bytes bytes, const std::string& contentType) {
            store(path, std::move(bytes), contentType, http, token, Refusals::serverNotes, stop);
        },
        stop);
}

void AudioParts::uploadSealed(const std::filesystem::path& file, const std::string& folder, const std::string& base,
                              const std::string& type, std::int64_t partBytes, const Sealer& sealHook,
                              const SupabaseHTTP& http, const TokenSource& token, const Sealer& pieceSealer,
                              const std::string& labelBase, std::stop_token stop) {
    run(
        file, folder, base, type, partBytes, sealHook, http, token,
        [&](const std::string& path, Platform::Bytes bytes, const std::string& contentType) {
            // The label is rebuilt from the object's path, as run hands over nothing else. With
            // labelBase "c1.sealed", the path "o/n/c1.sealed.part-2-of-3" gives "c1.sealed#2" and
            // "o/n/c1.sealed" gives "c1.sealed#manifest". This needs base and labelBase to be
            // equal, or the manifest is labelled "#0".
            if (pieceSealer) {
                const std::string name = path.substr(path.rfind('/') + 1);
                std::string label = labelBase + "#";
                if (name == labelBase) {
                    label += "manifest";
                } else {
                    const auto number = CaptureUpload::partNumber(name);
                    label += number ? std::to_string(*number) : "0";
                }
                bytes = pieceSealer(label, std::move(bytes));
            }
            store(path, std::move(bytes), contentType, http, token, Refusals::wire, stop);
        },
        stop);
}

}  // namespace ZorurAza
