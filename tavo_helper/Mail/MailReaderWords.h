#pragma once

#include "tavo_helper/Core/HelperCore.h"

#include <string>

namespace tavo_helper::MailReaderWords {

// Whether the mail reader may read the stores, as the person sees it.
enum class PermissionState { notAsked, granted, denied };

// What the mail reader's window shows.
struct Stage {
    enum class Case { needsAccess, idle, nothingHere, ready };

    Case is = Case::idle;
    PermissionState access = PermissionState::notAsked;  // meaningful for needsAccess only

    static Stage needsAccess(PermissionState access) { return {Case::needsAccess, access}; }
    static Stage idle() { return {Case::idle}; }
    static Stage nothingHere() { return {Case::nothingHere}; }
    static Stage ready() { return {Case::ready}; }

    bool operator==(const Stage& other) const {
        return is == other.is && (is != Case::needsAccess || access == other.access);
    }
};

inline constexpr const char* problemLine =
    "tavo helper could not read your mail and messages just now. nothing was changed; try again in a moment.";

// "read 12 mail and 3 messages, found 2 dates, 1 deadline": plain digits,
// "mail" never plural, the count `found` not shown.
std::string countsLine(const HelperCore::MailCounts& counts);

// "event: dinner on the terrace, 2025-05-14": the kind, the text and the
// first 10 characters of the start (all of a shorter one).
std::string foundLine(const HelperCore::MailFound& found);

}  // namespace tavo_helper::MailReaderWords
