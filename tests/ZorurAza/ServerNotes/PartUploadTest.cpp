#include "ServerFixture.h"

#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/Support/HexDigest.h"

namespace {

using ZorurAza::AudioParts;

class PartUpload : public TestSupport::ServerFixture {
protected:
    std::filesystem::path file(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        // The pattern repeats after 251 bytes, which does not divide 1000, so parts start on
        // different values: byte 0 is 3, byte 1000 is 7003 % 251 = 226 and byte 2000 is 198. Parts
        // joined in the wrong order therefore differ from the file.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) % 251);
        writeAudio(name, bytes);
        return store->audioDir() / name;
    }
    // A missing object gives nullopt and a stored empty one gives "", which the empty-file test
    // relies on to tell them apart.
    std::optional<std::string> object(const std::string& path) {
        const auto answer = server.control("storage/object", {{"path", path}});
        if (!answer["exists"].get<bool>()) return std::nullopt;
        return Platform::toString(*Platform::base64Decode(answer["data"].get<std::string>()));
    }
    std::size_t stores(const std::string& path) {
        // The closing space ends the path, so counting "c.wav" does not also count
        // "c.wav.part-1-of-3". Requests answered as duplicates are counted too.
        const std::string line = "POST storage/v1/object/captures/" + path + " ";
        std::size_t count = 0;
        const std::string log = server.log();
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }
    void upload(const std::filesystem::path& path, const std::string& base, std::int64_t partBytes = 1000) {
        AudioParts::upload(path, folder(), base, "audio/wav", partBytes, nullptr, *http, token);
    }
    std::string folder() { return ZorurAza::ObjectPath::folder(org, "n1"); }
};

TEST_F(PartUpload, PartsAndManifestJoinToTheFile) {
    // 2501 bytes at 1000 a part give 1000, 1000 and 501: two full parts and a short last one.
    const auto path = file("c.wav", 2501);
    upload(path, "c.wav");
    std::string joined;
    std::vector<nlohmann::json> parts;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "c.wav.part-" + std::to_string(i) + "-of-3";
        const auto bytes = object(folder() + "/" + name);
        ASSERT_TRUE(bytes) << name;
        joined += *bytes;
        // Sizes and hashes are taken from the stored bytes, and in part order, because the
        // manifest's array is compared element by element.
        parts.push_back({{"name", name},
                         {"size", bytes->size()},
                         {"sha256", ZorurAza::hexDigest(Platform::sha256(Platform::asBytes(*bytes)))}});
    }
    std::ifstream in(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(joined, original);
    const auto manifest = nlohmann::json::parse(object(folder() + "/c.wav").value());
    EXPECT_EQ(manifest, (nlohmann::json{{"format", "notes-parts"},
                                        {"version", 1},
                                        {"size", 2501},
                                        {"sha256", ZorurAza::hexDigest(Platform::sha256(Platform::asBytes(original)))},
                                        {"type", "audio/wav"},
                                        {"parts", parts}}));

    // Everything stored: a second call sends only the manifest, whose
    // duplicate answer counts as stored, in either form.
    upload(path, "c.wav");
    server.control("storage/duplicate", {{"duplicate_status", 400}});
    upload(path, "c.wav");
    EXPECT_EQ(stores(folder() + "/c.wav.part-1-of-3"), 1u);
    EXPECT_EQ(stores(folder() + "/c.wav"), 3u);
}

TEST_F(PartUpload, AnEmptyFileIsOneEmptyPart) {
    upload(file("e.wav", 0), "e.wav");
    // Comparing the optional with "" fails for a missing object as well, so the single part must
    // exist and be empty.
    EXPECT_EQ(object(folder() + "/e.wav.part-1-of-1"), "");
    const auto manifest = nlohmann::json::parse(object(folder() + "/e.wav").value());
    const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(manifest["size"], 0);
    EXPECT_EQ(manifest["sha256"], emptyHash);
    EXPECT_EQ(manifest["parts"][0]["sha256"], emptyHash);
}

TEST_F(PartUpload, ACutUploadResumesWhereItStopped) {
    const auto path = file("r.wav", 2500);
    // `skip` lets the first POST, part 1, through; the later ones are cut after 100 bytes, retries
    // included, so the upload ends in an HttpError. Existence probes go to object/info and do not
    // match this path.
    server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "cut"}, {"bytes", 100}, {"skip", 1}});
    EXPECT_THROW(upload(path, "r.wav"), Platform::HttpError);
    server.clearRules();
    EXPECT_TRUE(object(folder() + "/r.wav.part-1-of-3"));
    EXPECT_FALSE(object(folder() + "/r.wav.part-2-of-3"));  // stored whole or not at all
    // No manifest may appear while a part it would list is missing.
    EXPECT_FALSE(object(folder() + "/r.wav"));
    upload(path, "r.wav");
    // Still one post after two uploads: the second run found part 1 stored and began with part 2.
    EXPECT_EQ(stores(folder() + "/r.wav.part-1-of-3"), 1u);
    EXPECT_EQ(object(folder() + "/r.wav.part-2-of-3")->size(), 1000u);
    EXPECT_TRUE(object(folder() + "/r.wav"));
}

TEST_F(PartUpload, RefusalsPerOperation) {
    const auto path = file("s.wav", 10);
    server.control("rules",
                   {{"path", "storage/v1/object/captures/*"}, {"action", "refuse"}, {"status", 401}, {"body", "who?"}});
    EXPECT_THROW(upload(path, "s.wav"), ZorurAza::AuthError);
    try {
        // The same 401 surfaces differently here: `upload` turns it into an AuthError, while
        // `uploadSealed` reports a WireError with the status and body in its text.
        AudioParts::uploadSealed(path, folder(), "s.wav", "audio/wav", 1000, nullptr, *http, token, nullptr, "s.wav");
        // Without this line a call that throws nothing would let the test succeed.
        ADD_FAILURE() << "a 401 passed";
    } catch (const ZorurAza::WireError& error) {
        EXPECT_STREQ(error.what(), "audio upload answered 401: who?");
    }
    server.clearRules();
    server.control(
        "rules",
        {{"path", "storage/v1/object/captures/*"}, {"action", "refuse"}, {"status", 413}, {"body", "too big"}});
    try {
        upload(path, "s.wav");
        ADD_FAILURE() << "a 413 passed";
    } catch (const ZorurAza::ServerNotes::Refused& error) {
        EXPECT_STREQ(error.what(), "audio upload: server 413: too big");
    }
}

TEST_F(PartUpload, SealedPiecesCarryTheirLabels) {
    const auto path = file("p.wav", 1500);
    std::vector<std::string> labels;
    AudioParts::uploadSealed(
        path, folder(), "p.sealed", "audio/wav", 1000, nullptr, *http, token,
        [&](const std::string& label, Platform::Bytes bytes) {
            // The label is built from the last argument and the part number or "manifest", so each
            // piece is sealed under a name of its own. The added byte makes sealed sizes differ
            // from plain ones: the second part is 500 bytes before and 501 after.
            labels.push_back(label);
            bytes.insert(bytes.begin(), 'S');
            return bytes;
        },
        "p.sealed");
    EXPECT_EQ(labels, (std::vector<std::string>{"p.sealed#1", "p.sealed#2", "p.sealed#manifest"}));
    EXPECT_EQ(object(folder() + "/p.sealed.part-2-of-2")->size(), 501u);
    const auto manifest = object(folder() + "/p.sealed").value();
    EXPECT_EQ(manifest[0], 'S');
    EXPECT_EQ(nlohmann::json::parse(manifest.substr(1))["parts"][1]["size"], 500);  // sizes before sealing
}

// Names from ids reach the store and the probe as one object each: a base
// holding "#" or "?" is encoded, so its probe cannot land on another object
// and skip a part that was never stored.
TEST_F(PartUpload, ReservedBytesInNamesStayInTheirObject) {
    // This plain "c" is the decoy. Sent unencoded, "c#x.part-1-of-1" would lose everything from
    // the "#" on, and the probe would find "c" instead.
    upload(file("c.wav", 10), "c");
    const auto path = file("d.wav", 10);
    upload(path, "c#x");
    EXPECT_EQ(object(folder() + "/c#x.part-1-of-1")->size(), 10u);
    EXPECT_TRUE(object(folder() + "/c#x"));
    upload(path, "c?x");
    EXPECT_TRUE(object(folder() + "/c?x"));

    for (const char* bad : {"..", ".", ""}) {
        EXPECT_THROW(upload(path, bad), ZorurAza::WireError) << bad;
    }
    EXPECT_THROW(AudioParts::upload(path, org + "/../x", "c", "audio/wav", 1000, nullptr, *http, token),
                 ZorurAza::WireError);
    // Had the dots been resolved on the way, the request would show as "/x/" in the log; its
    // absence means the folder was refused before anything was sent.
    EXPECT_EQ(server.log().find("/x/"), std::string::npos);
}

TEST_F(PartUpload, ObjectExistsReadsOnlyA200) {
    EXPECT_FALSE(ZorurAza::CaptureUpload::objectExists(folder() + "/none", *http, token));
    upload(file("x.wav", 3), "x");
    EXPECT_TRUE(ZorurAza::CaptureUpload::objectExists(folder() + "/x", *http, token));
    server.control("rules", {{"path", "storage/v1/object/info/*"}, {"action", "refuse"}, {"status", 500}});
    // The object exists, yet a 500 reads as absent. The cost is one more upload, whose duplicate
    // answer counts as stored.
    EXPECT_FALSE(ZorurAza::CaptureUpload::objectExists(folder() + "/x", *http, token));
}

}  // namespace
