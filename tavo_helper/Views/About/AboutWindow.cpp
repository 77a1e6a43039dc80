/*
 * Builds a small fixed-size dialog on the first show and reuses it afterwards. The close button,
 * Return in the content and the callback given to windowKeys all end in AboutWindow::close, which
 * hides the window and keeps its widgets. The background and the mark look up their colours while
 * painting, so a change of appearance needs no more than a repaint. The version arrives in the
 * constructor as finished text; the aboutVersionLine functions build such text without touching
 * the window.
 */
#include "tavo_helper/Views/About/AboutWindow.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowKeys.h"
#include "tavo_helper/Views/Components/WindowMotion.h"
#include "tavo_helper/Views/Menu/MenuBarMark.h"

#include "TavoSourceRevision.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

namespace {

constexpr int markSize = 48;

// The box's content on the background colour; Return closes it, as its one
// button would.
class AboutContent : public QWidget {
public:
    AboutContent(Theme& theme, std::function<void()> close, QWidget* parent)
        : QWidget(parent), theme_(theme), close_(std::move(close)) {
        // Only asks for a repaint, since paintEvent looks up the colour itself. The handle is held
        // in a member to tie the subscription to the widget's life.
        subscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // Return is consumed even when no close callback was given. Other keys go to QWidget,
        // which ignores them so that they travel on to the parent window.
        if (isReturnKey(key)) {
            if (close_) close_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    Theme& theme_;
    std::function<void()> close_;
    Platform::Subscription subscription_;
};

// The mark large, in the text colour of the present appearance.
class Mark : public QWidget {
public:
    Mark(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
        setFixedSize(markSize, markSize);
        subscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The pixmap is fetched on each paint with the current text colour and pixel ratio, so a
        // new appearance or a move to a screen of another density shows at the next paint.
        QPainter(this).drawPixmap(
            0, 0, menuBarMark(dynamicColor(theme_.appearance.get(), TavoColor::text), markSize, devicePixelRatioF()));
    }

private:
    Theme& theme_;
    Platform::Subscription subscription_;
};

}  // namespace

// An absent and an empty display version count the same. The display version is tested before the
// build number, so "1.2" with build 0 still reads "version 1.2 (0)"; the revision matters only
// when both are lacking.
QString aboutVersionLine(const std::optional<std::string>& shortVersion, std::uint64_t build,
                         const std::string& revision) {
    const QString number = QString::number(build);
    if (shortVersion && !shortVersion->empty())
        return "version " + QString::fromStdString(*shortVersion) + " (" + number + ")";
    if (build != 0) return "build " + number;
    // No build number was given: "build 0" would say nothing.
    if (!revision.empty()) return "build " + QString::fromStdString(revision);
    return {};
}

QString aboutVersionLine(const std::optional<std::string>& shortVersion, std::uint64_t build) {
    return aboutVersionLine(shortVersion, build, TAVO_SOURCE_REVISION);
}

// Creates no widget: window(), versionText() and closeButton() return null until the first show.
AboutWindow::AboutWindow(Theme& theme, QString version) : theme_(theme), versionLine_(std::move(version)) {}

// Deletes the window with its child widgets; version_ and close_ point into that tree and are not
// deleted separately.
AboutWindow::~AboutWindow() = default;

void AboutWindow::show() {
    if (!window_) {
        window_ = std::make_unique<QWidget>(
            nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window_->setWindowTitle("about tavo helper");
        auto* frame = new QVBoxLayout(window_.get());
        frame->setContentsMargins(0, 0, 0, 0);
        // As large as its content, never resized by hand.
        frame->setSizeConstraint(QLayout::SetFixedSize);
        auto* content = new AboutContent(
            theme_, [this] { close(); }, window_.get());
        frame->addWidget(content);
        windowKeys(*window_, [this] { close(); });

        content->setMinimumWidth(240);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(8);
        column->addWidget(new Mark(theme_, content), 0, Qt::AlignHCenter);
        column->addWidget(
            new TavoText(theme_, "tavo helper", TavoType::title, TavoColor::text, TextWrap::none, content), 0,
            Qt::AlignHCenter);
        version_ = new TavoText(theme_, versionLine_, TavoType::callout, TavoColor::textMuted, TextWrap::none, content);
        column->addWidget(version_, 0, Qt::AlignHCenter);
        // A hidden widget takes no room in the layout, so an empty version line leaves no blank
        // row under the name.
        version_->setVisible(!versionLine_.isEmpty());
        column->addSpacing(8);
        close_ = new TavoButton(theme_, ButtonVariant::quiet, "close", content);
        close_->setAccessibleName("close");
        QObject::connect(close_, &QAbstractButton::clicked, content, [this] { close(); });
        column->addWidget(close_, 0, Qt::AlignHCenter);
        // The content takes the focus itself, because Return reaches its keyPressEvent only while
        // the focus is on it or on a child that passes the key up.
        content->setFocusPolicy(Qt::StrongFocus);
        content->setFocus();

        // The size must be settled before centring, which depends on it. Both happen only when the
        // window is made, so later shows don't centre it again here.
        window_->adjustSize();
        centerOnScreen(*window_);
    }
    bringForward(*window_, theme_.motion.get());
}

// Does nothing before the first show. Hiding also keeps the button and the content alive while
// their own click or key handler is still running.
void AboutWindow::close() {
    if (window_) window_->hide();
}

}  // namespace tavo_helper
