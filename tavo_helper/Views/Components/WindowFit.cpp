#include "tavo_helper/Views/Components/WindowFit.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace tavo_helper {

int fittedHeight(const QWidget& content, int width, int least, int most) {
    if (auto* layout = content.layout()) layout->activate();
    const int needed = content.hasHeightForWidth() ? content.heightForWidth(width) : content.sizeHint().height();
    return std::clamp(needed, least, std::max(least, most));
}

}  // namespace tavo_helper
