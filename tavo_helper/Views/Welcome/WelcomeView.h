#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>
#include <string>

class QVBoxLayout;

namespace tavo_helper {

class BrowserAppleSignIn;
class SignInChoices;
class TavoBanner;
class TavoButton;
class TavoField;
class TavoText;

// What the welcome view does beyond the model: open the import window,
// close its own window, and tell whether the tray shows the helper's mark.
struct WelcomeActions {
    // The quick-capture key as the person reads it, as the app has it bound
    // now (empty while none is), followed for the run; none names no key.
    Platform::Observable<std::string>* hotKey = nullptr;
    std::function<void()> showImport;
    std::function<void()> close;
    std::function<bool()> markVisible;
    BrowserAppleSignIn* browser = nullptr;
};

// The welcome window's content: the greeting, where the helper lives, the
// sign-in (choices, then the e-mailed code) and, once signed in, the Apple
// Notes import. It lives for the run, and so do the typed texts.
class WelcomeView : public QWidget {
public:
    WelcomeView(Theme& theme, HelperModel& model, WelcomeActions actions, QWidget* parent = nullptr);

    // The view's state.
    Platform::Observable<std::string> email;
    Platform::Observable<std::string> code;
    bool importAfterSignIn = false;

    // The parts, for tests; each exists only in its sign-in state.
    SignInChoices* choices() const { return choices_; }
    TavoField* codeField() const { return codeField_; }
    TavoButton* verifyButton() const { return verifyButton_; }
    TavoButton* otherEmailButton() const { return otherEmailButton_; }
    TavoButton* importButton() const { return importButton_; }
    TavoButton& doneButton() const { return *doneButton_; }
    const TavoText& hint() const { return *hint_; }
    const TavoText& intro() const { return *intro_; }
    TavoBanner& banner() const { return *banner_; }

    static constexpr const char* hintText =
        "tavo helper stays in your tray, at the edge of the screen. click its mark for quick capture, import and "
        "settings.";
    static constexpr const char* hiddenMarkText =
        " if your desktop shows no tray, the mark may be hidden; open tavo helper again and this window comes back.";
    // The greeting, with the quick-capture key as the app bound it.
    static QString introText(const QString& hotKey);

    // Builds the section for the model's sign-in state and the hint again.
    void refresh();
    // The verify action, as the field's Return and "sign in and import" run it.
    void verify();

    // Its fixed width, and the height its wrapping texts need at it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildSection();
    void refreshVerify();
    void refreshProblem();
    void useAnotherEmail();

    Theme& theme_;
    HelperModel& model_;
    WelcomeActions actions_;
    QVBoxLayout* column_ = nullptr;
    QWidget* section_ = nullptr;
    SignInChoices* choices_ = nullptr;
    TavoField* codeField_ = nullptr;
    TavoButton* verifyButton_ = nullptr;
    TavoButton* otherEmailButton_ = nullptr;
    TavoButton* importButton_ = nullptr;
    TavoButton* doneButton_ = nullptr;
    TavoText* hint_ = nullptr;
    TavoText* intro_ = nullptr;
    TavoBanner* banner_ = nullptr;
    HelperModel::SignIn shownState_;
    bool fieldSubmitted_ = false;
    Platform::Subscription signInSubscription_;
    Platform::Subscription problemSubscription_;
    Platform::Subscription codeSubscription_;
    Platform::Subscription appearanceSubscription_;
    Platform::Subscription hotKeySubscription_;
    // Last, so it goes first: the awaited calls end before the widgets.
    Platform::TaskScope tasks_;
};

}  // namespace tavo_helper
