// The capture endpoint's bodies and the readers of its answers.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Http/HttpTransport.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "Platform/Text/Iso8601.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/NetworkFault.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

using namespace ServerNotesSupport;

// The body is taken by value and gains the queue report, so callers can build it inline. A
// "report" entry already present would be replaced.
nlohmann::json ServerNotes::withReport(nlohmann::json body) const {
    body["report"] = captures_.queueReport(now(), appVersion_);
    return body;
}

nlohmann::json ServerNotes::asideBody(const CaptureRecord& record, const std::string& org, CaptureTime now) {
    nlohmann::json body = {
        {"op", "aside"},
        {"capture_id", record.id},
        {"org", org},
        {"started_at", Platform::formatIso8601Seconds(record.startedAt)},
        {"heard_nothing", heardNothing(record, now)},
        {"speech_heard", record.speechEndMs.has_value()},
        {"stock_only", isStockOnly(record.rawTranscript, record.durationMs)},
    };
    if (record.durationMs) body["duration_ms"] = *record.durationMs;
    return body;
}

nlohmann::json ServerNotes::createBody(const CaptureRecord& record, const std::string& org, const std::string& note,
                                       const std::string& audioPath, const TransitKey& transitKey) {
    nlohmann::json body = {
        {"op", "create"},
        {"capture_id", record.id},
        {"org", org},
        {"audio_path", audioPath},
        {"key_id", transitKey.keyID},
        {"started_at", Platform::formatIso8601Seconds(record.startedAt)},
    };
    // An unknown duration is left out of the body, not sent as null.
    if (record.durationMs) body["duration_ms"] = *record.durationMs;
    // The transcript travels with the creation only if it has text, and this test is also what
    // makes the dereference valid. Its label "#create" differs from the "#fill" used for a later
    // transcript.
    if (!isBlank(record.rawTranscript)) {
        body["sealed_transcript"] =
            Seal::sealTransitTranscript(transitKey, org, note, record.id + "#create", *record.rawTranscript);
    }
    return body;
}

std::string ServerNotes::refusalMessage(const HTTPResponse& answer) {
    // An empty 2xx answer has nothing to parse. Otherwise the "error" text is preferred: a 400
    // with {"error":"full"} yields "full", and a body that is not an object falls back to the
    // answer's own text.
    const bool emptySuccess = answer.status >= 200 && answer.status <= 299 && answer.data.empty();
    if (!emptySuccess) {
        if (auto object = parseObject(answer.data)) {
            if (auto error = textOf(*object, "error")) return *error;
        }
    }
    return answer.text();
}

// Success takes both a 200 and a JSON object; a missing "applied" then counts as true. A 200 with
// any other body is thrown as a refusal, like an error status.
bool ServerNotes::appliedAnswer(const HTTPResponse& answer, const std::string& op) {
    if (answer.status == 200) {
        if (auto object = parseObject(answer.data)) return boolOf(*object, "applied").value_or(true);
    }
    if (answer.status == 401) throw AuthError::signedOut();
    throw Refused::server(op, answer.status, refusalMessage(answer));
}

// An empty result means that the answer decides nothing, and askAside turns it into an exception.
// So a 200 without a readable "set_aside" is not taken for a note.
std::optional<Aside> ServerNotes::asideVerdict(const HTTPResponse& answer) {
    const auto object = answer.data.empty() ? std::nullopt : parseObject(answer.data);
    if (answer.status == 200) {
        if (!object) return std::nullopt;
        auto setAside = boolOf(*object, "set_aside");
        if (!setAside) return std::nullopt;
        return *setAside ? Aside::setAside : Aside::note;
    }
    // A conflict that names no reason lets the capture count as a note; one that says private or
    // rekey gives no verdict.
    if (answer.status == 409 && conflictReason(answer) == ConflictReason::none) return Aside::note;
    return std::nullopt;
}

ConflictReason ServerNotes::conflictReason(const HTTPResponse& answer) {
    if (answer.status != 409 || answer.data.empty()) return ConflictReason::none;
    const auto object = parseObject(answer.data);
    if (!object) return ConflictReason::none;
    // Private is tested first, so an answer carrying both flags is treated as private and not
    // merely as a lost key.
    if (boolOf(*object, "private") == true) return ConflictReason::private_;
    if (boolOf(*object, "rekey") == true) return ConflictReason::rekey;
    return ConflictReason::none;
}

// Both spellings of the same bytes end as the same base64 text and can be compared as strings.
// "\x0102" gives the bytes 01 02 and so "AQI="; "\x010" has an odd number of digits and gives
// nothing.
std::optional<std::string> ServerNotes::decodeBytea(std::string_view text) {
    if (text.starts_with("\\x")) {
        const std::string_view digits = text.substr(2);
        if (digits.size() % 2 != 0) return std::nullopt;
        auto bytes = Platform::hexDecode(digits);
        if (!bytes) return std::nullopt;
        return Platform::base64Encode(*bytes);
    }
    auto bytes = Seal::base64(text);
    if (!bytes) return std::nullopt;
    return Platform::base64Encode(*bytes);
}

// Tells failures that would meet every further request, such as being signed out, from those of a
// single item. The loops in refreshPrivacy and issueTransitKeys rethrow the first kind and log the
// second.
bool ServerNotes::isFatalSyncError(const std::exception& error) {
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) return auth->kind() == AuthError::Case::signedOut;
    if (const auto* http = dynamic_cast<const Platform::HttpError*>(&error)) return NetworkFault::notSent(*http);
    return false;
}

// A null pointer is not fatal. Something thrown that does not derive from std::exception is not
// caught here and passes on to the caller.
bool ServerNotes::isFatalSyncError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return isFatalSyncError(failure);
    }
}

}  // namespace ZorurAza
