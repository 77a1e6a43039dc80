#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace tavo_helper {

class BrowserAppleSignIn;
class HelperModel;
class TavoButton;
class TavoField;
class TavoText;

// The menu's compact form or the welcome window's full form.
enum class SignInForm { compact, full };

// The sign-in choices the menu and the welcome window embed: through the
// main app (only when it is installed), Sign in with Apple in the browser,
// and an e-mail field that asks for a code. Every choice is the model's; the
// e-mail text is the embedding view's, and so is `tasks`, which runs the
// awaited calls and must outlive this view's own section of the window.
class SignInChoices : public QWidget {
public:
    SignInChoices(Theme& theme, HelperModel& model, Platform::TaskScope& tasks,
                  Platform::Observable<std::string>& email, const QString& sendLabel, SignInForm form,
                  BrowserAppleSignIn* browser, QWidget* parent = nullptr);

    // The parts, for the embedding views and tests. The tavo button and its
    // caption exist once the model has answered that the main app is installed.
    TavoButton* tavoButton() const { return tavoButton_; }
    TavoText* tavoCaption() const { return tavoCaption_; }
    TavoButton& appleButton() const { return *appleButton_; }
    QLineEdit& emailInput() const { return *emailInput_; }
    QAbstractButton& sendButton() const { return *sendButton_; }
    // The line and the control shown while a browser sign-in waits.
    TavoText& browserLine() const { return *browserLine_; }
    TavoButton& browserCancel() const { return *browserCancel_; }
    // The line and the control shown where the browser's answer cannot come
    // back (the desktop's handler of the callback is unavailable).
    TavoText& handlerLine() const { return *handlerLine_; }
    TavoButton& codeInstead() const { return *codeInstead_; }
    // True once the model has said whether the main app is installed.
    bool knowsMainApp() const { return knowsMainApp_; }

    static constexpr const char* browserWaitingText = "finish signing in with Apple in your browser.";
    static constexpr const char* handlerUnavailableText =
        "your desktop does not hand the browser's answer back to tavo helper, so sign in with Apple cannot finish "
        "here. sign in with a code sent to your email instead.";

private:
    void showMainApp(bool installed);
    void sendCode();
    void refreshSend();
    void refreshCaption();
    void refreshBrowser();

    Theme& theme_;
    HelperModel& model_;
    Platform::TaskScope& tasks_;
    Platform::Observable<std::string>& email_;
    SignInForm form_;
    BrowserAppleSignIn* browser_;
    bool knowsMainApp_ = false;
    QVBoxLayout* column_ = nullptr;
    TavoButton* tavoButton_ = nullptr;
    TavoText* tavoCaption_ = nullptr;
    TavoButton* appleButton_ = nullptr;
    TavoText* browserLine_ = nullptr;
    TavoButton* browserCancel_ = nullptr;
    TavoText* handlerLine_ = nullptr;
    TavoButton* codeInstead_ = nullptr;
    TavoField* field_ = nullptr;
    QLineEdit* emailInput_ = nullptr;
    QAbstractButton* sendButton_ = nullptr;
    Platform::Subscription emailSubscription_;
    Platform::Subscription waitingSubscription_;
    Platform::Subscription browserSubscription_;
    Platform::Subscription handlerSubscription_;
    std::vector<Platform::Subscription> themed_;
    // Last, so it goes first: the main-app question ends before the widgets.
    Platform::TaskScope ownTasks_;
};

// `text` without spaces and tabs at either end.
std::string trimmedSpacesAndTabs(const std::string& text);

}  // namespace tavo_helper
