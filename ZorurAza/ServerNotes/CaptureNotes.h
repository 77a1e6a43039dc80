#pragma once

#include "ZorurAza/Capture/CaptureNote.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/Privacy.h"
#include "ZorurAza/ServerNotes/SyncOutcome.h"

#include <optional>
#include <stop_token>
#include <string>

namespace ZorurAza {

class NoteKeyring;
class Session;
class SupabaseHTTP;

// What the capture service asks of the server side of its captures.
class CaptureNotes {
public:
    virtual ~CaptureNotes() = default;

    virtual std::optional<std::string> meta(const std::string& key) = 0;
    virtual void setMeta(const std::string& key, const std::string& value) = 0;
    // Every finished capture without a note gets a note of its own in `org`.
    virtual void materialize(const std::string& org) = 0;
    // Never fails.
    virtual Privacy privacy(const CaptureRecord& record) = 0;
    // Told right after a capture received its transcript.
    virtual void transcribed(const CaptureRecord& record) = 0;
    virtual std::optional<CaptureNote> view(const CaptureRecord& record) = 0;
    // One sync run; `keys` may be null.
    virtual SyncOutcome sync(Session& session, const SupabaseHTTP& http, NoteKeyring* keys,
                             std::stop_token stop = {}) = 0;
};

}  // namespace ZorurAza
