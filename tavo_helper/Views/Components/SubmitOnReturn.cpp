#include "tavo_helper/Views/Components/SubmitOnReturn.h"

#include "tavo_helper/Views/Components/WindowKeys.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tavo_helper {

namespace {

class SubmitOnReturnFilter : public QObject {
public:
    SubmitOnReturnFilter(QLineEdit& field, std::function<void()> submit)
        : QObject(&field), submit_(std::move(submit)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isReturnKey(key->key()) || (key->modifiers() & ~Qt::KeypadModifier)) return false;
        // The override keeps a default button's shortcut from taking the key;
        // the press is the field's alone and goes no further up.
        event->accept();
        if (type == QEvent::KeyPress && submit_) submit_();
        return true;
    }

private:
    std::function<void()> submit_;
};

}  // namespace

void submitOnReturn(QLineEdit& field, std::function<void()> submit) {
    field.installEventFilter(new SubmitOnReturnFilter(field, std::move(submit)));
}

}  // namespace tavo_helper
