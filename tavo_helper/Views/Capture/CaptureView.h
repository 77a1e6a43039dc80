#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Capture/CaptureText.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

namespace tavo_helper {

class PermissionCardView;
class TavoText;

// The panel's content, top to bottom: the microphone card when one shows,
// the recording row while a voice note records (or, in its place, why it
// ended on its own), the editor, and the hint;
// in the top inset, the panel's close button, which keeps and closes.
class CaptureView : public QWidget {
public:
    static constexpr const char* recordingLine = "recording. speak, or type instead.";
    // The keys that keep: the quick-capture key as the app bound it (none
    // when it bound none), and Ctrl+Return.
    static QString hintLine(const QString& hotKey);

    // `hotKey`: the quick-capture key as the app has it bound now (empty
    // while none is); the hint follows it.
    CaptureView(Theme& theme, CaptureText& text, std::function<void()> save, std::function<void()> microphone,
                Platform::Observable<std::string>& hotKey, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    PermissionCardView* card() const { return card_; }
    QWidget* recordingRow() const { return recordingRow_; }
    TavoText* elapsed() const { return elapsed_; }
    TavoText* endedLine() const { return ended_; }
    TavoText* hint() const { return hint_; }
    QAbstractButton* closeButton() const { return close_; }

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
    TavoText* ended_;
    TavoText* hint_;
    QAbstractButton* close_;
    QPlainTextEdit* editor_;
    bool writing_ = false;  // the editor is being set from the text
    std::vector<Platform::Subscription> subscriptions_;
};

}  // namespace tavo_helper
