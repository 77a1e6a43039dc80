/*
 * Shows the fixed explanation above a button that launches the given refresh as a task in the
 * widget's own scope. The widget reads no result from it.
 */
#include "tavo_helper/Views/Permissions/KeychainWaitLine.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QVBoxLayout>

namespace tavo_helper {

KeychainWaitLine::KeychainWaitLine(Theme& theme, Platform::Executor& main,
                                   std::function<Platform::Task<void>()> refresh, QWidget* parent)
    : QWidget(parent), refresh_(std::move(refresh)), scope_(main) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* text = new TavoText(theme, line, ZorurAzaDesign::TavoType::caption, ZorurAzaDesign::TavoColor::text,
                              TextWrap::wrap, this);
    text->setObjectName("keychain-wait-line");
    column->addWidget(text);
    button_ = new TavoButton(theme, ButtonVariant::secondary, "check again", this);
    column->addWidget(button_, 0, Qt::AlignLeft);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
        // An empty refresh_ makes the click do nothing. scope_ is declared last, so it is
        // destroyed before refresh_ and before the child widgets, which the QWidget base deletes.
        if (refresh_) scope_.launch(refresh_);
    });
}

}  // namespace tavo_helper
