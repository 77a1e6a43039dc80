/*
 * Claims a well-known session bus name for this process and settles matters with a process that
 * already holds it. The constructor puts the bus object up before claim tries for the name, so the
 * owner of the name can be asked to show its window or quit from the start. When the name is
 * taken, claim compares build numbers, then either defers to the holder or asks it to quit and
 * polls the bus until the name is free. Those waits process Qt events, so other work can run
 * inside claim. The last tryOwn sets owns_, which decides whether the destructor releases the
 * name.
 */
#include "tavo_helper/App/Shell/RunningCopy.h"

#include "Platform/Files/WholeFile.h"
#include "Platform/Info/InfoKeys.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"

#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusVirtualObject>

#include <sys/types.h>
#include <charconv>
#include <climits>
#include <csignal>
#include <stdexcept>
#include <string>

namespace tavo_helper {

namespace {

// Bounds the blocking requests made through call; the quit request in claim is sent without it.
constexpr int callTimeoutMs = 2000;

void logError(std::string_view label, const std::string& description) {
    Platform::logFailure(label, std::make_exception_ptr(std::runtime_error(description)));
}

QDBusMessage call(QDBusConnection& bus, const char* member) {
    auto message = QDBusMessage::createMethodCall(RunningCopy::busName, RunningCopy::objectPath,
                                                  RunningCopy::interfaceName, member);
    // With auto-start on, a message to a name nobody owns could make the bus launch a program for
    // it.
    message.setAutoStartService(false);
    // The running copy may be this very process in tests: keep serving events.
    return bus.call(message, QDBus::BlockWithGui, callTimeoutMs);
}

}  // namespace

// The answering end of the bus object. Requests are matched by interface and member name, and the
// callbacks are posted to main_ instead of running inside the bus handler.
class RunningCopy::Object : public QDBusVirtualObject {
public:
    Object(QDBusConnection bus, Platform::Executor& main, std::uint64_t build, Answers answers)
        : bus_(std::move(bus)), main_(main), build_(build), answers_(std::move(answers)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
                   "<interface name=\"%1\"><method name=\"ShowWindow\"/><method name=\"Quit\"/>"
                   "<method name=\"Build\"><arg type=\"t\" direction=\"out\"/></method></interface>")
            .arg(interfaceName);
    }

    // Returning false tells Qt the message was not handled, so the caller gets an error reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != interfaceName) return false;
        const auto member = message.member();
        // Earlier versions ask a running copy for its build.
        if (member == "Build") {
            // The cast picks the D-Bus type "t" that introspect announces.
            bus_.send(message.createReply(QVariant::fromValue(static_cast<qulonglong>(build_))));
            return true;
        }
        std::function<void()>* answer = member == "ShowWindow" ? &answers_.showWindow
                                        : member == "Quit"     ? &answers_.quit
                                                               : nullptr;
        if (!answer) return false;
        // The reply goes out without waiting for the posted job, so it means "heard", not "done";
        // waitForCopyToLeave counts on that difference. An empty callback is still answered.
        if (*answer) main_.post(*answer);
        bus_.send(message.createReply());
        return true;
    }

private:
    QDBusConnection bus_;
    Platform::Executor& main_;
    std::uint64_t build_;
    Answers answers_;
};

RunningCopy::RunningCopy(QDBusConnection bus, Platform::Executor& main, std::uint64_t build, Answers answers,
                         ReadBuild readBuild)
    : bus_(std::move(bus)),
      build_(build),
      readBuild_(readBuild ? std::move(readBuild) : ReadBuild(&RunningCopy::knownBuildOfProcess)),
      object_(std::make_unique<Object>(bus_, main, build, std::move(answers))) {
    if (!bus_.isConnected()) return;
    if (!bus_.registerVirtualObject(objectPath, object_.get()))
        logError("running copy", ("cannot serve " + std::string(objectPath)));
}

RunningCopy::~RunningCopy() {
    // An unconnected bus has no interface object, so this check must come before the name is
    // released.
    if (!bus_.isConnected()) return;
    bus_.unregisterObject(objectPath);
    if (owns_) bus_.interface()->unregisterService(busName);
}

bool RunningCopy::owns() const { return owns_; }

// Asks for the name without queueing: a taken name fails at once, and a later copy cannot replace
// this one as owner. A failed call counts as not owning.
bool RunningCopy::tryOwn() {
    const auto reply = bus_.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    owns_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return owns_;
}

// Looks at the name before the clock, so even a zero limit checks once. True is only a snapshot:
// another process may take the name right after, which is why claim still calls tryOwn.
bool RunningCopy::waitForFreeName(std::chrono::milliseconds limit) const {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (!bus_.interface()->isServiceRegistered(busName).value()) return true;
        if (timer.elapsed() >= limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
}

std::optional<std::uint64_t> RunningCopy::buildBeside(const std::filesystem::path& executable) {
    const auto file = executable.parent_path() / Platform::InfoKeys::fileName;
    std::error_code error;
    // Does not follow links, so a dangling link counts as present and goes on to the read, which
    // is told not to follow it, instead of passing for a missing file.
    const auto status = std::filesystem::symlink_status(file, error);
    // No Info keys at all: a build given no number.
    if (status.type() == std::filesystem::file_type::not_found) return 0;
    const auto text = Platform::readWholeFile(file, Platform::FollowLinks::no, Platform::InfoKeys::largestFile);
    // Parsing without exceptions yields a discarded value on bad JSON, which fails the object test
    // below just as an unread file does.
    const auto info = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!info.is_object()) {
        logError("running copy", "cannot read the running copy's build from " + file.string());
        return std::nullopt;
    }
    const auto found = info.find("CFBundleVersion");
    if (found == info.end() || !found->is_string()) return 0;
    std::string_view number = found->get_ref<const std::string&>();
    // from_chars takes no leading plus: "+42" is read as 42, and a lone "+" leaves nothing and
    // gives 0.
    if (number.starts_with('+')) number.remove_prefix(1);
    std::uint64_t build = 0;
    const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), build);
    // The whole text must be used: "12a" stops at the letter and gives 0, as does a number too
    // large for 64 bits.
    if (number.empty() || failed != std::errc() || end != number.data() + number.size()) return 0;
    return build;
}

bool RunningCopy::waitForCopyToLeave(const QDBusPendingCall& asked, std::chrono::milliseconds limit) const {
    QElapsedTimer sinceHeard;
    for (;;) {
        if (!bus_.interface()->isServiceRegistered(busName).value()) return true;
        // A request that timed out is still in that copy's queue: it has not
        // heard it yet, and will act on it once it gets there.
        const auto error = asked.isFinished() && asked.isError() ? asked.error().type() : QDBusError::NoError;
        const bool unanswered = !asked.isFinished() || error == QDBusError::NoReply || error == QDBusError::Timeout ||
                                error == QDBusError::TimedOut;
        // The limit runs from the first round that sees an answer, and an error other than the
        // three above counts as one. Heard after 40 s with a 5 s limit, the wait gives up at about
        // 45 s.
        if (!unanswered && !sinceHeard.isValid()) sinceHeard.start();
        if (sinceHeard.isValid() && sinceHeard.elapsed() >= limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
}

std::optional<std::uint64_t> RunningCopy::knownBuildOfProcess(std::int64_t pid) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) {
        logError("running copy", "cannot read the running copy's executable: " + error.message());
        return std::nullopt;
    }
    // Linux adds this suffix to the link once the executable's file is removed. The 0 ranks below
    // every numbered build, so claim treats that process as older, unlike the empty result above.
    if (executable.string().ends_with(" (deleted)")) return 0;
    return buildBeside(executable);
}

RunningCopy::Outcome RunningCopy::claim(Start start, Waits waits) {
    if (!bus_.isConnected()) {
        // Without a session bus no other copy can be told anything: run alone.
        logError("running copy", ("no session bus"));
        return Outcome::runs;
    }
    if (tryOwn()) return Outcome::runs;
    if (start == Start::relaunch && waitForFreeName(waits.relaunch) && tryOwn()) return Outcome::runs;

    const auto pid = bus_.interface()->servicePid(busName);
    // Without a pid the build stays unknown, which also keeps claim away from the kill below.
    const std::optional<std::uint64_t> theirs =
        pid.isValid() ? readBuild_(static_cast<std::int64_t>(pid.value())) : std::nullopt;
    // Equal builds defer too: with build 120 here, a holder at 120 or 130 is shown and this copy
    // ends, while one at 110 is asked to quit.
    if (theirs && *theirs >= build_) {
        const auto shown = call(bus_, "ShowWindow");
        if (shown.type() == QDBusMessage::ErrorMessage)
            logError("running copy: show window", (shown.errorMessage().toStdString()));
        return Outcome::endThisCopy;
    }

    // An older build, or one that cannot be told: ask it to quit. Only a
    // truly older one is ended, and only while that very process still owns
    // the name; one whose build is unknown may be this very build, busy, and
    // is never ended: this copy waits until it has heard the request.
    auto quit = QDBusMessage::createMethodCall(busName, objectPath, interfaceName, QStringLiteral("Quit"));
    quit.setAutoStartService(false);
    // The longest timeout keeps the request pending while the other copy is busy, so
    // waitForCopyToLeave can tell "not heard yet" from "heard and staying".
    const auto asked = bus_.asyncCall(quit, INT_MAX);
    if (!theirs) {
        if (!waitForCopyToLeave(asked, waits.quit))
            Platform::log(Platform::LogLevel::info, "running copy: the running copy heard the quit and stays");
    } else if (!waitForFreeName(waits.quit) && pid.isValid()) {
        const auto now = bus_.interface()->servicePid(busName);
        if (now.isValid() && now.value() == pid.value()) {
            Platform::log(Platform::LogLevel::info, "running copy: the older copy did not quit; ending it");
            ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
            // The bus drops the name once the killed process's connection closes, which takes a
            // moment. The result is not needed, as tryOwn below decides.
            waitForFreeName(waits.quit);
        }
    }
    if (tryOwn()) return Outcome::runs;
    // Someone else took the name meanwhile: that copy runs.
    call(bus_, "ShowWindow");
    return Outcome::endThisCopy;
}

}  // namespace tavo_helper
