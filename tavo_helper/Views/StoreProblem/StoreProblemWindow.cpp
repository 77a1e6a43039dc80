/*
 * Shows a window about a store that cannot be opened, with buttons that run the owner's actions.
 * The first show with a trouble builds the window; later ones refill the texts and leave it where
 * the person put it. Closing through close() only hides it, so the widgets stay for the next show,
 * and show() without arguments does nothing before the first build. The callbacks point back into
 * this object, so it must stay at one address while the window lives.
 */
#include "tavo_helper/Views/StoreProblem/StoreProblemWindow.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowMotion.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

namespace {

constexpr int contentWidth = 420;

// The window's content on the background colour; Return presses the first
// way offered (try again, else show the folder).
class StoreProblemContent : public QWidget {
public:
    StoreProblemContent(Theme& theme, std::function<void()> enter, QWidget* parent)
        : QWidget(parent), theme_(theme), enter_(std::move(enter)) {
        // A repaint is enough, since paintEvent reads the appearance afresh.
        subscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Qt reports the main key as Key_Return and the keypad's as Key_Enter. Other keys go on to
        // the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && enter_) {
            enter_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    Theme& theme_;
    std::function<void()> enter_;
    Platform::Subscription subscription_;
};

}  // namespace

StoreProblemWindow::StoreProblemWindow(Theme& theme, StoreProblemActions actions)
    : theme_(theme), actions_(std::move(actions)) {}

StoreProblemWindow::~StoreProblemWindow() = default;

void StoreProblemWindow::make() {
    // With no parent, the window is owned by window_ alone. The widgets made below are its
    // descendants, so the raw pointers to them hold only as long as it does.
    window_ = std::make_unique<QWidget>(
        nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window_->setWindowTitle("tavo helper");
    auto* frame = new QVBoxLayout(window_.get());
    frame->setContentsMargins(0, 0, 0, 0);
    // As large as its content, never resized by hand.
    frame->setSizeConstraint(QLayout::SetFixedSize);
    auto* content = new StoreProblemContent(
        theme_,
        [this] {
            // show() hides "try again" for a newer store, and Return then falls to the folder
            // button. Using click() takes the same path as the mouse.
            if (tryAgain_->isVisible()) {
                tryAgain_->click();
            } else {
                folder_->click();
            }
        },
        window_.get());
    frame->addWidget(content);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    heading_ = new TavoText(theme_, "", TavoType::title, TavoColor::text, TextWrap::wrap, content);
    body_ = new TavoText(theme_, "", TavoType::body, TavoColor::text, TextWrap::wrap, content);
    place_ = new TavoText(theme_, "", TavoType::caption, TavoColor::textMuted, TextWrap::wrap, content);
    for (auto* text : {heading_, body_, place_}) {
        // A wrapped text's height depends on its width; fixing the width gives the fixed-size
        // layout a definite height for each message.
        text->setFixedWidth(contentWidth);
        column->addWidget(text);
    }
    column->addSpacing(4);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    quit_ = new TavoButton(theme_, ButtonVariant::quiet, "quit tavo helper", content);
    folder_ = new TavoButton(theme_, ButtonVariant::secondary, "show the folder", content);
    tryAgain_ = new TavoButton(theme_, ButtonVariant::primary, "try again", content);
    buttons->addWidget(quit_);
    buttons->addStretch(1);
    buttons->addWidget(folder_);
    buttons->addWidget(tryAgain_);
    column->addLayout(buttons);

    // Each lambda copies a pointer to the member action, not to this local array, so it outlives
    // make(). An action that was left empty makes its button do nothing.
    const std::pair<TavoButton*, std::function<void()>*> wired[] = {
        {tryAgain_, &actions_.tryAgain}, {folder_, &actions_.showFolder}, {quit_, &actions_.quit}};
    for (const auto& [button, action] : wired) {
        button->setAccessibleName(button->text());
        QObject::connect(button, &QAbstractButton::clicked, content, [action] {
            if (*action) (*action)();
        });
    }
    // A plain QWidget takes no keyboard focus by default, and without it Return would not reach
    // keyPressEvent.
    content->setFocusPolicy(Qt::StrongFocus);
    content->setFocus();
}

void StoreProblemWindow::show(ZorurAza::CaptureStoreTrouble trouble, const std::filesystem::path& store) {
    // Read before make(), which sets window_; the answer is needed again below for the centring.
    const bool fresh = !window_;
    if (fresh) make();
    text_ = storeProblemText(trouble, store);
    heading_->setText(QString::fromStdString(text_.heading));
    body_->setText(QString::fromStdString(text_.body));
    place_->setText(QString::fromStdString(text_.place));
    // Only a newer helper can use a newer store: trying again changes nothing.
    tryAgain_->setVisible(trouble != ZorurAza::CaptureStoreTrouble::newer);
    // The size depends on the texts and on whether "try again" shows, so it is settled after both
    // and before the centring, which would otherwise use the old size.
    window_->adjustSize();
    if (fresh) centerOnScreen(*window_);
    bringForward(*window_, theme_.motion.get());
}

void StoreProblemWindow::show() {
    if (window_) bringForward(*window_, theme_.motion.get());
}

void StoreProblemWindow::close() {
    if (window_) window_->hide();
}

}  // namespace tavo_helper
