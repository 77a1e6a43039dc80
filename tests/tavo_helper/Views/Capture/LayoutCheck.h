#pragma once

#include <QLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace TestSupport {

// What is wrong with how `root` is laid out, one line each: two visible
// siblings that overlap, or a child given less room than it says it needs
// (a text cut short). Empty when the layout holds.
inline std::vector<std::string> layoutFaults(const QWidget& root) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* widget) {
        const auto own = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
        return std::string(widget->metaObject()->className()) + "(" + own.toStdString() + ")";
    };
    std::vector<const QWidget*> shown;
    for (const auto* child : root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow()) shown.push_back(child);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                faults.push_back(name(shown[i]) + " overlaps " + name(shown[j]));
        const auto* child = shown[i];
        for (auto& deeper : layoutFaults(*child))
            faults.push_back(deeper);
        // A container is judged by its children; a leaf by the least room it
        // says it can live with: a text's height at its width, else its
        // minimum size hint.
        if (child->layout()) continue;
        const QSize least = child->minimumSizeHint();
        const int height = child->hasHeightForWidth() ? child->heightForWidth(child->width()) : least.height();
        if (child->height() < height || child->width() < least.width())
            faults.push_back(name(child) + " is cut: " + std::to_string(child->width()) + "x" +
                             std::to_string(child->height()) + " of " + std::to_string(least.width()) + "x" +
                             std::to_string(height));
    }
    return faults;
}

}  // namespace TestSupport
