/*
 * Lays out and paints the content of the quick-capture panel and keeps it in step with a
 * CaptureText. The constructor builds the widgets, subscribes to the values they show, then
 * applies the present state of the card and the recording rows itself. Typing goes from the editor
 * into the text's value, and a change to that value from elsewhere comes back into the editor;
 * writing_ and an equality test keep the two from chasing each other. The close button and both
 * Ctrl shortcuts run one save callback, and the view closes nothing itself.
 */
#include "tavo_helper/Views/Capture/CaptureView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"
#include "tavo_helper/Views/Permissions/PermissionCardView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoType = ZorurAzaDesign::TavoType;
namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {

// The accent dot of the recording row.
class RecordingDot : public QWidget {
public:
    RecordingDot(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Looked up at paint time: the dot holds no subscription, and the update() in
        // CaptureView::applyColors repaints it along with the view.
        painter.setBrush(dynamicColor(theme_.appearance.get(), TavoColor::accent));
        painter.drawEllipse(rect());
    }

private:
    Theme& theme_;
};

// The panel's close button: a small round mark in the top inset, where the
// desktop's frame would have put it; the pointer over it shows the cross.
class CloseButton : public QAbstractButton {
public:
    CloseButton(Theme& theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
        setFixedSize(14, 14);
        setAccessibleName("close");
        setToolTip("close");
        setCursor(Qt::ArrowCursor);
        // A click must not take the keyboard from the editor, nor Tab stop here.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint when the pointer enters or leaves, which paintEvent relies on to switch
        // between the dim mark and the cross.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto appearance = theme_.appearance.get();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Quiet until the pointer comes, yet seen in either appearance.
        painter.setBrush(dynamicColor(appearance, TavoColor::textMuted));
        if (!underMouse()) painter.setOpacity(0.4);
        // Half a pixel in on each side keeps the smoothed edge inside the widget: a 13-wide circle
        // in the 14-wide button.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (!underMouse()) return;
        painter.setPen(QPen(dynamicColor(appearance, TavoColor::surfaceRaised), 1.5, Qt::SolidLine, Qt::RoundCap));
        // 4.5 off each side of 14 leaves a cross 5 wide, from 4.5 to 9.5, centred in the circle.
        const QRectF cross = QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }

private:
    Theme& theme_;
};

}  // namespace

// With "Ctrl+K" bound the line reads "Ctrl+K or Ctrl+Return keeps it"; with no key bound it names
// Ctrl+Return alone.
QString CaptureView::hintLine(const QString& hotKey) {
    return hotKey.isEmpty() ? QString("Ctrl+Return keeps it") : hotKey + " or Ctrl+Return keeps it";
}

CaptureView::CaptureView(Theme& theme, CaptureText& text, std::function<void()> save, std::function<void()> microphone,
                         Platform::Observable<std::string>& hotKey, QWidget* parent)
    : QWidget(parent), theme_(theme), text_(text), microphone_(std::move(microphone)) {
    auto* column = new QVBoxLayout(this);
    // The top margin of 32 leaves room for the close button, which the layout does not place: at y
    // 9 and 14 high it ends at 23.
    column->setContentsMargins(16, 32, 16, 12);
    column->setSpacing(8);

    // Outside the column: it sits in the top inset, above everything else.
    close_ = new CloseButton(theme, this);
    close_->move(12, 9);
    QObject::connect(close_, &QAbstractButton::clicked, this, [save] {
        // An empty std::function throws when called, so a view built without a save callback
        // ignores the click.
        if (save) save();
    });

    recordingRow_ = new QWidget(this);
    recordingRow_->setAccessibleName("recording");
    auto* row = new QHBoxLayout(recordingRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new RecordingDot(theme, recordingRow_), 0, Qt::AlignVCenter);
    elapsed_ = new TavoText(theme, "0:00", TavoType::callout, TavoColor::text, TextWrap::none, recordingRow_);
    row->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addWidget(
        new TavoText(theme, recordingLine, TavoType::callout, TavoColor::textMuted, TextWrap::none, recordingRow_), 0,
        Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(recordingRow_);

    ended_ = new TavoText(theme, "", TavoType::callout, TavoColor::text, TextWrap::wrap, this);
    ended_->setAccessibleName("recording ended");
    column->addWidget(ended_);

    editor_ = new QPlainTextEdit(this);
    editor_->setAccessibleName("new note");
    editor_->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next widget instead of putting a tab character into the note.
    editor_->setTabChangesFocus(true);
    tavoType(*editor_, TavoType::body);
    // The panel's size is fixed by the controller; the editor takes what is left.
    editor_->setMinimumHeight(24);
    editor_->document()->setDocumentMargin(0);  // in line with the row and the hint
    column->addWidget(editor_, 1);

    hint_ = new TavoText(theme, hintLine(QString::fromStdString(hotKey.get())), TavoType::caption, TavoColor::textMuted,
                         TextWrap::none, this);
    column->addWidget(hint_);

    // Ctrl+Return keeps; return alone is a new line in the editor.
    for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
        // The window context lets them work wherever in the panel the focus is.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [save] {
            if (save) save();
        });
    }

    QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText emits textChanged too; without the flag, a value on its way into the editor
        // would be written back to the text.
        if (!writing_) text_.value.set(editor_->toPlainText().toStdString());
    });
    subscriptions_.push_back(text_.value.subscribe([this](const std::string& value) {
        // Typing "a" sets the value to "a", which calls this again with what the editor already
        // holds. Setting it anew would move the cursor to the start and drop the undo history.
        if (editor_->toPlainText().toStdString() == value) return;
        writing_ = true;
        editor_->setPlainText(QString::fromStdString(value));
        writing_ = false;
    }));
    subscriptions_.push_back(text_.focus.subscribe([this](const std::int64_t&) { editor_->setFocus(); }));
    subscriptions_.push_back(text_.recording.subscribe([this](const bool& on) { recordingRow_->setVisible(on); }));
    subscriptions_.push_back(text_.ended.subscribe([this](const std::optional<std::string>& line) {
        ended_->setText(QString::fromStdString(line.value_or("")));
        ended_->setVisible(line.has_value());
    }));
    subscriptions_.push_back(text_.recordingMs.subscribe(
        [this](const std::int64_t& ms) { elapsed_->setText(QString::fromStdString(elapsedText(ms))); }));
    subscriptions_.push_back(
        text_.microphone.subscribe([this](const std::optional<PermissionCard>& card) { showCard(card); }));
    subscriptions_.push_back(theme_.appearance.subscribe([this](Platform::Appearance) { applyColors(); }));
    subscriptions_.push_back(
        hotKey.subscribe([this](const std::string& key) { hint_->setText(hintLine(QString::fromStdString(key))); }));

    // The subscriptions above handle later changes; these lines show what the text holds already,
    // such as a recording under way when the panel opens.
    recordingRow_->setVisible(text_.recording.get());
    ended_->setText(QString::fromStdString(text_.ended.get().value_or("")));
    ended_->setVisible(text_.ended.get().has_value());
    elapsed_->setText(QString::fromStdString(elapsedText(text_.recordingMs.get())));
    showCard(text_.microphone.get());
    applyColors();
}

// Replaces the card rather than updating it. Deleting the old widget also takes it out of the
// layout, and card_ is null whenever no card shows, so card() never gives a deleted one.
void CaptureView::showCard(const std::optional<PermissionCard>& card) {
    delete card_;
    card_ = nullptr;
    if (!card) return;
    card_ = new PermissionCardView(
        theme_, *card,
        [this] {
            if (microphone_) microphone_();
        },
        CardWaiting::no, CardSize::compact, this);
    // Index 0 puts the card above the recording row. The cast holds because the constructor
    // installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, card_);
}

void CaptureView::applyColors() {
    QPalette palette = editor_->palette();
    // The editor draws no background, so the surface filled in paintEvent shows through it.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, dynamicColor(theme_.appearance.get(), TavoColor::text));
    palette.setColor(QPalette::Highlight, dynamicColor(theme_.appearance.get(), TavoColor::accent));
    editor_->setPalette(palette);
    editor_->viewport()->setAutoFillBackground(false);
    update();
}

void CaptureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::surfaceRaised));
    // The panel has no frame of the desktop's: a hairline marks its edge.
    painter.setPen(dynamicColor(theme_.appearance.get(), TavoColor::border));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height; without the
    // -1 the right and bottom edges would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tavo_helper
