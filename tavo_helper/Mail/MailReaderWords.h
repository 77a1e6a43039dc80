#pragma once

#include "tavo_helper/Core/HelperCore.h"

#include <string>
#include <utility>

namespace tavo_helper::MailReaderWords {

// Whether the mail reader may read the stores, as the person sees it.
enum class PermissionState { notAsked, granted, denied };

// What the mail reader's window shows.
struct Stage {
    // cacheUnwritable: the reader is on and the stores may be read, but the
    // copy of Messages' database cannot be made in the helper's cache folder.
    enum class Case { needsAccess, idle, nothingHere, ready, cacheUnwritable };

    Case is = Case::idle;
    PermissionState access = PermissionState::notAsked;  // meaningful for needsAccess only
    std::string cacheFolder;                             // meaningful for cacheUnwritable only

    static Stage needsAccess(PermissionState access) { return {Case::needsAccess, access, {}}; }
    static Stage idle() { return {Case::idle, PermissionState::notAsked, {}}; }
    static Stage nothingHere() { return {Case::nothingHere, PermissionState::notAsked, {}}; }
    static Stage ready() { return {Case::ready, PermissionState::notAsked, {}}; }
    static Stage cacheUnwritable(std::string folder) {
        return {Case::cacheUnwritable, PermissionState::notAsked, std::move(folder)};
    }

    bool operator==(const Stage& other) const {
        return is == other.is && (is != Case::needsAccess || access == other.access) &&
               (is != Case::cacheUnwritable || cacheFolder == other.cacheFolder);
    }
};

inline constexpr const char* problemLine =
    "tavo helper could not read your mail and messages just now. nothing was changed; try again in a moment.";

// What the reader says when the copy of Messages' database cannot be made in
// `folder`: what is wrong and where, which no permission of the stores mends.
std::string cacheLine(const std::string& folder);

// "read 12 mail and 3 messages, found 2 dates, 1 deadline": plain digits,
// "mail" never plural, the count `found` not shown.
std::string countsLine(const HelperCore::MailCounts& counts);

// "event: dinner on the terrace, 2025-05-14": the kind, the text and the
// first 10 characters of the start (all of a shorter one).
std::string foundLine(const HelperCore::MailFound& found);

}  // namespace tavo_helper::MailReaderWords
