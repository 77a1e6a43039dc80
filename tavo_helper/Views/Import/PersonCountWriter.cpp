#include "tavo_helper/Views/Import/PersonCountWriter.h"

#include <QLocale>

namespace tavo_helper {

CountWriter personCountWriter() {
    // Read once: a window's counts keep one format while it shows.
    return [locale = QLocale::system()](std::int64_t count) {
        return locale.toString(static_cast<qlonglong>(count)).toStdString();
    };
}

}  // namespace tavo_helper
