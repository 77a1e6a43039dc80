#include "PortalProcess.h"

#include <algorithm>

namespace TestSupport {

PortalProcess::PortalProcess(Platform::ManualExecutor& executor, std::vector<std::string> arguments)
    : executor_(executor) {
    child_ = Platform::ChildProcess::launch(
        Platform::LaunchOptions{TAVO_STAND_IN_PORTAL, std::move(arguments), {}, std::nullopt}, executor,
        [this](Platform::Bytes bytes) {
            // A chunk may end in mid-line, so the tail stays in partial_: "rea" then "dy\nx"
            // yields "ready" and keeps "x".
            partial_.append(bytes.begin(), bytes.end());
            for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        },
        [](Platform::ExitStatus) {});
}

PortalProcess::~PortalProcess() {
    // The output callback captures this, so what is still queued must run before the members go.
    child_.reset();
    executor_.runReady();
}

bool PortalProcess::waitFor(const std::string& line) {
    std::size_t at = lines_.size();
    const bool said = executor_.runUntil(
        [&] {
            auto found = std::find(lines_.begin() + static_cast<std::ptrdiff_t>(seen_), lines_.end(), line);
            at = static_cast<std::size_t>(found - lines_.begin());
            return found != lines_.end();
        },
        std::chrono::milliseconds(10000));
    // Moves past the match, skipping earlier lines too: a match at index 1 sets 2. A timeout
    // leaves seen_ alone, so those lines can still match.
    if (said) seen_ = at + 1;
    return said;
}

void PortalProcess::send(const std::string& command) {
    const std::string line = command + "\n";
    child_->write(Platform::asBytes(line));
}

}  // namespace TestSupport
