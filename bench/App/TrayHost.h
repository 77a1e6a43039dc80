#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <optional>

namespace bench {

// The smallest system tray host: it owns the screen's tray selection, tells
// the display so, and on a program's dock request embeds that program's
// mark in a small window of its own, as a panel's tray does. One per
// display; the benchmark is the tray the programs show their mark in.
class TrayHost {
public:
    // Throws std::runtime_error when DISPLAY cannot be reached or another
    // tray already runs.
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Waits for the next dock request and embeds its mark: the mark's
    // window, or none when `limit` passed first.
    std::optional<xcb_window_t> awaitDock(std::chrono::milliseconds limit);

private:
    xcb_atom_t atom(const char* name) const;
    void embed(xcb_window_t mark);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t owner_ = 0;
    xcb_window_t holder_ = 0;
    xcb_atom_t opcode_ = 0;
};

}  // namespace bench
