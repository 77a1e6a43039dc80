#pragma once

#include "ZorurAza/Capture/CaptureNote.h"
#include "ZorurAza/Capture/CaptureRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// One entry of a capture list: a capture and the note it became. It answers
// what a phone or watch list shows of the entry and why it still waits.
struct CaptureItem {
    // Why an item still waits.
    enum class Holding : unsigned char { none, signIn, aiServices, onItsWay };
    // Whether the person is signed in, as `holding` weighs it.
    enum class SignIn : unsigned char { signedOut, signedIn };

    // Write-out attempts after which a recorded capture counts as stuck.
    static constexpr std::int64_t rescueAttempts = 3;

    CaptureRecord capture;
    std::optional<CaptureNote> note;

    const std::string& id() const { return capture.id; }

    // The notes' markup grammar (CaptureMarkup), offered here for lists.
    static std::string withoutMarks(std::string_view text);
    static std::string stripMarkup(std::string_view text);
    static bool showsMark(std::string_view text);

    // The text a list shows: the note's text or body with its markup removed,
    // else the transcript; none for a private note or when nothing is left.
    static std::optional<std::string> shown(const std::optional<CaptureNote>& note,
                                            const std::optional<std::string>& rawTranscript);
    std::optional<std::string> shownText() const;

    // The shown text is still just what was heard (the server has not yet
    // rewritten it); canonically equivalent texts count as equal.
    static bool heard(const std::optional<CaptureNote>& note, const std::optional<std::string>& rawTranscript);
    bool showsHeard() const;

    static bool locked(const std::optional<CaptureNote>& note);
    bool isLocked() const;

    // The standard note's one-line summary without marks, or none.
    std::optional<std::string> listLine() const;

    // Transcribed to nothing but white space.
    bool heardNothing() const;
    // Still recorded after `rescueAttempts` write-out attempts.
    bool notWrittenOut() const;

    Holding holding(SignIn signIn) const;

    bool operator==(const CaptureItem&) const = default;
};

}  // namespace ZorurAza
