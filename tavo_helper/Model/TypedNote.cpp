#include "tavo_helper/Model/TypedNote.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReplacementFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Files/WriteAll.h"
#include "Platform/Log/BestEffort.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace tavo_helper {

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
    const auto text = Platform::readWholeFile(file);
    if (!text) throw Unreadable("cannot read " + file.filename().string());
    auto note = decode(*text);
    // The file name is the note's identity: a pass rewrites and removes
    // "<id>.json", so an id stored inside that named another file would
    // overwrite that note before it was handed over.
    if (file.extension() != ".json" || file.stem().empty())
        throw Unreadable("typed note file not named <id>.json: " + file.filename().string());
    note.id = file.stem().string();
    return note;
}

void writeTyped(const TypedNote& note, const std::filesystem::path& folder, std::optional<TypedNote::Time> written) {
    Platform::createPrivateFolder(folder);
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

void removeTypedLeftovers(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that cannot be listed (not made yet) holds no leftovers.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The temporary file of a note's write cut off before its rename.
        const auto name = it->path().filename().string();
        const auto destination = Platform::ReplacementFile::destinationOf(name);
        if (!destination || !destination->ends_with(".json")) continue;
        std::error_code removal;
        if (!std::filesystem::remove(it->path(), removal) && removal) {
            Platform::logFailure("typed: removing " + it->path().filename().string(),
                                 std::make_exception_ptr(std::system_error(removal, "cannot remove")));
        }
    }
}

TypedNote::Time creationDate(const std::filesystem::path& file) {
    // Linux keeps no settable birth time; the modification time stands for
    // it, set once at the first writing and carried over by rewrites.
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) return TypedNote::Time::min();
    const auto since = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return TypedNote::Time(std::chrono::duration_cast<TypedNote::Time::duration>(since));
}

}  // namespace tavo_helper
