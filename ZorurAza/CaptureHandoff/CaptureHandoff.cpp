#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"

#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace ZorurAza {

CaptureHandoff::CaptureHandoff(CaptureStore& captures, ServerNotes& notes, const SupabaseHTTP& http,
                               std::shared_ptr<HandoffTransport> transport, std::filesystem::path staging)
    : captures_(captures),
      notes_(notes),
      endpoint_(http.endpoint()),
      transport_(std::move(transport)),
      staging_(std::move(staging)),
      now_([] { return std::chrono::system_clock::now(); }) {}

CaptureHandoff::Log CaptureHandoff::log() const {
    std::lock_guard lock(settingsLock_);
    return log_;
}

void CaptureHandoff::setLog(Log log) {
    std::lock_guard lock(settingsLock_);
    log_ = std::move(log);
}

std::int64_t CaptureHandoff::partBytes() const {
    std::lock_guard lock(settingsLock_);
    return partBytes_;
}

void CaptureHandoff::setPartBytes(std::int64_t bytes) {
    if (bytes <= 0) throw std::invalid_argument("part size must be positive");
    std::lock_guard lock(settingsLock_);
    partBytes_ = bytes;
}

CaptureHandoff::Clock CaptureHandoff::now() const {
    std::lock_guard lock(settingsLock_);
    return now_;
}

void CaptureHandoff::setNow(Clock now) {
    std::lock_guard lock(settingsLock_);
    now_ = std::move(now);
}

CaptureHandoff::Report CaptureHandoff::handOff(const std::string&) { throw std::logic_error("not yet"); }

void CaptureHandoff::complete(const std::string&, std::optional<std::int64_t>, const Platform::Bytes&,
                              std::exception_ptr) {}

bool CaptureHandoff::isEligible(const CaptureRecord&) { throw std::logic_error("not yet"); }
std::vector<CaptureHandoff::Kind> CaptureHandoff::jobsFor(const CaptureRecord&, const std::set<std::string>&) {
    throw std::logic_error("not yet");
}
std::vector<CaptureHandoff::Kind> CaptureHandoff::stageTransit(const CaptureRecord&, const TransitKey&) {
    throw std::logic_error("not yet");
}
CaptureHandoff::Prepared CaptureHandoff::perform(const CaptureRecord&, const Kind&, const std::string&) {
    throw std::logic_error("not yet");
}
Platform::HttpRequest CaptureHandoff::storageRequest(const std::string&, const std::string&) const {
    throw std::logic_error("not yet");
}
std::filesystem::path CaptureHandoff::stageBody(const CaptureRecord&, const Kind&, nlohmann::json) {
    throw std::logic_error("not yet");
}
std::filesystem::path CaptureHandoff::folder(const std::string&) const { throw std::logic_error("not yet"); }

}  // namespace ZorurAza
