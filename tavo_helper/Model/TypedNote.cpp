#include "tavo_helper/Model/TypedNote.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReplacementFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Files/WriteAll.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Text/Utf8Sequence.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tavo_helper {

namespace {

// What a person types or pastes into the panel: even a whole book is a few
// megabytes. A larger file is no note of ours and is left where it is.
constexpr std::size_t largestTypedNote = 64 << 20;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The note in `text`, read from the file `name`: its id is the file's name.
TypedNote fromFile(const std::optional<std::string>& text, const std::filesystem::path& name) {
    if (!text) throw TypedNote::Unreadable("cannot read " + name.string());
    auto note = TypedNote::decode(*text);
    // The file name is the note's identity: a pass rewrites and removes
    // "<id>.json", so an id stored inside that named another file would
    // overwrite that note before it was handed over.
    if (name.extension() != ".json" || name.stem().empty())
        throw TypedNote::Unreadable("typed note file not named <id>.json: " + name.string());
    note.id = name.stem().string();
    return note;
}

TypedNote::Time timeOf(const struct stat& status) {
    // Linux keeps no settable birth time; the modification time stands for
    // it, set once at the first writing and carried over by rewrites.
    const auto since = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return TypedNote::Time(std::chrono::duration_cast<TypedNote::Time::duration>(since));
}

// Whether the core can be told the name: its requests carry UTF-8 only.
bool isSpeakable(const std::string& name) { return Platform::isWellFormedUtf8(name); }

// The name for a log line, every byte outside printable ASCII as \xNN: the
// exact bytes, so that a person can find the file.
std::string escapedName(const std::string& name) {
    std::string escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            escaped += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            escaped += hex;
        }
    }
    return escaped;
}

// The names in the folder open as `folder`, read through a handle of their
// own so that the folder's stays where it is. Throws std::system_error.
std::vector<std::string> namesIn(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) throwErrno("cannot list the typed notes");
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        ::close(listed);
        throwErrno("cannot list the typed notes");
    }
    std::vector<std::string> names;
    while (true) {
        errno = 0;  // the end of the listing leaves it, a failure sets it
        const dirent* entry = ::readdir(listing.get());
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) throwErrno("cannot list the typed notes");
    return names;
}

}  // namespace

std::string TypedNote::encoded() const {
    nlohmann::json object{{"id", id}, {"body", body}};
    if (org) object["org"] = *org;
    return object.dump();
}

TypedNote TypedNote::decode(const std::string& text) {
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object() || !object.contains("id") || !object["id"].is_string() || !object.contains("body") ||
        !object["body"].is_string())
        throw Unreadable("typed note without an id and a body");
    TypedNote note;
    note.id = object["id"].get<std::string>();
    // The id names the file and the note; one that could name another file is refused.
    if (note.id.empty() || note.id.find('/') != std::string::npos || note.id.find('\0') != std::string::npos ||
        note.id == "." || note.id == "..")
        throw Unreadable("typed note with an id that is not a plain name");
    note.body = object["body"].get<std::string>();
    if (object.contains("org") && object["org"].is_string()) note.org = object["org"].get<std::string>();
    return note;
}

TypedNote TypedNote::read(const std::filesystem::path& file) {
    return fromFile(Platform::readWholeFile(file, Platform::FollowLinks::no, largestTypedNote), file.filename());
}

void writeTyped(const TypedNote& note, const std::filesystem::path& folder, std::optional<TypedNote::Time> written) {
    Platform::createPrivateFolder(folder);
    // A note written through a link would land where no pass reads it.
    (void)TypedFolder::open(folder);
    const auto file = folder / (note.id + ".json");
    const auto fail = [&](const std::string& what) {
        throw std::system_error(errno, std::generic_category(), what + " " + file.filename().string());
    };
    Platform::ReplacementFile temporary(file);
    const int fd = temporary.fd().get();
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) fail("cannot make private");
    const auto text = note.encoded();
    if (!Platform::writeAll(fd, text.data(), text.size())) fail("cannot write");
    // The date sets the order of hand-over: it is set before the sync, so
    // that the note and its date reach the disk together.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           written.value_or(std::chrono::system_clock::now()).time_since_epoch())
                           .count();
    const timespec stamp{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
    const timespec times[2] = {stamp, stamp};
    if (::futimens(fd, times) != 0) fail("cannot date");
    if (::fsync(fd) != 0) fail("cannot flush");
    temporary.fd().reset();
    temporary.replace();
}

std::optional<TypedFolder> TypedFolder::open(const std::filesystem::path& folder) {
    // Never a link, not even in the folder's own place; never waiting.
    Platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        // A link in the folder's place fails as one or as no folder.
        if (errno == ELOOP || errno == ENOTDIR) throw NotOurs(folder.filename().string() + " is a link or no folder");
        throwErrno("cannot open " + folder.filename().string());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwErrno("cannot look at " + folder.filename().string());
    if (status.st_uid != ::geteuid()) throw NotOurs(folder.filename().string() + " belongs to another user");
    return TypedFolder(std::move(fd));
}

std::vector<TypedFolder::Entry> TypedFolder::notes() const {
    std::vector<Entry> entries;
    for (const auto& name : namesIn(fd_.get())) {
        if (std::filesystem::path(name).extension() != ".json") continue;
        if (!isSpeakable(name)) {
            Platform::log(Platform::LogLevel::error,
                          "typed: skipped " + escapedName(name) + ", a name that is not utf-8");
            continue;
        }
        struct stat status {};
        const auto created = ::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                                 ? timeOf(status)
                                 : TypedNote::Time::min();
        entries.push_back({name, created});
    }
    // Oldest first; the name only settles equal times the same way each pass.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.created != b.created ? a.created < b.created : a.name < b.name;
    });
    return entries;
}

TypedNote TypedFolder::read(const std::string& name) const {
    return fromFile(Platform::readWholeFileAt(fd_.get(), name, Platform::FollowLinks::no, largestTypedNote), name);
}

void TypedFolder::remove(const std::string& name) const {
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) throwErrno("cannot remove " + name);
}

void TypedFolder::removeLeftovers() const {
    std::vector<std::string> names;
    // A folder that cannot be listed holds no leftovers this pass can see.
    Platform::bestEffort("typed: listing leftovers", [&] { names = namesIn(fd_.get()); });
    for (const auto& name : names) {
        // The temporary file of a note's write cut off before its rename.
        const auto destination = Platform::ReplacementFile::destinationOf(name);
        if (!destination || !destination->ends_with(".json")) continue;
        if (::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
        const std::error_code error(errno, std::generic_category());
        Platform::logFailure("typed: removing " + escapedName(name),
                             std::make_exception_ptr(std::system_error(error, "cannot remove")));
    }
}

}  // namespace tavo_helper
