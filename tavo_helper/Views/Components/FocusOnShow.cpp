/*
 * Watches a form for show events and passes the keyboard to one of its fields, through an event
 * filter the form owns.
 */
#include "tavo_helper/Views/Components/FocusOnShow.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tavo_helper {

namespace {

class FocusOnShowFilter : public QObject {
public:
    FocusOnShowFilter(QWidget& form, QWidget& field) : QObject(&form), field_(&field) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Set before the window is active, the focus waits for it there.
        if (event->type() == QEvent::Show && field_ && field_->isEnabled()) field_->setFocus(Qt::OtherFocusReason);
        return false;
    }

private:
    QPointer<QWidget> field_;
};

}  // namespace

void focusOnShow(QWidget& form, QWidget& field) {
    form.installEventFilter(new FocusOnShowFilter(form, field));
    // A form already on screen sends no show event now.
    if (form.isVisible() && field.isEnabled()) field.setFocus(Qt::OtherFocusReason);
}

}  // namespace tavo_helper
