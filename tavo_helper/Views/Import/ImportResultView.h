#pragma once

#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <cstdint>
#include <functional>

namespace tavo_helper {

class TavoButton;

// The report of a finished import run: how many notes arrived and whether
// they match, the notes that differ, the locked notes left in Apple Notes,
// the attachments not kept and the notes held back, with the ways on: bring
// in what is missing, or done. It shows only what it is given.
class ImportResultView : public QWidget {
public:
    ImportResultView(Theme& theme, ImportReport report, bool privateNotesOpen, std::int64_t nowOpen,
                     std::function<void()> bringIn, std::function<void()> close, QWidget* parent = nullptr);

    TavoButton& doneButton() const { return *done_; }

private:
    TavoButton* done_ = nullptr;
};

}  // namespace tavo_helper
