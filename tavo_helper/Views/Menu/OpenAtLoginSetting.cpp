/*
 * Builds a switch, an explaining line and a row to the desktop's startup settings, and keeps them
 * in step with the model. A flip by hand goes to the model, whose resulting value is then shown on
 * the switch. refresh works the other way: it reads the login item's status, publishes it to the
 * model and chooses the text and the row.
 */
#include "tavo_helper/Views/Menu/OpenAtLoginSetting.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"
#include "tavo_helper/Views/Menu/MenuRow.h"
#include "tavo_helper/Views/Menu/SettingSwitch.h"

#include <QVBoxLayout>

namespace tavo_helper {

OpenAtLoginSetting::OpenAtLoginSetting(Theme& theme, HelperModel& model, std::function<void()> openLoginItems,
                                       QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(4);
    toggle_ = new SettingSwitch(theme, "open when you log in", [this](bool on) {
        model_.setOpensAtLogin(on);
        // A change that failed leaves the switch where the system is.
        toggle_->show(model_.opensAtLogin.get());
    });
    toggle_->control().setObjectName("openAtLogin");
    column->addWidget(toggle_);
    explanation_ = new TavoText(theme, reasonText, ZorurAzaDesign::TavoType::caption,
                                ZorurAzaDesign::TavoColor::textMuted, TextWrap::wrap, this);
    column->addWidget(explanation_);
    // Offered only where the desktop has a settings page to send the person to.
    hasSettings_ = static_cast<bool>(openLoginItems);
    // hasSettings_ has to be set before this line, because the move hands the function over to the
    // row.
    approvalRow_ = new MenuRow(theme, "open startup settings…", std::nullopt, std::move(openLoginItems), this);
    column->addWidget(approvalRow_);
    subscription_ = model_.opensAtLogin.subscribe([this](bool on) { toggle_->show(on); });
    refresh();
}

void OpenAtLoginSetting::refresh() {
    // Without a reader the item counts as notRegistered: the switch is off and the row hidden.
    const auto status = model_.loginItem.read ? model_.loginItem.read() : LoginItem::Status::notRegistered;
    // requiresApproval publishes false too, so the switch stays off while the text says it waits.
    model_.opensAtLogin.set(status == LoginItem::Status::enabled);
    toggle_->show(model_.opensAtLogin.get());
    const bool waiting = status == LoginItem::Status::requiresApproval;
    explanation_->setText(waiting ? approvalText : reasonText);
    approvalRow_->setVisible(waiting && hasSettings_);
}

void OpenAtLoginSetting::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

}  // namespace tavo_helper
