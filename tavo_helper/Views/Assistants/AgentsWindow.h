#pragma once

#include "Platform/Async/TaskScope.h"
#include "Platform/Desktop/Workspace.h"
#include "tavo_helper/Views/Assistants/AgentsView.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <memory>

namespace tavo_helper {

class HelperModel;
class LocalAgents;

// The one assistants window of the run: made on the first `show`, hidden
// (never destroyed) when closed, so its view state lasts for the run.
class AgentsWindow {
public:
    AgentsWindow(Theme& theme, LocalAgents& agents, HelperModel& model, Platform::Workspace& workspace,
                 AgentsView::KeyWaitLine keyWaitLine);
    ~AgentsWindow();
    AgentsWindow(const AgentsWindow&) = delete;
    AgentsWindow& operator=(const AgentsWindow&) = delete;

    // Makes the window once, refreshes the grants on every call, and brings
    // the window to the front.
    void show();

    // None before the first `show`.
    QWidget* window() const { return window_.get(); }
    AgentsView* view() const { return view_; }

private:
    Theme& theme_;
    LocalAgents& agents_;
    HelperModel& model_;
    Platform::Workspace& workspace_;
    AgentsView::KeyWaitLine keyWaitLine_;
    std::unique_ptr<QWidget> window_;
    AgentsView* view_ = nullptr;
    // Last, so it goes first: its refreshes end before the window goes.
    Platform::TaskScope scope_;
};

}  // namespace tavo_helper
