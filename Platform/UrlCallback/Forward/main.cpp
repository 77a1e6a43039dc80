// tavo-helper-open-url ADDRESS: hands one tavo-helper:// address to the
// running copy of tavo helper over the session bus. The desktop runs it for
// every such address (the desktop entry's Exec line). Exit status 0 when the
// running copy took the address, 1 when it refused it or none runs, 2 for a
// wrong command line.
#include "Platform/UrlCallback/CallbackBus.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

int fail(const char* what, const char* detail) {
    std::fprintf(stderr, "tavo-helper-open-url: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo-helper-open-url ADDRESS\n");
        return 2;
    }
    const char* address = argv[1];
    if (!g_utf8_validate(address, -1, nullptr)) return fail("the address is not UTF-8", nullptr);
    if (std::strlen(address) > Platform::CallbackBus::longestAddress) return fail("the address is too long", nullptr);

    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!bus) return fail("no session bus", error ? error->message : nullptr);

    // The running copy only: a tavo-helper:// address must never start one.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), Platform::CallbackBus::name, Platform::CallbackBus::path, Platform::CallbackBus::interface,
        Platform::CallbackBus::method, g_variant_new("(s)", address), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
        nullptr, &raw));
    error.reset(raw);
    if (!reply) {
        if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)))
            return fail("tavo helper is not running", nullptr);
        return fail("tavo helper did not take the address", error ? error->message : nullptr);
    }
    return 0;
}
