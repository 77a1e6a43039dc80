#pragma once

// The bridge's members that hold JSON values; only the bridge's own sources
// include this.
#include "Platform/Async/Completion.h"
#include "tavo_helper/Core/CoreLine.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/JsonWriter.h"

#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo_helper {

struct HelperCore::State {
    struct Waiting {
        std::int64_t id;
        Platform::Completion<Json> completion;
        std::uint64_t generation;
        bool givesSession = false;  // a "session" request
    };

    // Ids only grow, so appending keeps the list ordered.
    std::vector<Waiting>::iterator findWaiting(std::int64_t id);

    std::vector<Waiting> waiting;
    std::map<std::int64_t, ProgressHandler> progress;
    std::optional<Json> started, session, key, jobs, hold, agents;
    // Opened when the set-up of the current process has ended; ordinary
    // requests wait on it.
    std::optional<Platform::Completion<bool>> setUp;

    CoreLine line;         // the parse of each line read, its storage reused
    std::string outgoing;  // lines queued in this turn; its storage reused
    std::vector<std::int64_t> outgoingIDs;
    bool outgoingAnswers = false;
    // Writes requests straight into `outgoing`, without a string of their own.
    JsonWriter writer{outgoing};
};

}  // namespace tavo_helper
