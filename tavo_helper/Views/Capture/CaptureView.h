#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Capture/CaptureText.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

namespace tavo_helper {

class PermissionCardView;
class TavoText;

// The panel's content, top to bottom: the microphone card when one shows,
// the recording row while a voice note records, the editor, and the hint.
class CaptureView : public QWidget {
public:
    static constexpr const char* recordingLine = "recording. speak, or type instead.";
    // The Linux keys: Ctrl+Alt+Super+N toggles, Ctrl+Return keeps.
    static constexpr const char* hintLine = "ctrl+alt+super+N or ctrl+return keeps it";

    CaptureView(Theme& theme, CaptureText& text, std::function<void()> save, std::function<void()> microphone,
                QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    PermissionCardView* card() const { return card_; }
    QWidget* recordingRow() const { return recordingRow_; }
    TavoText* elapsed() const { return elapsed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showCard(const std::optional<PermissionCard>& card);
    void applyColors();

    Theme& theme_;
    CaptureText& text_;
    std::function<void()> microphone_;
    PermissionCardView* card_ = nullptr;
    QWidget* recordingRow_;
    TavoText* elapsed_;
    QPlainTextEdit* editor_;
    bool writing_ = false;  // the editor is being set from the text
    std::vector<Platform::Subscription> subscriptions_;
};

}  // namespace tavo_helper
