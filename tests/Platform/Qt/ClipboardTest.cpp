/*
 * Checks that a copy puts the text on the system clipboard and adds the password manager hint only
 * when the content is marked secret.
 */
#include "Platform/Qt/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace Platform;

TEST(Clipboard, CopiesPlainTextAndMarksOnlySecrets) {
    const QString secret = QStringLiteral("tv_secret_\u00e9");
    copyToClipboard(secret, ClipboardContent::secret);
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text(), secret);
    EXPECT_EQ(held->data("x-kde-passwordManagerHint"), "secret");

    copyToClipboard(QStringLiteral("plain"), ClipboardContent::plain);
    // Fetched again: the second copy replaced the clipboard's data, so the pointer from before may
    // dangle.
    held = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "plain");
    EXPECT_FALSE(held->hasFormat("x-kde-passwordManagerHint"));
}
