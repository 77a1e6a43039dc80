#pragma once

#include <QString>

namespace Platform {

enum class ClipboardContent { plain, secret };

// Replaces the desktop clipboard with `text` as plain text. A secret is
// marked (x-kde-passwordManagerHint "secret") so clipboard managers may keep
// it out of their history. Needs a QGuiApplication; GUI thread only.
void copyToClipboard(const QString& text, ClipboardContent content);

}  // namespace Platform
