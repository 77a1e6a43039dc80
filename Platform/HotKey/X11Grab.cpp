/*
 * Grabs N with Control, Mod1 and Mod4 on an X root window and posts an action to an executor when
 * it is pressed. The grab runs in the caller's thread: connect, find the keycode, take the key
 * under four lock states, then start a reader thread. That thread sleeps on the X socket and an
 * eventfd together. The Display's destructor undoes it all, also after a grab that failed halfway:
 * it wakes and joins the reader first, then releases the keys and disconnects.
 */
#include "Platform/HotKey/X11Grab.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Log/Log.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

namespace {

constexpr xcb_keysym_t keysymN = 0x006e;  // XK_n
constexpr std::uint16_t shortcutMods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Caps Lock and Num Lock (Mod2 on every common keymap) must not stop the shortcut.
constexpr std::array<std::uint16_t, 4> lockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

std::optional<xcb_keycode_t> keycodeFor(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto first = setup->min_keycode;
    // Keycodes 8 to 255 give 248, which still fits the byte the request takes.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto cookie = xcb_get_keyboard_mapping(connection, first, count);
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection, cookie, nullptr), &std::free);
    if (!reply) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    // The reply is one flat table with perCode keysyms for each keycode. With first 8 and perCode
    // 7, keycode 57 is row 49, entries 343 to 349. A match in any column counts, and the lowest
    // keycode wins.
    for (int code = 0; code < count; ++code)
        for (int i = 0; i < perCode; ++i)
            if (syms[code * perCode + i] == keysym) return static_cast<xcb_keycode_t>(first + code);
    return std::nullopt;
}

}  // namespace

struct X11Grab::Display {
    Display(Executor& main, std::function<void()> action, xcb_connection_t* connection, xcb_window_t root,
            xcb_keycode_t keycode)
        : main(main), action(std::move(action)), connection(connection), root(root), keycode(keycode) {}
    ~Display() {
        // Empty when the grab failed before the eventfd was made; there is no reader to wake then.
        if (wake) {
            const std::uint64_t one = 1;
            (void)::write(wake.get(), &one, sizeof one);
        }
        if (reader.joinable()) reader.join();
        for (auto mods : grabbed)
            xcb_ungrab_key(connection, keycode, root, mods);
        // A round trip, so the grabs are gone before anyone else asks for them.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        xcb_disconnect(connection);
    }

    // Reads the display's events until woken; presses go to the main executor.
    void read() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            // Drained before sleeping: xcb may already have read events into its own queue while
            // waiting for a reply, and poll would not report those.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // The mask drops the bit that marks events sent by a client. The keycode is
                // compared because an active grab reports other keys too.
                const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS &&
                                   reinterpret_cast<xcb_key_press_event_t*>(event)->detail == keycode;
                std::free(event);
                if (press) main.post(action);
            }
            // A null event means either an empty queue or a dead connection; without this check
            // the loop would spin on a dead one.
            if (xcb_connection_has_error(connection)) {
                log(LogLevel::error, "hot key: the X display went away");
                return;
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
        }
    }

    Executor& main;
    std::function<void()> action;
    xcb_connection_t* connection;
    xcb_window_t root;
    xcb_keycode_t keycode;
    // Only the masks the server granted, so a partial grab is undone exactly.
    std::vector<std::uint16_t> grabbed;
    UniqueFd wake;
    std::thread reader;  // joined by the destructor
};

X11Grab::X11Grab(std::unique_ptr<Display> display) : display_(std::move(display)) {}
X11Grab::~X11Grab() = default;

std::variant<std::unique_ptr<X11Grab>, X11Grab::Failure> X11Grab::grab(Executor& main, std::function<void()> action,
                                                                       const std::string& name) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and that must be disconnected too.
    if (const int error = xcb_connection_has_error(connection)) {
        log(LogLevel::error, "hot key: cannot reach the X display " + name + ", xcb error " + std::to_string(error));
        xcb_disconnect(connection);
        return Failure::noDisplay;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A name ending in ".1" gives screen 1, so one step; rem reaches 0 when there is no such
    // screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const auto keycode = keycodeFor(connection, keysymN);
    if (!screens.rem || !keycode) {
        log(LogLevel::error, "hot key: the X display has no screen or no N key");
        xcb_disconnect(connection);
        return Failure::noDisplay;
    }
    // From here the Display owns the connection, so later exits must not disconnect it themselves.
    auto display = std::make_unique<Display>(main, std::move(action), connection, screens.data->root, *keycode);

    for (auto lock : lockVariants) {
        // X matches modifiers exactly, hence one grab per lock state: 76 alone, then 78, 92 and
        // 94.
        const std::uint16_t mods = shortcutMods | lock;
        auto cookie = xcb_grab_key_checked(connection, 1, display->root, mods, *keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            log(LogLevel::debug, "hot key: the grab was refused, X error " + std::to_string(error->error_code));
            std::free(error);
            return Failure::taken;  // the display's destructor lets go of the rest
        }
        display->grabbed.push_back(mods);
    }
    display->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!display->wake) throw std::system_error(errno, std::generic_category(), "hot key: eventfd");
    // Started last, when every field it reads is set. The raw pointer stays valid because moving
    // the unique_ptr does not move the Display.
    display->reader = std::thread([raw = display.get()] { raw->read(); });
    return std::unique_ptr<X11Grab>(new X11Grab(std::move(display)));
}

}  // namespace Platform
