// The stand-in refuses what the notes service refuses, so that a test of the
// pipeline cannot pass on a request the service would turn away: each
// request our client makes is answered, and the same request made wrong in
// one way is refused.
#include "ServerFixture.h"

#include "Platform/Http/CurlTransport.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>

namespace {

using ZorurAza::Privacy;
using Json = nlohmann::json;

// Sends through libcurl and keeps every request with the status it got.
class RecordingTransport : public Platform::HttpTransport {
public:
    struct Exchange {
        Platform::HttpRequest request;
        int status = 0;
    };

    Platform::HttpResponse send(const Platform::HttpRequest& request, std::stop_token stop) override {
        // Sent outside the lock, so a slow request does not hold up others; the lock covers just
        // the list. A send that throws leaves no entry.
        auto answer = inner.send(request, stop);
        std::lock_guard guard(lock);
        exchanges.push_back({request, answer.status});
        return answer;
    }
    // The last request to a path ending in `path` whose JSON body has "op" `op`
    // (any body when `op` is empty).
    Exchange last(const std::string& path, const std::string& op = "") {
        std::lock_guard guard(lock);
        // Searches from the newest entry back and returns a copy, which stays valid when the list
        // grows.
        for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
            if (!it->request.url.ends_with(path)) continue;
            if (op.empty()) return *it;
            // Parsing with exceptions off turns a missing or non-JSON body into a value that is no
            // object, so such requests are passed over.
            const auto body = Json::parse(it->request.body.value_or(Platform::Bytes{}), nullptr, false);
            if (body.is_object() && body.value("op", "") == op) return *it;
        }
        ADD_FAILURE() << "no request to " << path << " " << op;
        // ADD_FAILURE does not stop the test. The empty exchange has status 0, so the status
        // comparison in `check` fails as well.
        return {};
    }

    // `check` sends its wrong copies straight through this member, so they are not recorded and
    // `last` keeps finding the client's own requests.
    Platform::CurlTransport inner;
    std::mutex lock;
    std::vector<Exchange> exchanges;
};

// One way to make a request wrong.
struct Wrong {
    std::string what;
    std::function<void(Platform::HttpRequest&)> make;
    int status;
};

// Removes each header of that name whatever its case, then adds the new value if there is one;
// nullopt therefore means the header is gone. The sizes are compared first because std::equal
// reads as many characters from the header as `name` has.
void setHeader(Platform::HttpRequest& request, const std::string& name, const std::optional<std::string>& value) {
    std::erase_if(request.headers, [&](const auto& header) {
        return header.first.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.first.begin(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
    if (value) request.headers.emplace_back(name, *value);
}

// Wraps an edit of the parsed JSON as an edit of the request. The edit is captured by copy because
// the returned function outlives this call, and the request must have a body.
std::function<void(Platform::HttpRequest&)> editBody(std::function<void(Json&)> edit) {
    return [edit](Platform::HttpRequest& request) {
        auto body = Json::parse(request.body.value(), nullptr, false);
        edit(body);
        request.body = Platform::toBytes(body.dump());
    };
}

class StandInRefusals : public TestSupport::ServerFixture {
protected:
    StandInRefusals() {
        notes->setPersonKey([](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return Platform::Bytes(32, 4); });
    }

    // `correct` as our client sent it was answered `answered`; each wrong
    // copy of it is refused with its status.
    void check(const RecordingTransport::Exchange& correct, int answered, const std::vector<Wrong>& wrongs) {
        EXPECT_EQ(correct.status, answered) << correct.request.url;
        for (const auto& wrong : wrongs) {
            // A fresh copy for each case, so one wrong change does not carry over into the next
            // and a refusal has a single cause.
            Platform::HttpRequest request = correct.request;
            wrong.make(request);
            EXPECT_EQ(recording->inner.send(request).status, wrong.status) << wrong.what;
        }
    }

    std::shared_ptr<RecordingTransport> recording = std::make_shared<RecordingTransport>();
    // With no retry delays a request is tried once, so the status recorded is that of the first
    // attempt.
    ZorurAza::SupabaseHTTP client{ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, recording,
                                  std::vector<double>{}};
};

// `size` bytes that begin with the sealed-value version `version`.
Platform::Bytes sealedShape(std::uint8_t version, std::size_t size) {
    // `size` must be at least 1, as the version overwrites the first byte.
    Platform::Bytes bytes(size, 7);
    bytes[0] = version;
    return bytes;
}

const auto noKey = [](Platform::HttpRequest& request) { setHeader(request, "apikey", std::nullopt); };
const auto asText = [](Platform::HttpRequest& request) { setHeader(request, "Content-Type", "text/plain"); };
const auto noContentType = [](Platform::HttpRequest& request) { setHeader(request, "Content-Type", std::nullopt); };

TEST_F(StandInRefusals, TheCaptureEndpointAsksForItsHeadersAndTheDeviceReport) {
    const std::string address = notes->captureEndpoint();
    // The client has to send the report first: `check` starts from the request it recorded.
    notes->sendReport(address, client, session);
    check(recording->last("api/watch/capture", "report"), 200,
          {{"no apikey", noKey, 401},
           {"text content", asText, 415},
           {"no content type", noContentType, 415},
           {"no report", editBody([](Json& body) { body.erase("report"); }), 400},
           {"a report without its device", editBody([](Json& body) { body["report"].erase("device"); }), 400},
           {"a report that is text", editBody([](Json& body) { body["report"] = "watch"; }), 400}});

    // "fill" carries the report too.
    insert({.id = "c", .state = "transcribed", .noteID = "c", .orgID = org, .rawTranscript = "words"});
    addNote("c", org, "standard");
    notes->issueTransitKeys(token, client);
    // Marks audio and note as done on the server before `record("c")` is taken, so `fill` finds
    // nothing left to do ahead of filling the note.
    db->run("update capture set audio_uploaded = 1, note_created = 1 where id = 'c'");
    ASSERT_TRUE(notes->fill("words", address, record("c"), org, "c", session, client, token));
    check(recording->last("api/watch/capture", "fill"), 200,
          {{"fill without report", editBody([](Json& body) { body.erase("report"); }), 400}});
}

TEST_F(StandInRefusals, SealTakesOnlyASealedValueForAPrivateNote) {
    const std::string address = notes->captureEndpoint();
    addNote("shared", org, "private");
    // Used by a wrong copy alone: sealing into an existing standard note is answered 409, whereas
    // a note that does not exist gets 400.
    addNote("plain", org, "standard");
    insert({.id = "c", .state = "transcribed", .noteID = "shared", .orgID = org, .rawTranscript = "hush"});
    // The kept privacy decides the operation: for a private note `fill` sends "seal", not the
    // "fill" of the test above.
    store->keepNote("c", TestSupport::keptNote("shared", Privacy::private_));
    ASSERT_TRUE(notes->fill("hush", address, record("c"), org, "shared", session, client, token));
    // The first two cases separate two checks: one value is valid Base64 that holds no sealed
    // value, the other is not Base64 at all. The value with a key id has 1 + 16 + 12 + 16 = 45
    // bytes, its full length, so it is refused for its version and not for being short.
    check(recording->last("api/watch/capture", "seal"), 200,
          {{"text as ciphertext", editBody([](Json& body) { body["ciphertext"] = "bm90IHNlYWxlZA=="; }), 400},
           {"ciphertext not base64", editBody([](Json& body) { body["ciphertext"] = "%%%"; }), 400},
           // The person key's seal has no key id: the note key's version is no private note's.
           {"a value with a key id",
            editBody([](Json& body) { body["ciphertext"] = Platform::base64Encode(sealedShape(2, 1 + 16 + 12 + 16)); }),
            400},
           {"a standard note", editBody([](Json& body) { body["note_id"] = "plain"; }), 409},
           {"a missing note", editBody([](Json& body) { body["note_id"] = "nowhere"; }), 400},
           {"no note", editBody([](Json& body) { body.erase("note_id"); }), 400},
           {"a create of another note", editBody([](Json& body) { body["sealed_op"] = "create"; }), 400}});
}

TEST_F(StandInRefusals, ATranscriptRowCarriesItsSealedBytes) {
    insert({.id = "c", .noteID = "n", .orgID = org, .rawTranscript = "spoken"});
    writeAudio("c.wav", "recording");
    const Platform::Bytes noteKey(32, 2);
    ZorurAza::CaptureUpload pass(*store, client, token);
    // The callback is asked per capture what to do with it. Handing back a key makes the pass seal
    // the transcript and post the row that `last` picks up below.
    pass.run([&](const ZorurAza::CaptureRecord& record) -> ZorurAza::CaptureUpload::Disposition {
        return ZorurAza::CaptureUpload::Sealing::key(noteKey, std::nullopt, org, "n", record.id);
    });
    // Each wrong row is another capture's, so a taken id cannot be why it is refused.
    const auto another = [](std::function<void(Json&)> edit) {
        // The new id is set before the edit runs, and the edit is copied into the inner function
        // because `another` returns before it is used.
        return editBody([edit](Json& body) {
            body["id"] = "another";
            edit(body);
        });
    };
    // The client's row was created, hence 201. Each wrong row breaks one layer: the content type,
    // the \x prefix, whole bytes, the digits or the sealed layout. The 56 letters g take the room
    // of 28 bytes, 29 with the version, so the digits and not a short length are at fault. The
    // last value has 44 bytes where its version needs 45.
    check(recording->last("rest/v1/capture"), 201,
          {{"text content", asText, 415},
           {"no ciphertext", another([](Json& body) { body.erase("ciphertext"); }), 400},
           {"not a byte array", another([](Json& body) { body["ciphertext"] = "c2VhbGVk"; }), 400},
           {"odd digits", another([](Json& body) { body["ciphertext"] = body["ciphertext"].get<std::string>() + "0"; }),
            400},
           {"bytes that are no sealed value", another([](Json& body) { body["ciphertext"] = "\\x0102"; }), 400},
           {"not hexadecimal", another([](Json& body) { body["ciphertext"] = "\\x01" + std::string(56, 'g'); }), 400},
           {"a key id's version one byte short", another([](Json& body) {
                body["ciphertext"] = "\\x" + Platform::hexEncode(sealedShape(2, 1 + 16 + 12 + 15));
            }),
            400}});
}

}  // namespace
