#pragma once

#include "ZorurAza/Devices/RelayMessage.h"

#include <filesystem>
#include <string>

namespace ZorurAza {

// The channel between watch and phone, supplied by the host: it brings a
// request with its recording to the phone, and the phone's answer back to
// ConnectivityRelay::receive.
class RelayTransport {
public:
    virtual ~RelayTransport() = default;
    // The phone can take a request now.
    virtual bool isReachable() const = 0;
    // A request for that capture is already on its way.
    virtual bool isPending(const std::string& capture) const = 0;
    // Sends the file with the message (always a transcribe request); never fails.
    virtual void send(const std::filesystem::path& file, const RelayMessage& message) = 0;
};

}  // namespace ZorurAza
