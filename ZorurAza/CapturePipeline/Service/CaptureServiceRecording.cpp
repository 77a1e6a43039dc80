/*
 * Starts and stops a recording and lists the captures with their notes. Starting picks the id
 * under which the recorder files the capture, and stopping uses the id the recorder hands back to
 * load the stored record. The listing pairs each stored capture with the view the notes store
 * gives of it.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "Platform/Crypto/Uuid.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace ZorurAza {

namespace {

std::string lowerCased(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string CaptureService::start(std::shared_ptr<AudioSource> source) {
    std::optional<std::string> noteID;
    if (!recorder_->activeID()) {
        // The capture becomes the seed of a note whose transit key is already
        // here, so its first write needs no key request.
        Platform::bestEffort("transit note take", [&] { noteID = captures_->takeTransitNote(); });
    }
    // A fresh UUID is put in lower case, while a transit note's id is used exactly as it was
    // returned.
    const std::string id = noteID ? *noteID : lowerCased(Platform::newUuid());
    const auto startedAt = std::chrono::system_clock::now();
    return recorder_->start(std::move(source), id, startedAt, language());
}

std::optional<CaptureRecord> CaptureService::stop() {
    const auto stopped = recorder_->stop();
    if (!stopped) return std::nullopt;
    // Done before the record is read back, so the caller gets it as it stands afterwards.
    if (const auto org = notes_->meta("org")) notes_->materialize(*org);
    return captures_->capture(stopped->id);
}

bool CaptureService::isRecording() const { return recorder_->activeID().has_value(); }

std::vector<CaptureItem> CaptureService::items() {
    auto all = captures_->all();
    if (dynamic_cast<ServerNotes*>(notes_.get()) != nullptr) {
        std::erase_if(all, [this](const CaptureRecord& capture) {
            std::optional<std::string> mark;
            Platform::bestEffort("aside mark read", [&] { mark = captures_->meta("aside:" + capture.id); });
            // A mark that could not be read stays empty and never equals "set_aside", so a failed
            // read keeps the capture listed.
            return mark == "set_aside";
        });
    }
    std::vector<CaptureItem> items;
    items.reserve(all.size());
    for (auto& capture : all) {
        // Taken first, because the next line moves the capture away.
        auto note = notes_->view(capture);
        items.push_back(CaptureItem{std::move(capture), std::move(note)});
    }
    return items;
}

}  // namespace ZorurAza
