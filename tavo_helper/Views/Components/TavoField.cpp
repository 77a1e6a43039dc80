/*
 * Binds a line edit to an observable text in both directions. Typing writes to text_, whose
 * subscription calls textChanged(), and that cuts the text to the limit or copies it back to the
 * input if the two differ. That comparison also ends the loop between them. The box around the
 * input paints the focus border, and an event filter on the input tells it when to repaint.
 */
#include "tavo_helper/Views/Components/TavoField.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/LengthLimit.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

// The input's rounded box: raised fill, a 2-point accent border while the
// input has focus, else a 1-point border.
class TavoField::Box : public QWidget {
public:
    Box(Theme& theme, QLineEdit& input, QWidget* parent) : QWidget(parent), theme_(theme), input_(input) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const auto appearance = theme_.appearance.get();
        const bool focused = input_.hasFocus();
        const qreal width = focused ? 2 : 1;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, dynamicColor(appearance, TavoColor::surfaceRaised));
        QPainterPath edge;
        // Half the pen's width keeps the whole stroke inside the widget: with focus the inset is 1
        // and the radius 9, otherwise 0.5 and 9.5.
        const qreal inset = width / 2;
        edge.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10 - inset, 10 - inset);
        painter.strokePath(edge,
                           QPen(dynamicColor(appearance, focused ? TavoColor::accent : TavoColor::border), width));
    }

private:
    Theme& theme_;
    QLineEdit& input_;
};

TavoField::TavoField(Theme& theme, const QString& label, Platform::Observable<std::string>& text, QWidget* parent)
    : QWidget(parent), theme_(theme), text_(text) {
    // The layout is kept in column_ so that setHint() can add its line at the bottom later.
    auto* column = column_ = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    label_ = new TavoText(theme_, label, TavoType::caption, TavoColor::textMuted, TextWrap::none, this);
    column->addWidget(label_);

    // The input has to exist before the box, which keeps a reference to it for its focus state; it
    // then becomes the box's child.
    input_ = new QLineEdit(this);
    box_ = new Box(theme_, *input_, this);
    input_->setParent(box_);
    auto* inside = new QHBoxLayout(box_);
    inside->setContentsMargins(12, 0, 12, 0);
    inside->addWidget(input_);
    box_->setMinimumHeight(44);
    box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    input_->setFrame(false);
    input_->setAttribute(Qt::WA_TranslucentBackground);
    // The label above says what goes in: the box does not repeat it.
    input_->setAccessibleName(label);
    tavoType(*input_, TavoType::body);
    input_->installEventFilter(this);
    // Set before textChanged is connected below, so showing the starting text does not write it
    // back to text_.
    input_->setText(QString::fromStdString(text_.get()));
    column->addWidget(box_);

    const auto recolour = [this](Platform::Appearance appearance) {
        QPalette palette = input_->palette();
        // A transparent base lets the box's rounded fill show behind the text.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, dynamicColor(appearance, TavoColor::text));
        palette.setColor(QPalette::PlaceholderText, dynamicColor(appearance, TavoColor::textMuted));
        input_->setPalette(palette);
        box_->update();
    };
    recolour(theme_.appearance.get());
    appearanceSubscription_ = theme_.appearance.subscribe(recolour);

    connect(input_, &QLineEdit::textChanged, this, [this](const QString& typed) { text_.set(typed.toStdString()); });
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        // submit_ is looked up at each press, so setSubmit() may be called at any time after
        // construction; with none set, Return does nothing here.
        if (submit_) submit_();
    });
    textSubscription_ = text_.subscribe([this](const std::string& now) { textChanged(now); });
}

void TavoField::setHint(const QString& hint) {
    if (hint_) {
        hint_->setText(hint);
        return;
    }
    hint_ = new TavoText(theme_, hint, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    column_->addWidget(hint_);
}

void TavoField::setEntry(FieldEntry entry) {
    input_->setEchoMode(entry == FieldEntry::secure ? QLineEdit::Password : QLineEdit::Normal);
}

// With a limit of 5, typing "abcdef" first puts all six characters in text_. The cut sets "abcde",
// and the nested call finds nothing more to cut and corrects the input, which still shows six.
void TavoField::textChanged(const std::string& text) {
    if (shown_) {
        if (auto cut = cutToLimit(text, limit_)) {
            text_.set(*cut);  // comes back here with the cut text
            return;
        }
    }
    const QString shown = QString::fromStdString(text);
    // QLineEdit::setText() moves the cursor to the end, so it is skipped when the input already
    // shows the text; otherwise each key typed in the middle would throw the cursor out of place.
    if (input_->text() != shown) input_->setText(shown);
}

void TavoField::showEvent(QShowEvent* event) {
    // Stays true after the first show, so hiding the field later does not lift the limit.
    shown_ = true;
    QWidget::showEvent(event);
}

bool TavoField::eventFilter(QObject* watched, QEvent* event) {
    // The focus events go to the input while the border belongs to the box, so the box has to be
    // told. The event is only watched and still reaches the input.
    if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) box_->update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavo_helper
