// The capture endpoint's write ops: "audio" admits a stored transit
// recording, "seal" keeps a private note's sealed transcript.
#include "standins/server/CaptureWorld.h"

#include "Platform/Crypto/AesGcm.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "standins/server/SealedValue.h"

namespace standins {
namespace {

// Changes only the ASCII letters A to Z, independent of the locale, and leaves other bytes alone.
// Lookups in the keys map depend on it, since that map is keyed by lower-cased note ids.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Turns a key id such as "0A1B-2C3D" into "0a1b2c3d", the form that transit object names carry and
// that openSealed compares with the hex of the header.
std::string keyHexOf(const std::string& keyID) {
    std::string hex;
    for (char c : keyID)
        if (c != '-') hex += c;
    return lower(hex);
}

// A missing field and one of another type both read as an empty string, so callers handle the two
// alike.
std::string text(const nlohmann::json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Reply audio(CaptureWorld& world, const nlohmann::json& body) {
    const std::string capture = text(body, "capture_id");
    const std::string org = text(body, "org");
    const std::string note = text(body, "note_id");
    // Only a note known to be private is refused; an unknown note goes on to the key check.
    if (auto found = world.notes.find(note); found != world.notes.end() && found->second.privacy == "private") {
        return Reply::json(409, {{"private", true}});
    }
    auto key = world.keys.find(lower(note));
    // A missing key_id reads as empty and counts as a mismatch. The key check precedes the repeat
    // check, so a repeated op with an outdated id is told to rekey, not that it was applied.
    if (key == world.keys.end() || text(body, "key_id") != key->second.keyID)
        return Reply::json(409, {{"rekey", true}});
    const std::string wav = org + "/" + note + "/" + capture + ".wav";
    // Indexing adds a false entry on first sight, which means the same as no entry. The flag turns
    // true only after the recording has been stored.
    if (world.applied[capture]["audio"]) return Reply::json(200, {{"applied", false}});
    const std::string hex = keyHexOf(key->second.keyID);
    const std::string base = org + "/" + note + "/" + capture + "." + hex + ".transit";
    std::vector<std::pair<std::string, std::string>> pieces;  // object, scope id
    // With capture "c" and "parts": 2, the objects end in ".part-1-of-2" and ".part-2-of-2" and
    // have the scope ids "c#1" and "c#2". Without an integer "parts" there is one object, with the
    // scope id "c#audio".
    if (body.contains("parts") && body["parts"].is_number_integer()) {
        const auto count = body["parts"].get<std::int64_t>();
        for (std::int64_t i = 1; i <= count; ++i)
            pieces.emplace_back(base + ".part-" + std::to_string(i) + "-of-" + std::to_string(count),
                                capture + "#" + std::to_string(i));
    } else {
        pieces.emplace_back(base, capture + "#audio");
    }
    const auto rawKey = Platform::base64Decode(key->second.key).value_or(Platform::Bytes{});
    // Collects the pieces in part order. Nothing is written to the world until every piece has
    // opened, so a missing or unreadable part leaves the op unapplied and the device can send it
    // again.
    std::string plain;
    for (const auto& [object, id] : pieces) {
        auto stored = world.objects.find(object);
        if (stored == world.objects.end()) return Reply::json(400, {{"error", "no object " + object}});
        // The org, note and piece id are part of what is authenticated, so a piece sealed for
        // another note or another position does not open here.
        auto opened = openSealed(stored->second, std::string(rawKey.begin(), rawKey.end()), hex,
                                 {"capture_transit", org, note, id});
        if (!opened) return Reply::json(400, {{"error", "the object " + object + " does not open"}});
        plain += *opened;
    }
    // Stored among the ordinary objects, where transcribe looks up its audio_path.
    world.objects[wav] = plain;
    world.applied[capture]["audio"] = true;
    return Reply::json(200, {{"applied", true}});
}

// "create" (the capture's own note), "fill" and "row" (into an existing
// note): each carries a transcript sealed with the note's transit key.
Reply write(CaptureWorld& world, const nlohmann::json& body, const std::string& op) {
    const std::string capture = text(body, "capture_id");
    const std::string org = text(body, "org");
    // A create uses the capture id as its note id, so its transit key must have been issued under
    // the capture id as well.
    const std::string note = op == "create" ? capture : text(body, "note_id");
    auto existing = world.notes.find(note);
    if (existing != world.notes.end() && existing->second.privacy == "private") {
        return Reply::json(409, {{"private", true}});
    }
    // Fill and row add to a note that must already exist; a create brings its own into being
    // further down.
    if (op != "create" && existing == world.notes.end()) return Reply::json(400, {{"error", "no such note"}});
    auto key = world.keys.find(lower(note));
    if (key == world.keys.end() || text(body, "key_id") != key->second.keyID)
        return Reply::json(409, {{"rekey", true}});
    if (world.applied[capture][op]) return Reply::json(200, {{"applied", false}});
    // The capture's own note already holds its transcript: a create took it
    // and its answer was lost with the device that sent it.
    if (op == "fill" && world.applied[capture]["transcript"]) return Reply::json(200, {{"applied", false}});
    // Stays empty only for a create sent without a sealed transcript, which still makes the note.
    // For fill and row the transcript is required.
    std::optional<std::string> transcript;
    if (body.contains("sealed_transcript")) {
        // Text that is not base64 leaves the transcript empty and so shares the 400 for one that
        // does not open. The scope id ends in the op, as in "c#fill", so a transcript sealed for
        // one op cannot be used for another.
        const auto sealed = Platform::base64Decode(text(body, "sealed_transcript"));
        const auto rawKey = Platform::base64Decode(key->second.key).value_or(Platform::Bytes{});
        if (sealed) {
            transcript =
                openSealed(std::string(sealed->begin(), sealed->end()), std::string(rawKey.begin(), rawKey.end()),
                           keyHexOf(key->second.keyID), {"capture_transit", org, note, capture + "#" + op});
        }
        if (!transcript) return Reply::json(400, {{"error", "the sealed transcript does not open"}});
    } else if (op != "create") {
        return Reply::json(400, {{"error", "sealed_transcript is required"}});
    }
    if (transcript) {
        // Opening proves only that the key and scope match; the plaintext must still be a JSON
        // object with a string "raw" before anything is kept.
        const auto content = nlohmann::json::parse(*transcript, nullptr, false);
        if (!content.is_object() || !content.contains("raw") || !content["raw"].is_string()) {
            return Reply::json(400, {{"error", "the sealed transcript holds no raw text"}});
        }
        world.texts[note].push_back(content["raw"]);
        // Remembered apart from the create itself, because a create without a transcript must
        // still let a later fill through.
        if (op == "create") world.applied[capture]["transcript"] = true;
    }
    if (op == "create") world.notes[note] = {org, "standard", nullptr};
    // Set last, after all the refusals, so a failed attempt can be repeated and is not mistaken
    // for a duplicate.
    world.applied[capture][op] = true;
    return Reply::json(200, {{"applied", true}});
}

// A private note's content sealed with the person key: version 1, no key
// id, so at least the version byte, a nonce and a tag.
bool isPersonSealed(const std::string& ciphertext) {
    const auto bytes = Platform::base64Decode(ciphertext);
    return bytes && isSealedValue(*bytes, false);
}

// "seal": a private note's transcript, which the server cannot open. A
// create makes the capture's own note private; a fill goes into a private
// note that exists. Standard notes never take sealed content.
Reply seal(CaptureWorld& world, const nlohmann::json& body) {
    // No key is looked up here: the ciphertext is checked for its outer shape only and kept as it
    // came.
    const std::string capture = text(body, "capture_id");
    const std::string op = text(body, "sealed_op");
    const std::string note = text(body, "note_id");
    if (op != "create" && op != "fill") return Reply::json(400, {{"error", "sealed_op must be create or fill"}});
    if (note.empty()) return Reply::json(400, {{"error", "note_id is required"}});
    if (!body.contains("ciphertext") || !body["ciphertext"].is_string()) {
        return Reply::json(400, {{"error", "ciphertext is required"}});
    }
    if (!isPersonSealed(body["ciphertext"])) return Reply::json(400, {{"error", "the ciphertext is no sealed value"}});
    if (op == "create" && note != capture) {
        return Reply::json(400, {{"error", "a sealed create makes the capture's own note"}});
    }
    // An absent note suits a create but not a fill, a private note suits both, and a standard note
    // is refused for both. A create on an existing private note keeps that note, since try_emplace
    // does not overwrite.
    const auto existing = world.notes.find(note);
    if (existing == world.notes.end() && op == "fill") return Reply::json(400, {{"error", "no such note"}});
    if (existing != world.notes.end() && existing->second.privacy != "private") {
        return Reply::json(409, {{"error", "the note is standard"}});
    }
    // The "seal-" prefix keeps these flags apart from those of the plain "create" and "fill" ops
    // on the same capture.
    if (world.applied[capture]["seal-" + op]) return Reply::json(200, {{"applied", false}});
    world.applied[capture]["seal-" + op] = true;
    // A sealed create makes the capture's private note, as the server does.
    if (op == "create") world.notes.try_emplace(note, CaptureWorld::Note{text(body, "org"), "private", nullptr});
    world.sealed[capture].push_back({{"sealed_op", op}, {"note_id", note}, {"ciphertext", body["ciphertext"]}});
    return Reply::json(200, {{"applied", true}});
}

}  // namespace

// Reads a version byte, for version 2 a 16-byte key id, then a 12-byte nonce, the ciphertext and a
// 16-byte tag. The smallest sizes follow from that: 1 + 12 + 16 = 29 for version 1 and 1 + 16 + 12
// + 16 = 45 for version 2.
std::optional<std::string> openSealed(const std::string& sealed, const std::string& key,
                                      const std::optional<std::string>& keyHex, const std::vector<std::string>& scope) {
    const Platform::Bytes bytes(sealed.begin(), sealed.end());
    std::size_t at = 1;
    // The associated data grows into one colon-joined string, for example
    // "tavoseal:v1:capture_transit:o:n:c#audio". The sealing side must build exactly the same
    // bytes, or authentication fails.
    std::string associated = "tavoseal";
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] == 2) {
        // The size is tested before the key id is cut out, so subspan stays inside the buffer.
        if (!keyHex || bytes.size() < 45 || Platform::hexEncode(Platform::BytesView(bytes).subspan(1, 16)) != *keyHex) {
            return std::nullopt;
        }
        associated += ":v2:" + *keyHex;
        at = 17;
    } else if (bytes[0] == 1 && bytes.size() >= 29) {
        associated += ":v1";
    } else {
        return std::nullopt;
    }
    for (const auto& part : scope)
        associated += ":" + part;
    const Platform::BytesView view(bytes);
    const auto nonce = view.subspan(at, 12);
    // For a version 2 value of 60 bytes, at is 17 and the ciphertext has 60 - 17 - 12 - 16 = 15
    // bytes. The minimum sizes checked above keep this unsigned subtraction from wrapping; at the
    // minimum it gives 0.
    const auto cipher = view.subspan(at + 12, bytes.size() - at - 12 - 16);
    const auto tag = view.subspan(bytes.size() - 16);
    try {
        const Platform::Bytes keyBytes(key.begin(), key.end());
        const Platform::Bytes ad(associated.begin(), associated.end());
        auto opened = Platform::AesGcm::open(keyBytes, nonce, cipher, tag, ad);
        if (!opened) return std::nullopt;
        return std::string(opened->begin(), opened->end());
    } catch (const Platform::AesGcmError&) {
        // An error thrown by the cipher is reported like a failed authentication, so callers have
        // a single failure to handle.
        return std::nullopt;
    }
}

// Expects the world's lock to be held and "op" to be a string, both of which captureOperation sees
// to.
std::optional<Reply> captureWrite(CaptureWorld& world, const nlohmann::json& body) {
    const std::string op = body["op"];
    if (op == "audio") return audio(world, body);
    if (op == "seal") return seal(world, body);
    if (op == "create" || op == "fill" || op == "row") return write(world, body, op);
    return std::nullopt;
}

}  // namespace standins
