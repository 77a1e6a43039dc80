/*
 * Builds one MIME object holding the text, with a marker beside it when the text is secret, and
 * hands it to the application's clipboard.
 */
#include "Platform/Qt/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Platform {

void copyToClipboard(const QString& text, ClipboardContent content) {
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    if (content == ClipboardContent::secret) mime->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->setMimeData(mime.release(), QClipboard::Clipboard);  // takes ownership
}

}  // namespace Platform
