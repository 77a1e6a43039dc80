/*
 * Reads two things the server keeps for this person or device: the device report and the capture
 * language. Both need a signed-in session, and trouble on the way becomes an empty or false
 * answer. The report is only returned, while the language is written to the notes' meta values,
 * where language() finds it.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "Platform/Http/Url.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

std::optional<nlohmann::json> CaptureService::readDeviceReport() {
    if (!session_ || !http_ || !session_->isSignedIn()) return std::nullopt;
    // Filled only by the last step of the block, so any earlier return or failure leaves it empty.
    std::optional<nlohmann::json> row;
    Platform::bestEffort("device report read", [&] {
        const std::string token = session_->accessToken();
        // The device id is stored text: encoded, it stays one filter value.
        const std::string path = "rest/v1/device_report?device=eq." +
                                 Platform::percentEncode(captures_->queueDevice()) +
                                 "&select=device,kind,app_version,changes,changes_oldest_ms,recordings,"
                                 "recordings_oldest_ms,kept,derived,refusal,refusal_status,refused_at,pushed_at,"
                                 "received_at";
        const auto answer = http_->send("GET", path, token, std::nullopt, "application/json");
        if (answer.status != 200) return;
        // Parsing without exceptions turns malformed text into a discarded value, which fails the
        // array check just as an empty body does.
        const auto value = answer.data.empty()
                               ? nlohmann::json()
                               : nlohmann::json::parse(answer.data.begin(), answer.data.end(), nullptr, false);
        if (!value.is_array() || value.empty()) return;
        // One entry that is not an object rejects the whole answer, even if the first entry is
        // good.
        if (!std::all_of(value.begin(), value.end(), [](const auto& entry) { return entry.is_object(); })) return;
        row = value.front();
    });
    return row;
}

bool CaptureService::refreshLanguage() {
    if (!session_ || !session_->isSignedIn()) return false;
    std::optional<std::string> preference;
    if (!Platform::bestEffort("capture language preference",
                              [&] { preference = session_->captureLanguagePreference(); })) {
        return false;
    }
    // An empty text reads as no choice: the device's language applies.
    Platform::bestEffort("capture language write",
                         [&] { notes_->setMeta("capture_language", preference.value_or("")); });
    // True tells that the preference was read; a failed write does not change it.
    return true;
}

}  // namespace ZorurAza
