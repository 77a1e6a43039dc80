#include "ZorurAza/Devices/RelayInbox.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/PropertyList/PropertyList.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace ZorurAza {
namespace {

// The hidden temporary of an atomic replace: ".<id>.plist.XXXXXX".
bool isLeftover(const std::string& name) {
    static const std::regex pattern(R"(^\..+\.plist\.[A-Za-z0-9]{6}$)");
    return std::regex_match(name, pattern);
}

}  // namespace

RelayInbox::RelayInbox(std::filesystem::path directory) : directory_(std::move(directory)) {
    Platform::bestEffort("relay inbox folder", [&] { Platform::createPrivateFolder(directory_); });
    Platform::bestEffort("relay inbox leftovers", [&] {
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            if (isLeftover(entry.path().filename().string())) std::filesystem::remove(entry.path());
        }
    });
}

std::optional<std::filesystem::path> RelayInbox::fileOf(const std::string& capture) const {
    if (capture.empty() || capture == "." || capture == ".." ||
        capture.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    return directory_ / (capture + ".plist");
}

void RelayInbox::put(const RelayMessage& message) {
    if (message.kind() == RelayMessage::Kind::transcribe) return;
    auto file = fileOf(message.capture());
    if (!file) return;
    nlohmann::json dictionary = nlohmann::json::object();
    for (const auto& [key, value] : message.dictionary())
        dictionary[key] = value;
    Platform::Bytes bytes;
    if (!Platform::bestEffort("relay answer", [&] { bytes = Platform::PropertyList::binary(dictionary); })) return;
    std::lock_guard guard(lock_);
    Platform::bestEffort("relay answer", [&] { Platform::replaceFileAtomically(*file, Platform::toString(bytes)); });
}

std::optional<RelayMessage> RelayInbox::answer(const std::string& capture) const {
    auto file = fileOf(capture);
    if (!file) return std::nullopt;
    std::lock_guard guard(lock_);
    // What the file holds, up to what an answer may hold: a larger file is
    // no answer.
    const auto bytes = Platform::readWholeFile(*file, Platform::FollowLinks::no, maxAnswerBytes);
    if (!bytes) return std::nullopt;
    // An answer is one dictionary of texts: nothing nests in it.
    auto value = Platform::PropertyList::read(Platform::asBytes(*bytes), 1);
    if (!value) return std::nullopt;
    auto message = RelayMessage::from(*value);
    // A file that answers another capture is not this one's answer.
    if (!message || message->capture() != capture) return std::nullopt;
    return message;
}

void RelayInbox::remove(const std::string& capture) {
    auto file = fileOf(capture);
    if (!file) return;
    std::lock_guard guard(lock_);
    std::error_code error;
    // An answer already taken (by another waiter of the capture) is no failure.
    if (!std::filesystem::remove(*file, error) && error) {
        Platform::logFailure("relay answer removal",
                             std::make_exception_ptr(std::filesystem::filesystem_error("cannot remove", *file, error)));
    }
}

bool RelayInbox::isEmpty() const {
    std::lock_guard guard(lock_);
    std::error_code error;
    std::filesystem::directory_iterator entries(directory_, error);
    if (error) return true;
    return entries == std::filesystem::directory_iterator();
}

}  // namespace ZorurAza
