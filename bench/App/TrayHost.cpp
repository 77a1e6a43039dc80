/*
 * Acts as a bare system tray on an X display, over one xcb connection that the object holds for
 * its whole life. The constructor checks that no tray is running, takes the tray selection with an
 * unseen window, maps a small holder window, and only then announces itself. After that, awaitDock
 * reads events until a dock request arrives and moves the requested window into the holder. Events
 * behind that request stay queued for the next call.
 */
#include "bench/App/TrayHost.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr std::uint32_t requestDock = 0;
constexpr std::uint16_t markSide = 24;

// xcb replies and events are allocated with malloc, so they must go back through free and not
// delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

TrayHost::TrayHost() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that object must be released
    // too. The destructor does not run for a constructor that throws, hence the disconnect by
    // hand.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("tray host: no X display (set DISPLAY, or run under scripts/with-xvfb)");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The screens come as a list without an index, so the iterator steps on to the one DISPLAY
    // names: no step for screen 0, two for screen 2.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    screen_ = screens.data;

    // Each screen has a tray selection of its own; screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const xcb_atom_t selection = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    Reply<xcb_get_selection_owner_reply_t> current(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    if (current && current->owner != XCB_NONE) {
        xcb_disconnect(connection_);
        throw std::runtime_error("tray host: the display already has a tray");
    }

    // A selection needs a window as its owner. This one is never mapped and takes no part in
    // showing the marks.
    owner_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, owner_, screen_->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, owner_, selection, XCB_CURRENT_TIME);

    // The place the marks show in, mapped at the screen's top left.
    holder_ = xcb_generate_id(connection_);
    // The values must stand in the order of their mask bits: background pixel first, then
    // override-redirect, which keeps a window manager from placing or framing the holder.
    const std::uint32_t values[] = {screen_->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, holder_, screen_->root, 0, 0, markSide, markSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(connection_, holder_);

    // Programs already waiting for a tray learn of this one from the root.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen_->root;
    manager.type = atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = owner_;
    xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    // Requests wait in xcb's buffer until flushed; without this the announcement might not leave
    // before the caller starts a program.
    xcb_flush(connection_);
}

TrayHost::~TrayHost() { xcb_disconnect(connection_); }

xcb_atom_t TrayHost::atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) throw std::runtime_error(std::string("tray host: no atom ") + name);
    return reply->atom;
}

std::optional<xcb_window_t> TrayHost::awaitDock(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The queue is emptied before waiting, because xcb may already have read events off the
        // socket, and poll would not wake for those.
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            // The top bit marks an event sent by another client, as dock requests are, so it is
            // masked off before comparing.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (message->type != opcode_ || message->data.data32[1] != requestDock) continue;
            const xcb_window_t mark = message->data.data32[2];
            embed(mark);
            return mark;
        }
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("tray host: the display went away");
        // The time left is worked out anew each turn, so unrelated events cannot stretch the
        // limit. With 500 ms allowed and 120 ms gone, poll waits at most 380 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
}

// The window is moved before it is mapped, so it first appears inside the holder. A later mark
// lands on top of an earlier one at the same spot.
void TrayHost::embed(xcb_window_t mark) {
    xcb_reparent_window(connection_, mark, holder_, 0, 0);
    const std::uint32_t size[] = {markSide, markSide};
    xcb_configure_window(connection_, mark, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(connection_, mark);
    xcb_flush(connection_);
}

}  // namespace bench
