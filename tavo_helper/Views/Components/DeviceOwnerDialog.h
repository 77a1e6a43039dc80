#pragma once

#include "Platform/Async/Completion.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Desktop/PasswordCheck.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

namespace tavo_helper {

class TavoBanner;
class TavoButton;
class TavoField;
class TavoText;

// The device-owner check on this computer: the person types the password
// they log in with, and the check runs off the main thread. A wrong
// password is said here and the person may try again, or where the account
// has no password that can match, the window says so; cancel, closing the
// window or a check that cannot run answers no. Where no password can be
// checked at all the window says why and only closes. A recovery phrase is
// always offered as the way on: choosing it closes the window and says so,
// and the window that asked shows the phrase.
class DeviceOwnerDialog : public QDialog {
public:
    using Outcome = Platform::PasswordCheck::Outcome;
    using Answer = Platform::PasswordCheck::Result;
    // Blocking; called on a worker thread.
    using Check = std::function<Answer(const std::string& password)>;
    // How the window ended: the password confirmed, no (a cancel, a close, a
    // check that could not run), or the recovery phrase chosen instead.
    enum class Choice { confirmed, refused, chosePhrase };

    static constexpr const char* reason = "set up private notes in tavo";
    static constexpr const char* request = "type the password you log in to this computer with, to show it is you.";
    static constexpr const char* wrongPassword = "that password did not match. try again.";
    static constexpr const char* noCheck =
        "this computer cannot check your password, so private notes cannot be set up without a recovery phrase here.";
    static constexpr const char* usePhrase = "use a recovery phrase";
    static constexpr int fixedWidth = 400;

    // `unavailable`: why no password can be checked here, or none.
    DeviceOwnerDialog(Theme& theme, Platform::Executor& main, Check check, std::optional<std::string> unavailable,
                      QWidget* parent = nullptr);
    ~DeviceOwnerDialog() override;

    // Shows the window (modal) and ends when it ends. Once per window.
    Platform::Task<Choice> ask();

    TavoField* passwordField() const { return field_; }
    TavoButton* confirmButton() const { return confirm_; }
    TavoButton* cancelButton() const { return cancel_; }
    TavoButton* phraseButton() const { return phrase_; }
    // The wrong-password or cannot-check line, hidden until there is one.
    TavoBanner* banner() const { return banner_; }
    bool checking() const { return checking_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;
    void done(int result) override;

private:
    void submit();
    void answered(const Answer& answer);
    void setChecking(bool checking);
    void fitHeight();

    Theme& theme_;
    Check check_;
    Platform::Observable<std::string> password_;
    bool checking_ = false;
    TavoField* field_ = nullptr;
    TavoBanner* banner_ = nullptr;
    TavoText* progress_ = nullptr;
    TavoButton* confirm_ = nullptr;
    TavoButton* cancel_ = nullptr;
    TavoButton* phrase_ = nullptr;
    Platform::Subscription passwordSubscription_;
    Platform::Subscription appearanceSubscription_;
    bool phraseChosen_ = false;
    Platform::Completion<Choice> ended_;
    // Last, so it goes first: a check still running is waited for.
    Platform::TaskScope scope_;
};

}  // namespace tavo_helper
