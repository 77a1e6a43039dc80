/*
 * Lays out a wrapping label beside a switch and tells changes made by hand from changes made by
 * code. Both arrive through the same toggled signal, so a flag raised during show decides whether
 * the callback runs.
 */
#include "tavo_helper/Views/Menu/SettingSwitch.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"

#include <QHBoxLayout>

namespace tavo_helper {

SettingSwitch::SettingSwitch(Theme& theme, const QString& label, std::function<void(bool)> changed, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = new TavoText(theme, label, ZorurAzaDesign::TavoType::body, ZorurAzaDesign::TavoColor::text, TextWrap::wrap,
                          this);
    row->addWidget(label_, 1);
    switch_ = new TavoSwitch(theme, this);
    switch_->setAccessibleName(label);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    connect(switch_, &QAbstractButton::toggled, this, [this, changed = std::move(changed)](bool on) {
        if (!showing_ && changed) changed(on);
    });
}

void SettingSwitch::show(bool on) {
    // setChecked emits toggled before it returns, so the flag covers it. This lets a callback call
    // show to undo a flip without being called again.
    showing_ = true;
    switch_->setChecked(on);
    showing_ = false;
}

bool SettingSwitch::isOn() const { return switch_->isChecked(); }

}  // namespace tavo_helper
