/*
 * Shows one switch per scope plus the private-notes switch, and tells the form that holds them
 * about changes. A scope's enum value is its index into on_, toggles_ and subscriptions_, so the
 * values have to lie between 0 and 3; slot 4 of subscriptions_ belongs to private notes. Each
 * switch is bound to an observable, and a change there calls changed_, after which the form can
 * read scopes and privateNotes afresh.
 */
#include "tavo_helper/Views/Assistants/ScopeSwitches.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"

#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

namespace {

struct ScopeTexts {
    const char* label;
    const char* hint;
};

ScopeTexts scopeTexts(AgentScope scope) {
    switch (scope) {
        case AgentScope::read:
            return {"read notes",
                    "open your notes and list them, locked ones included, even while they are locked to you."};
        case AgentScope::search:
            return {"search notes", "find notes by what they mean."};
        case AgentScope::write:
            return {"write notes", "create notes and add to them. every change is a version you can undo."};
        case AgentScope::organize:
            return {"act on what notes say", "propose splits, and keep or dismiss dates and commitments."};
    }
    // Reached only for a value that no case names, which would get a switch without text.
    return {"", ""};
}

}  // namespace

ScopeSwitches::ScopeSwitches(Theme& theme, const std::set<AgentScope>& scopes, const QString& heading, Spacing spacing,
                             QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing.before);
    // A nested column allows two spacings: with {8, 16} the scopes stand 8 apart and private notes
    // 16 below them.
    auto* scopeColumn = new QWidget(this);
    auto* switches = new QVBoxLayout(scopeColumn);
    switches->setContentsMargins(0, 0, 0, 0);
    switches->setSpacing(spacing.between);
    if (!heading.isEmpty())
        switches->addWidget(
            new TavoText(theme, heading, TavoType::headline, TavoColor::text, TextWrap::wrap, scopeColumn));
    for (auto scope : allAgentScopes) {
        const auto index = static_cast<std::size_t>(scope);
        // The preset comes before the subscription, so it does not count as a change.
        on_[index].set(scopes.contains(scope));
        const auto texts = scopeTexts(scope);
        toggles_[index] = new TavoToggle(theme, texts.label, texts.hint, on_[index], scopeColumn);
        switches->addWidget(toggles_[index]);
        subscriptions_[index] = on_[index].subscribe([this](bool) {
            // Empty until the form calls setChanged.
            if (changed_) changed_();
        });
    }
    column->addWidget(scopeColumn);
    privateToggle_ = new TavoToggle(theme, privateLabel, privateHint, privateNotes_, this);
    column->addWidget(privateToggle_);
    subscriptions_[4] = privateNotes_.subscribe([this](bool) {
        if (changed_) changed_();
    });
}

ScopeSwitches::~ScopeSwitches() { deleteChildrenFirst(*this); }

// Built from the switches on each call; the set is empty when all scopes are off, and private
// notes have no part in it.
std::set<AgentScope> ScopeSwitches::scopes() const {
    std::set<AgentScope> chosen;
    for (auto scope : allAgentScopes)
        if (on_[static_cast<std::size_t>(scope)].get()) chosen.insert(scope);
    return chosen;
}

}  // namespace tavo_helper
