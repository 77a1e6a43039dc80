#pragma once

#include "Platform/Async/Executor.h"

#include <QtDBus/QDBusConnection>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tavo_helper {

// One running helper per session: the copy that owns a well-known name on
// the session bus is the running one. A later copy of the same or an older
// build tells it to show its window and ends; a newer build asks it to quit,
// ends it when it does not (only while that very process still owns the
// name), and goes on. The running copy's build is read from the Info keys
// beside its own executable, never asked of it, so a copy that is merely
// busy is never taken for an older one. A copy whose build cannot be read at
// all (no pid, an executable link or an Info file this process may not read)
// may be the same build: it is asked to quit but never ended, and this copy
// ends only once that one has heard the request and stayed, so a copy busy
// past the wait, which quits when it gets to the request, is waited for and
// the person is never left with no copy. A copy started by the helper's own
// relaunch waits for the old one to end instead.
class RunningCopy {
public:
    static constexpr const char* busName = "com.quillmere.notes.helper";
    static constexpr const char* objectPath = "/com/quillmere/notes/helper";
    static constexpr const char* interfaceName = "com.quillmere.notes.helper.Copy";

    enum class Start { ordinary, relaunch };
    enum class Outcome { runs, endThisCopy };
    struct Answers {
        std::function<void()> showWindow;  // a later copy asks this one to show itself
        std::function<void()> quit;        // a newer build asks this one to end
    };
    struct Waits {
        std::chrono::milliseconds quit{5000};       // for an older copy to quit
        std::chrono::milliseconds relaunch{15000};  // for the copy that relaunched this one to end
    };

    // The build of the running process of a pid, none when it cannot be read.
    using ReadBuild = std::function<std::optional<std::uint64_t>(std::int64_t pid)>;

    // Answers arrive as jobs on `main`. `readBuild`: none reads it from
    // beside the process's executable (`knownBuildOfProcess`).
    RunningCopy(QDBusConnection bus, Platform::Executor& main, std::uint64_t build, Answers answers,
                ReadBuild readBuild = {});
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    // Claims the name, dealing with a copy that holds it. Blocking.
    Outcome claim(Start start, Waits waits);
    Outcome claim(Start start) { return claim(start, Waits{}); }
    // Whether this copy owns the name.
    bool owns() const;

    // The build number in the Info keys beside `executable`:
    // "CFBundleVersion", text of a whole decimal number (a "+" allowed); 0
    // when there is no Info file, or the key is absent, not such text,
    // negative or out of range; none when the Info file is there but cannot
    // be read (not a regular file, a link, unreadable, not a JSON object).
    static std::optional<std::uint64_t> buildBeside(const std::filesystem::path& executable);
    // The build of the running process `pid`, from beside its own
    // executable; 0 when that executable is gone (removed or replaced since
    // the process started, so the process is older than what is installed);
    // none when its executable link or its Info file cannot be read.
    static std::optional<std::uint64_t> knownBuildOfProcess(std::int64_t pid);
    // The same, 0 when it cannot be read: this process's own build.
    static std::uint64_t buildOfProcess(std::int64_t pid) { return knownBuildOfProcess(pid).value_or(0); }

private:
    class Object;
    bool tryOwn();
    bool waitForFreeName(std::chrono::milliseconds limit) const;
    // Waits for a copy asked to quit to give the name up: without limit
    // while it has not answered the request, then `limit` more.
    bool waitForCopyToLeave(const class QDBusPendingCall& asked, std::chrono::milliseconds limit) const;

    QDBusConnection bus_;
    std::uint64_t build_;
    ReadBuild readBuild_;
    std::unique_ptr<Object> object_;
    bool owns_ = false;
};

}  // namespace tavo_helper
