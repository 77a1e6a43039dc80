#pragma once

#include <QWidget>

namespace tavo_helper {

// Deletes a widget's children now. A container that owns values its
// children are bound to (observables, callbacks) calls it in its destructor,
// since QWidget deletes children only after the container's own members.
inline void deleteChildrenFirst(QWidget& widget) {
    const auto children = widget.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto* child : children)
        delete child;
}

}  // namespace tavo_helper
