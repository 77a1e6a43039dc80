#include "tests/Support/Qt/LayoutFaults.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace TestSupport {

namespace {

// Rounding in layouts may give a pixel less than a hint asks for.
constexpr int slack = 1;

std::string describe(const QWidget& widget) {
    std::string out = widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) out += " '" + widget.objectName().toStdString() + "'";
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) text = button->text();
    if (text.isEmpty()) text = widget.accessibleName();
    if (!text.isEmpty()) out += " \"" + text.left(60).toStdString() + "\"";
    const QRect g = widget.geometry();
    return out + " at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
           std::to_string(g.height());
}

// The scroll area whose viewport `parent` is, if any.
const QAbstractScrollArea* scrollingIn(const QWidget& parent) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent.parentWidget());
    return area && area->viewport() == &parent ? area : nullptr;
}

// The least size a layout may give the widget, as Qt's layouts reckon it:
// a minimum set on the widget wins over its hint, a maximum caps it.
QSize leastSize(const QWidget& widget) {
    const QSize hint = widget.minimumSizeHint();
    const int width = widget.minimumWidth() > 0 ? widget.minimumWidth() : hint.width();
    const int height = widget.minimumHeight() > 0 ? widget.minimumHeight() : hint.height();
    return QSize(std::min(width, widget.maximumWidth()), std::min(height, widget.maximumHeight()));
}

void check(const QWidget& widget, std::vector<std::string>& faults) {
    const QSize minimum = leastSize(widget);
    if (minimum.isValid() && (minimum.width() > widget.width() + slack || minimum.height() > widget.height() + slack))
        faults.push_back(describe(widget) + " is cut: it needs at least " + std::to_string(minimum.width()) + "x" +
                         std::to_string(minimum.height()));
    // A text's height at its width; a container is judged by its children
    // instead, as its layout's answer is what it prefers (an editor's
    // roomy hint), not what it needs.
    if (widget.hasHeightForWidth() && widget.width() > 0 && !widget.layout()) {
        const int needed = widget.heightForWidth(widget.width());
        if (needed > widget.height() + slack)
            faults.push_back(describe(widget) + " is cut: its text needs " + std::to_string(needed) + " high");
    }

    std::vector<const QWidget*> shown;
    for (const auto* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisibleTo(&widget)) shown.push_back(child);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect place = shown[i]->geometry();
        const auto* area = scrollingIn(widget);
        // Content scrolls inside a viewport, but not sideways where the area never scrolls so.
        const bool outside = area ? area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                                        place.right() > widget.rect().right() + slack
                                  : !widget.rect().adjusted(-slack, -slack, slack, slack).contains(place);
        if (outside) faults.push_back(describe(*shown[i]) + " reaches outside " + describe(widget));
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const QRect both = place.intersected(shown[j]->geometry());
            if (both.width() > slack && both.height() > slack)
                faults.push_back(describe(*shown[i]) + " overlaps " + describe(*shown[j]));
        }
        check(*shown[i], faults);
    }
}

}  // namespace

std::vector<std::string> layoutFaults(const QWidget& root) {
    std::vector<std::string> faults;
    check(root, faults);
    return faults;
}

}  // namespace TestSupport
