#include "tavo_helper/App/Shell/EndOfRun.h"

#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QSessionManager>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>

namespace tavo_helper {

namespace {

constexpr std::array endingSignals{SIGINT, SIGTERM, SIGHUP};

// A signal handler and a Qt message handler reach nothing but statics: the pipe's
// writing end, and the one EndOfRun while it lives.
std::atomic<int> signalPipe{-1};
std::atomic<EndOfRun*> living{nullptr};

extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    const int fd = signalPipe.load();
    const auto byte = static_cast<unsigned char>(signal);
    if (fd >= 0) [[maybe_unused]]
        auto written = ::write(fd, &byte, 1);
    errno = saved;
}

// Whether `signal` is ignored as the process started (nohup, a background job).
bool ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

EndOfRun::EndOfRun(std::function<void()> keep) : keep_(std::move(keep)), mainThread_(std::this_thread::get_id()) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "end: no pipe for signals");
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { signalled(); });
    signalPipe.store(writeEnd_.get());
    for (const int signal : endingSignals) {
        if (ignored(signal)) continue;
        struct sigaction action {};
        action.sa_handler = &onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }

    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The session is about to end: keep now, since the session manager
        // may end the process without another word.
        QObject::connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            Platform::log(Platform::LogLevel::info, "end: the session is ending; keeping what is written");
            Platform::bestEffort("end: keep", keep_);
        });
    }
}

void EndOfRun::keepWhenDisplayLost(std::function<void()> keep) {
    displayKeep_ = std::move(keep);
    if (living.exchange(this) != this) previous_ = qInstallMessageHandler(&EndOfRun::messageHandler);
}

EndOfRun::~EndOfRun() {
    if (living.exchange(nullptr) == this) qInstallMessageHandler(previous_);
    for (const int signal : endingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == &onEndingSignal)
            ::signal(signal, SIG_DFL);
    }
    signalPipe.store(-1);
    notifier_.reset();  // before the pipe it watches closes
}

void EndOfRun::end() {
    if (ending_) return;
    ending_ = true;
    Platform::bestEffort("end: keep", keep_);
    QCoreApplication::exit(0);
    // Told while the start still runs (the running-copy check serves events
    // while it waits): the loop that starts next ends at once.
    if (QThread::currentThread()->loopLevel() == 0)
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

bool EndOfRun::eventFilter(QObject* watched, QEvent* event) {
    // Qt's own quit asks every window to close and gives up when one
    // declines (the panel keeps instead of closing): the helper ends anyway.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        end();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void EndOfRun::signalled() {
    unsigned char byte = 0;
    int first = 0;
    while (::read(readEnd_.get(), &byte, 1) == 1)
        if (!first) first = byte;
    if (!first || ending_) return;
    const char* name = ::sigabbrev_np(first);
    Platform::log(Platform::LogLevel::info,
                  "end: SIG" + std::string(name ? name : std::to_string(first)) + "; keeping what is written");
    end();
}

void EndOfRun::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    auto* self = living.load();
    if (!self) return;
    // Said once, on the main thread, right before Qt calls exit().
    if (type == QtWarningMsg && message.startsWith(QLatin1String(displayLostWarning)) &&
        std::this_thread::get_id() == self->mainThread_ && !self->ending_ && self->displayKeep_) {
        self->ending_ = true;
        Platform::log(Platform::LogLevel::info, "end: the display went away; keeping what is written");
        Platform::bestEffort("end: keep", self->displayKeep_);
    }
    if (self->previous_)
        self->previous_(type, context, message);
    else
        std::fputs((qFormatLogMessage(type, context, message) + '\n').toLocal8Bit().constData(), stderr);
}

}  // namespace tavo_helper
