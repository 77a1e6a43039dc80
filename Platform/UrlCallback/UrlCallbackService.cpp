/*
 * Serves one D-Bus method from a private GLib main context and passes accepted addresses to the
 * executor. Three threads take part: the constructor's, which sets up the bus object and then asks
 * for the name; a server thread that runs the loop; and a registrar thread that installs the
 * desktop entry. Both worker threads reach the service through weak pointers to one Shared block
 * and post their results to the executor. One release routine undoes whatever part of the setup
 * was reached, for a failed constructor and for the destructor alike.
 */
#include "Platform/UrlCallback/UrlCallbackService.h"

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/UrlCallback/CallbackBus.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace Platform {

namespace {

constexpr const char* introspection =
    "<node><interface name='com.quillmere.notes.helper.UrlCallback'>"
    "<method name='Open'><arg type='s' name='address' direction='in'/></method>"
    "</interface></node>";

// RequestName's answers and flags, as the bus numbers them.
constexpr guint32 doNotQueue = 4;
constexpr guint32 primaryOwner = 1;

// Takes ownership of the error: the message is copied out before the error is freed, so the caller
// must not use the pointer again. Null gives "unknown error".
std::string takeMessage(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// What the bus thread's method handler reaches. `deliver` is only touched on
// the executor's thread; `alive` is cleared there when the service goes.
struct Shared {
    Executor& main;
    UrlCallbackService::Deliver deliver;
    // Runs a lambda holding the service's bare pointer, so it may be called only after `alive` has
    // been checked.
    std::function<void(CallbackHandlerState)> report;
    bool alive = true;
};

// Null, zero and false mean "not acquired yet"; release reads them to tell how far the constructor
// came.
struct UrlCallbackService::Impl {
    std::shared_ptr<Shared> shared;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    bool named = false;
    std::thread server;
    std::thread registrar;

    // Makes the desktop's handler on the registrar thread, and reports how
    // it went on the executor's.
    void registerHandler(UrlCallbackService::Handler handler) {
        // The thread owns its handler settings and holds Shared only weakly, so a slow
        // registration does not prolong its life.
        registrar = std::thread([weak = std::weak_ptr<Shared>(shared), handler = std::move(handler)] {
            const bool made = bestEffort("url callback: registering the tavo-helper handler", [&] {
                CallbackDesktopEntry::install(handler.environment, handler.forwarder, handler.limit);
            });
            auto shared = weak.lock();
            if (!shared) return;
            // The weak pointer is locked again inside the task, because the service may go between
            // posting and running.
            shared->main.post([weak, made] {
                auto alive = weak.lock();
                if (alive && alive->alive)
                    alive->report(made ? CallbackHandlerState::registered : CallbackHandlerState::unavailable);
            });
        });
    }

    // Runs on the server thread, or on the releasing thread while release drains the context. Each
    // path answers the invocation exactly once, so the caller is not left waiting for its timeout.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // The service outlives every dispatch: it drains its context first.
        const std::weak_ptr<Shared> weak = static_cast<Impl*>(data)->shared;
        if (std::string(method) != CallbackBus::method) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no such method");
            return;
        }
        const gchar* text = nullptr;
        // "&s" borrows the string from `parameters`, so it is copied before the task outlives this
        // call.
        g_variant_get(parameters, "(&s)", &text);
        std::string address = text ? text : "";
        if (!acceptable(address)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "not a tavo-helper address");
            return;
        }
        auto shared = weak.lock();
        if (!shared) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "closing");
            return;
        }
        shared->main.post([weak = std::weak_ptr<Shared>(shared), address = std::move(address)]() mutable {
            auto alive = weak.lock();
            if (alive && alive->alive) alive->deliver(std::move(address));
        });
        // The empty reply means the address was queued, not that `deliver` has run.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The order matters: both threads are joined first, so nothing else uses the context or the
    // loop when they are torn down. The name goes before the object, so callers don't find the
    // name with no object behind it.
    void release() {
        if (registrar.joinable()) registrar.join();
        if (server.joinable()) {
            // Queued, never run inline: a quit before the loop runs is lost.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach(quit, context);
            g_source_unref(quit);
            server.join();
        }
        // g_bus_get_sync gives a connection shared across the process, so dropping our reference
        // need not close it and the name has to be given back explicitly.
        if (bus && named) {
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", CallbackBus::name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (answer)
                g_variant_unref(answer);
            else
                log(LogLevel::error, "url callback: name not released: " + takeMessage(error));
        }
        if (bus && registration) g_dbus_connection_unregister_object(bus, registration);
        // Handlers of this context that were queued but not run go with it.
        if (context) {
            // FALSE keeps each pass from blocking; the loop ends once nothing is ready. The
            // handlers run here still read this Impl, so it must exist until then.
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }
};

bool UrlCallbackService::acceptable(const std::string& address) {
    const std::string prefix = std::string(CallbackBus::scheme) + ":";
    // Sizes are in bytes: 8192 passes and 8193 does not. The lower bound keeps the comparison from
    // reading past the end of a string shorter than the 12-byte prefix.
    if (address.size() > CallbackBus::longestAddress || address.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), address.begin(), [](char wanted, char given) {
        // Only the given character is lowered, so "TAVO-HELPER:x" passes while the scheme constant
        // must stay lower case. The cast is needed because tolower is undefined for negative char
        // values.
        return std::tolower(static_cast<unsigned char>(given)) == wanted;
    });
}

UrlCallbackService::UrlCallbackService(Executor& main, Deliver deliver)
    : UrlCallbackService(main, std::move(deliver), Handler{processEnvironment(), CallbackDesktopEntry::forwarder()}) {}

UrlCallbackService::UrlCallbackService(Executor& main, Deliver deliver, std::optional<Handler> handler)
    : impl_(std::make_unique<Impl>()) {
    auto& impl = *impl_;
    impl.shared = std::make_shared<Shared>(
        Shared{main, std::move(deliver), [this](CallbackHandlerState state) { handlerState.set(state); }});
    // A constructor that throws does not get its destructor run, and destroying a joinable thread
    // ends the process, so the catch below must release everything itself.
    try {
        GError* error = nullptr;
        impl.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!impl.bus) throw UrlCallbackError("no session bus for the tavo-helper callback: " + takeMessage(error));
        impl.node = g_dbus_node_info_new_for_xml(introspection, &error);
        if (!impl.node) throw UrlCallbackError("the callback interface does not read: " + takeMessage(error));

        // Method calls come on the thread-default context of the registering
        // thread: this service's own, run by its own thread.
        impl.context = g_main_context_new();
        impl.loop = g_main_loop_new(impl.context, FALSE);
        static const GDBusInterfaceVTable table{&Impl::call, nullptr, nullptr, {}};
        // Pushed only around the registration, which remembers the current context, and popped
        // before the result is checked so a throw leaves the thread's stack balanced.
        g_main_context_push_thread_default(impl.context);
        impl.registration = g_dbus_connection_register_object(impl.bus, CallbackBus::path, impl.node->interfaces[0],
                                                              &table, &impl, nullptr, &error);
        g_main_context_pop_thread_default(impl.context);
        if (!impl.registration)
            throw UrlCallbackError("the callback object cannot be registered: " + takeMessage(error));

        // Asked for after the object is registered, so a caller that sees the name also finds the
        // object.
        GVariant* answer = g_dbus_connection_call_sync(
            impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", CallbackBus::name, doNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        if (!answer) throw UrlCallbackError("the callback name cannot be asked for: " + takeMessage(error));
        guint32 outcome = 0;
        g_variant_get(answer, "(u)", &outcome);
        g_variant_unref(answer);
        if (outcome != primaryOwner)
            throw UrlCallbackError(std::string("another copy holds the bus name ") + CallbackBus::name);
        impl.named = true;

        // Only a registered handler brings a browser's answer back here.
        if (handler)
            impl.registerHandler(std::move(*handler));
        else
            handlerState.set(CallbackHandlerState::unavailable);

        // Started last; calls that arrived earlier wait in the context until the loop runs.
        impl.server = std::thread([context = impl.context, loop = impl.loop] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    } catch (...) {
        impl.release();
        throw;
    }
}

UrlCallbackService::~UrlCallbackService() {
    // Cleared before release, so an address accepted while the context drains is posted but not
    // delivered.
    impl_->shared->alive = false;
    impl_->release();
}

}  // namespace Platform
