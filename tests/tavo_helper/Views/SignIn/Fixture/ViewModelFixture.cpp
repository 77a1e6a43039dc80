/*
 * Drives a view and its model in step, so that a test can act and then look at a steady state. The
 * model's work runs on the executor and Qt's work sits in its event queue, so the run methods end
 * in settle(), which drains both.
 */
#include "ViewModelFixture.h"

#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/RunTask.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace TestSupport {

void ViewModelFixture::TearDown() {
    settle();
    HelperModelFixture::TearDown();
}

void ViewModelFixture::makeModel(nlohmann::json info, std::shared_ptr<tavo_helper::AppleWebSignIn> appleWeb) {
    auto made = surroundings(std::move(info));
    made.appleWeb = std::move(appleWeb);
    model = tavo_helper::HelperModel::make(executor, std::move(made));
}

// Deferred deletions are sent by hand because processEvents() does not deliver them outside a
// running event loop. The executor runs a second time for work that Qt's handlers have just
// queued.
void ViewModelFixture::settle() {
    executor.runReady();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    executor.runReady();
}

void ViewModelFixture::runUntil(const std::function<bool()>& done) {
    HelperModelFixture::runUntil(done);
    settle();
}

void ViewModelFixture::runTask(Platform::Task<void> task) {
    runToEnd(executor, std::move(task));
    settle();
}

void ViewModelFixture::grab(QWidget& widget, const std::string& name, Platform::Appearance look) {
    appearance.set(look);
    widget.show();
    settle();
    if (widget.layout()) widget.layout()->activate();
    // Wrapping texts need the height for the width they are given.
    if (widget.hasHeightForWidth() && widget.heightForWidth(widget.width()) > 0)
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    else
        widget.adjustSize();
    // The resize above changed the geometry, so the children are laid out again before the grab.
    if (widget.layout()) widget.layout()->activate();
    const QImage image = grabWidget(widget);
    saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
}

}  // namespace TestSupport
