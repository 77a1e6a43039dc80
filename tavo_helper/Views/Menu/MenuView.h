#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tavo_helper/Views/Menu/MenuActions.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavo_helper {

class JobsSetting;
class MenuRow;
class OpenAtLoginSetting;
class SignInChoices;
class TavoText;

// What drops from the helper's mark: the sign-in, or once signed in the
// capture, the windows, the note update and its last-update line, the voice
// notes that wait, the advanced settings and sign-out; in every state the
// model's problem line, opening at login, the update row, about and quit.
// It follows the model's published values.
class MenuView : public QWidget {
public:
    MenuView(Theme& theme, HelperModel& model, MenuActions actions, QWidget* parent = nullptr);
    ~MenuView() override;

    // The view's state: the typed texts and the advanced group.
    Platform::Observable<std::string> email;
    Platform::Observable<std::string> code;
    Platform::Observable<std::string> phrase;
    bool advancedOpen = false;

    // Every row's title, top to bottom, of the visible rows.
    std::vector<QString> rowTitles() const;
    // The visible row with this title, or none.
    MenuRow* row(const QString& title) const;

    // The parts, for tests; each exists only in its state.
    SignInChoices* choices() const { return choices_; }
    QLineEdit* codeInput() const { return codeInput_; }
    QPushButton* verifyButton() const { return verifyButton_; }
    QPushButton* otherEmailButton() const { return otherEmailButton_; }
    TavoText* lastUpdateText() const { return lastUpdate_; }
    TavoText* waitingText() const { return waiting_; }
    TavoText* addressText() const { return address_; }
    TavoText* heading() const { return heading_; }
    const TavoText& problemText() const { return *problem_; }
    JobsSetting* jobs() const { return jobs_; }
    OpenAtLoginSetting& openAtLogin() const { return *openAtLogin_; }
    void setAdvancedOpen(bool open);
    // Hands the keyboard to the menu as it opens: to the sign-in's field
    // when it shows one, else to the menu itself, where the arrow keys move
    // from row to row.
    void takeKeyboard();
    // The controls the arrow keys and Tab move between, top to bottom.
    std::vector<QWidget*> keyboardStops() const;

    static constexpr auto tick = std::chrono::seconds(30);

    // Its fixed width, and the height its wrapping texts need at it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab, and the arrow keys on a button, come here from the controls.
    bool focusNextPrevChild(bool next) override;

private:
    void buildSection();
    // `action` run by a row that, once chosen, closes the menu.
    std::function<void()> closing(std::function<void()> action);
    void refreshLastUpdate();
    void refreshWaiting();
    void refreshProblem();
    void refreshUpdateRows();
    void verify();
    void useAnotherEmail();
    void startTicking();
    void stopTicking();

    Theme& theme_;
    HelperModel& model_;
    MenuActions actions_;
    QVBoxLayout* column_ = nullptr;
    QWidget* section_ = nullptr;
    HelperModel::SignIn shownState_;
    // Parts of the sign-in section.
    TavoText* heading_ = nullptr;
    SignInChoices* choices_ = nullptr;
    QLineEdit* codeInput_ = nullptr;
    QPushButton* verifyButton_ = nullptr;
    QPushButton* otherEmailButton_ = nullptr;
    TavoText* address_ = nullptr;
    MenuRow* updateNotesRow_ = nullptr;
    TavoText* lastUpdate_ = nullptr;
    TavoText* waiting_ = nullptr;
    MenuRow* answerRow_ = nullptr;
    MenuRow* advancedRow_ = nullptr;
    JobsSetting* jobs_ = nullptr;
    // Parts of every state.
    TavoText* problem_ = nullptr;
    OpenAtLoginSetting* openAtLogin_ = nullptr;
    MenuRow* readyRow_ = nullptr;
    MenuRow* checkRow_ = nullptr;
    std::optional<Platform::Executor::TimerId> ticking_;
    std::vector<Platform::Subscription> themed_;  // the section's plain controls
    Platform::Subscription signInSubscription_;
    Platform::Subscription problemSubscription_;
    Platform::Subscription pressedSubscription_;
    Platform::Subscription lastUpdateSubscription_;
    Platform::Subscription aiWaitSubscription_;
    Platform::Subscription readySubscription_;
    Platform::Subscription appearanceSubscription_;
    // Last, so it goes first: the awaited calls end before the widgets.
    Platform::TaskScope tasks_;
};

// Where the menu opens: below the mark, kept on the screen, when the tray
// tells where its mark is; else at the top right of the screen.
QPoint menuPlacement(QSize menu, std::optional<QRect> mark, QRect screen);

}  // namespace tavo_helper
