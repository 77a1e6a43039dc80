#pragma once

#include "Platform/Text/Iso8601.h"
#include "ZorurAza/Devices/RelayInbox.h"
#include "ZorurAza/Devices/RelayTransport.h"
#include "ZorurAza/Transcription/PhoneRelay.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ZorurAza {

// The watch's end of the phone relay: it sends a recording to the phone
// and waits for the text; answers that come while nobody waits stay in the
// inbox for the next transcription of that capture. Thread-safe. The relay's
// lock is taken before the inbox's, never the other way.
class ConnectivityRelay final : public PhoneRelay {
public:
    static constexpr double defaultWait = 90;
    using Clock = std::function<Platform::SystemTime()>;

    // `wait`: the seconds a transcription waits for its answer (finite, not
    // negative). `now` is read at the start of a wait and at every check,
    // which comes at least every half second.
    ConnectivityRelay(
        RelayTransport& transport, RelayInbox& inbox, double wait = defaultWait,
        Clock now = [] { return std::chrono::system_clock::now(); });
    ConnectivityRelay(const ConnectivityRelay&) = delete;
    ConnectivityRelay& operator=(const ConnectivityRelay&) = delete;

    // The phone takes requests now, or answers wait in the inbox.
    bool reachable() const override;
    // The capture is the recording's file name without its extension. Throws
    // RelayError; Platform::Cancelled on a stop request.
    std::string transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                           std::stop_token stop = {}) override;
    // A dictionary from the phone: an answer is kept in the inbox, then its
    // waiters are woken; with none waiting, onAnswer is called.
    void receive(const nlohmann::json& dictionary);

    std::function<void(const std::string& capture)> onAnswer() const;
    void setOnAnswer(std::function<void(const std::string& capture)> callback);

private:
    struct Waiter;

    std::optional<RelayMessage> waitForAnswer(const std::string& capture, std::stop_token stop);
    std::string settle(const RelayMessage& answer);
    // Removes the waiter; true when it was still there (so no answer came).
    bool unregister(const std::string& capture, const std::string& key);

    RelayTransport& transport_;
    RelayInbox& inbox_;
    const double wait_;
    const Clock now_;
    mutable std::mutex lock_;
    std::map<std::string, std::map<std::string, std::shared_ptr<Waiter>>> waiters_;
    std::function<void(const std::string&)> onAnswer_;
};

}  // namespace ZorurAza
