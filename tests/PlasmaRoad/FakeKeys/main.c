/* tavo-fake-keys: presses keys through KWin's own fake-input protocol
 * (org_kde_kwin_fake_input), as a person would on the keyboard, so that
 * KWin's global shortcuts see them. KWin offers the protocol only to a
 * program whose desktop file names it in X-KDE-Wayland-Interfaces (the road
 * writes one for this executable).
 *   tavo-fake-keys KEYCODE...
 * Presses the keys (Linux input key codes) in order, then lets them go in the
 * reverse order. Exits 0 once KWin has taken every event, 1 when the protocol
 * is not offered. */
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct found {
    struct org_kde_kwin_fake_input* fakeInput;
};

static void announced(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    struct found* found = data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        found->fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void withdrawn(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {announced, withdrawn};

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tavo-fake-keys KEYCODE...\n");
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "tavo-fake-keys: no Wayland display\n");
        return 1;
    }
    struct found found = {NULL};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &found);
    wl_display_roundtrip(display);
    if (!found.fakeInput) {
        fprintf(stderr, "tavo-fake-keys: KWin offers this program no fake input (its desktop file?)\n");
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(found.fakeInput, "tavo helper road", "presses the hot key");
    const int count = argc - 1;
    for (int i = 0; i < count; ++i)
        org_kde_kwin_fake_input_keyboard_key(found.fakeInput, (uint32_t)strtoul(argv[1 + i], NULL, 10),
                                             WL_KEYBOARD_KEY_STATE_PRESSED);
    for (int i = count - 1; i >= 0; --i)
        org_kde_kwin_fake_input_keyboard_key(found.fakeInput, (uint32_t)strtoul(argv[1 + i], NULL, 10),
                                             WL_KEYBOARD_KEY_STATE_RELEASED);
    const int ok = wl_display_roundtrip(display) >= 0;
    org_kde_kwin_fake_input_destroy(found.fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok ? 0 : 1;
}
