#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Import/ImportTexts.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tavo_helper {

class HelperModel;

// The import window's content: one screen per stage of the import model,
// every button and toggle a call on the import model or the central model.
// It redraws its screen on every change of either model's published state.
class ImportView : public QWidget {
public:
    ImportView(Theme& theme, ImportModel& model, std::shared_ptr<HelperModel> helper, std::function<void()> close,
               std::function<void(QString)> setTitle, QWidget* parent = nullptr);
    ~ImportView() override;

    // The window's own state, kept across redraws.
    std::string phrase;
    std::string phraseAgain;
    bool phraseOpens = true;
    bool showLocked = false;
    bool showRecovery = false;
    // The recovery phrase's field takes the keyboard when it next appears:
    // the person opened it, or the set-up without one did not go through.
    bool focusPhrase = false;

    // Redraws the current stage's screen now.
    void rebuild();
    // The title the window shows for the model's state.
    QString title() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* permissionScreen();
    QWidget* loadingScreen();
    QWidget* chooserScreen();
    QWidget* importingScreen();
    QWidget* stoppedScreen();
    QWidget* blockedScreen();
    QWidget* doneScreen();
    QWidget* noAppleNotesScreen();
    QWidget* folderList();
    QWidget* summaryColumn();
    QWidget* lockedGroup();
    QWidget* privateNotesSection();
    bool privateNotesOpen() const;
    void checkPhrase();
    // Sets private notes up with the two phrases typed, then empties them.
    void setUpWithPhrase();
    void unlock();

    Theme& theme_;
    ImportModel& model_;
    std::shared_ptr<HelperModel> helper_;
    std::function<void()> close_;
    std::function<void(QString)> setTitle_;
    ImportTexts texts_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* screen_ = nullptr;
    bool phraseChecked_ = false;
    std::vector<Platform::Subscription> subscriptions_;
    // Last, so it goes first: the view's tasks end before what they use.
    Platform::TaskScope scope_;
};

}  // namespace tavo_helper
