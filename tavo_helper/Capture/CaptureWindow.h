#pragma once

#include <functional>
#include <optional>

namespace tavo_helper {

// A window's place on the desktop, in the desktop's coordinates: origin at
// the top left, y downwards.
struct PanelFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PanelFrame&) const = default;
};

enum class FrameChange { immediate, animated };

// The panel as the quick-capture controller drives it; the view layer gives
// the real one, tests a twin.
class CaptureWindow {
public:
    virtual ~CaptureWindow() = default;

    virtual bool isVisible() const = 0;
    virtual PanelFrame frame() const = 0;
    virtual void setFrame(PanelFrame frame, FrameChange change) = 0;
    // Centres the panel on its screen, as the window system centres.
    virtual void centre() = 0;
    // The usable part of the panel's screen, else of the main screen; none
    // without a screen.
    virtual std::optional<PanelFrame> screenFrame() const = 0;
    // Brings the app forward and shows the panel with its entrance.
    virtual void appear() = 0;
    // Fades the panel out; when the fade ends and `cancelled` answers false,
    // hides it and runs `completion`.
    virtual void dismiss(std::function<bool()> cancelled, std::function<void()> completion) = 0;
    // How much taller the panel must be to show the card now set, at the
    // panel's width; none when the window cannot tell.
    virtual std::optional<double> cardRoom() const { return std::nullopt; }
};

}  // namespace tavo_helper
