#pragma once

#include "Platform/Files/UniqueFd.h"

#include <QtCore/QObject>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <thread>

class QEvent;
class QSocketNotifier;

namespace tavo_helper {

// However the running helper is told to end, what the person is writing is
// kept first, on the main thread, before the process goes:
// - `end()`: the menu's quit, a newer copy's request, the relaunch;
// - any request to quit the application (QCoreApplication::quit, the session
//   manager's "die"), which Qt would otherwise refuse while a window declines
//   to close;
// - INT, TERM and HUP, each turned into a main-thread event through a pipe
//   (the handler only writes a byte); a signal the helper was started
//   ignoring stays ignored;
// - the session manager's save before the session ends (commitDataRequest):
//   kept, and the helper runs on until it is told to end;
// - the display going away: Qt's X11 connection says so in a warning and
//   then calls exit() at once, so the keep runs from Qt's message handler, on
//   the main thread, while everything still lives.
// One per process, made on the main thread after the application; `keep`
// must be durable when it returns and may be called more than once.
class EndOfRun final : public QObject {
public:
    explicit EndOfRun(std::function<void()> keep);
    ~EndOfRun() override;
    EndOfRun(const EndOfRun&) = delete;
    EndOfRun& operator=(const EndOfRun&) = delete;

    // Keeps, then leaves the event loop with status 0; once.
    void end();
    // When the display goes away, `keep` runs before Qt ends the process; it
    // touches no window (they are gone with the display).
    void keepWhenDisplayLost(std::function<void()> keep);
    // Qt's words, in its warning, for the display gone.
    static constexpr const char* displayLostWarning = "The X11 connection broke";
    bool ending() const { return ending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void signalled();

    std::function<void()> keep_;
    std::function<void()> displayKeep_;
    QtMessageHandler previous_ = nullptr;
    std::thread::id mainThread_;
    // The signal pipe's ends: the handler writes, the main thread reads.
    Platform::UniqueFd readEnd_;
    Platform::UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool ending_ = false;
};

}  // namespace tavo_helper
