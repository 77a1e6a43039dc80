// From the hot key's event to the quick-capture panel's first paint, next to
// showing an empty window of the same size the same way (the window
// entrance, from a job on the main thread) to its first paint: the baseline.
// Both run on Qt's offscreen platform in the same process; the figure is the
// ratio of their times.
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Views/Capture/CapturePanel.h"
#include "tavo_helper/Views/Components/WindowMotion.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>

#include <cstdlib>

using namespace tavo_helper;

namespace {

// Counts the paints of the window it watches, its children's included.
class PaintSeen : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void watchPaints(QWidget& window, PaintSeen& seen) {
    window.installEventFilter(&seen);
    for (auto* child : window.findChildren<QWidget*>())
        child->installEventFilter(&seen);
}

// The model does nothing: its cost is not the panel's.
struct QuietModel : CaptureModel {
    void startRecording() override { on.set(true); }
    void stopRecording() override { on.set(false); }
    void keepTyped(const std::string&) override {}
    Platform::Observable<bool>& recording() override { return on; }
    std::int64_t recordedMs() const override { return 0; }
    void dropRecording() override { on.set(false); }
    Platform::Observable<bool> on{false};
};

class EmptyWindow : public QWidget {
public:
    EmptyWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
        resize(int(QuickCapture::width), int(QuickCapture::height));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

struct Surroundings {
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    Platform::QtExecutor executor;
};

// Runs the event loop until `done`.
template <class F>
void spin(F done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void hotKeyToFirstPaint(benchmark::State& state) {
    Surroundings s;
    QuietModel model;
    QuickCapture::Surroundings around;
    around.microphoneState = []() -> Platform::Task<std::optional<PermissionState>> {
        co_return PermissionState::granted;
    };
    // The key the app asks the desktop for, as the panel's hint names it.
    QuickCapture capture(s.executor, model, std::move(around), CapturePanel::maker(s.theme, "Ctrl+Alt+Super+N"));
    PaintSeen seen;
    bool watching = false;
    for (auto _ : state) {
        seen.painted = false;
        QElapsedTimer timer;
        timer.start();
        // The hot key's press arrives as a job on the main thread.
        s.executor.post([&] { capture.toggle(); });
        spin([&] {
            if (!watching && capture.panel()) {
                watchPaints(*static_cast<CapturePanel*>(capture.panel()), seen);
                watching = true;
            }
            return seen.painted;
        });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        capture.keepAndClose();
        spin([&] { return !capture.panel()->isVisible(); });
    }
}

void emptyWindowToFirstPaint(benchmark::State& state) {
    Surroundings s;
    EmptyWindow window;
    PaintSeen seen;
    watchPaints(window, seen);
    for (auto _ : state) {
        seen.painted = false;
        QElapsedTimer timer;
        timer.start();
        s.executor.post([&] { appearWindow(window, s.motion.get()); });
        spin([&] { return seen.painted; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        bool hidden = false;
        dismissWindow(
            window, s.motion.get(), [] { return false; }, [&] { hidden = true; });
        spin([&] { return hidden; });
    }
}

// Each iteration also waits for the fade-out (0.12 s), which is not timed:
// a fixed count keeps the run short.
BENCHMARK(emptyWindowToFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(150);
BENCHMARK(hotKeyToFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(150);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
