#include "Platform/HotKey/PortalShortcut.h"

#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Log/Log.h"
#include "Platform/Text/Hex.h"

#include <gio/gio.h>

#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace Platform {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
// The desktop's own half of the portal (org.freedesktop.impl.portal.desktop.kde
// and the like): the portal hands our session to it.
constexpr const char* backendNamespace = "org.freedesktop.impl.portal.desktop";
// Asking for the interface may start the portal first.
constexpr int checkTimeoutMs = 10000;

// The answers of org.freedesktop.portal.Request's Response signal.
constexpr guint32 responseSuccess = 0;
constexpr guint32 responseCancelled = 1;

std::string takeMessage(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Unique and not guessable, as the portal asks of a request's handle token;
// only characters an object path element may hold.
std::string newToken() { return "tavo_" + hexEncode(randomBytes(8)); }

// An object path or a string (portals have sent the session handle as either).
std::string pathOrString(GVariant* results, const char* key) {
    GVariant* value = g_variant_lookup_value(results, key, nullptr);
    if (!value) return {};
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) || g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// The trigger_description of shortcut `id` in an a(sa{sv}) list; none when
// the list does not hold the shortcut.
std::optional<std::string> triggerOf(GVariant* shortcuts, const std::string& id) {
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* name = nullptr;
    GVariant* properties = nullptr;
    std::optional<std::string> found;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &properties)) {
        if (!found && id == name) {
            const gchar* trigger = nullptr;
            found = g_variant_lookup(properties, "trigger_description", "&s", &trigger) ? trigger : "";
        }
        g_variant_unref(properties);
    }
    return found;
}

}  // namespace

// What the bus thread hands to the main thread; `alive` is cleared there
// when the shortcut goes, so no answer arrives after that.
struct PortalLink {
    Executor& main;
    PortalShortcut::Answers answers;
    bool alive = true;
};

struct PortalShortcut::Impl {
    using Reply = void (Impl::*)(GVariant* reply, GError* error);
    using Response = void (Impl::*)(guint32 code, GVariant* results);
    // One method call in flight; its completion always runs, also when cancelled.
    struct Call {
        Impl* impl;
        Reply reply;
        unsigned generation;
    };

    std::shared_ptr<PortalLink> link;
    std::string address;
    Shortcut shortcut;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GCancellable* cancellable = g_cancellable_new();
    std::thread thread;

    // Only the bus thread touches what follows.
    GDBusConnection* bus = nullptr;
    std::string portal;  // the unique name that owns the portal's name; empty while none does
    // Counts the portal's owners and sessions: an answer meant for an
    // earlier one is dropped.
    unsigned generation = 0;
    std::string requestPath;
    std::string answeredPath;  // the last request whose Response came
    Response onResponse = nullptr;
    std::string sessionPath;
    std::set<std::string> backendsGone;  // the desktop's halves that ended under our session
    guint responseWatch = 0, activatedWatch = 0, changedWatch = 0, closedWatch = 0, ownerWatch = 0, backendWatch = 0;
    int inFlight = 0;
    bool stopping = false;
    bool hadKey = false;      // a key was ever bound, in this run or (the caller says) before
    bool hadSession = false;  // a session was made in this run
    bool toldNoPortal = false;

    ~Impl() {
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `step` on the bus thread.
    void onBusThread(void (Impl::*step)()) {
        struct Hop {
            Impl* impl;
            void (Impl::*step)();
        };
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* hop = static_cast<Hop*>(data);
                (hop->impl->*hop->step)();
                return G_SOURCE_REMOVE;
            },
            new Hop{this, step}, [](gpointer data) { delete static_cast<Hop*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }

    template <class Deliver>
    void tell(Deliver deliver) {
        link->main.post([weak = std::weak_ptr<PortalLink>(link), deliver = std::move(deliver)]() mutable {
            auto alive = weak.lock();
            if (alive && alive->alive) deliver(alive->answers);
        });
    }
    void lacking(Lack why) {
        tell([why](Answers& answers) { answers.lacking(why); });
    }

    void call(const char* destination, const char* path, const char* interface, const char* method,
              GVariant* parameters, const GVariantType* replyType, int timeoutMs, Reply reply) {
        ++inFlight;
        g_dbus_connection_call(
            bus, destination, path, interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs,
            cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                Impl& impl = *call->impl;
                const Reply reply = call->reply;
                const bool stale = call->generation != impl.generation;
                delete call;
                GError* error = nullptr;
                GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                --impl.inFlight;
                if (impl.stopping || stale) {
                    if (answer) g_variant_unref(answer);
                    if (error) g_error_free(error);
                    impl.quitWhenDone();
                    return;
                }
                (impl.*reply)(answer, error);
                if (answer) g_variant_unref(answer);
            },
            new Call{this, reply, generation});
    }

    guint watch(const char* interface, const char* member, const char* path, GDBusSignalCallback callback) {
        return g_dbus_connection_signal_subscribe(bus, portal.c_str(), interface, member, path, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    }
    guint watchOwners(const char* name, GDBusSignalFlags flags, GDBusSignalCallback callback) {
        return g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                  "NameOwnerChanged", "/org/freedesktop/DBus", name, flags, callback,
                                                  this, nullptr);
    }
    void unwatch(guint& id) {
        if (id) g_dbus_connection_signal_unsubscribe(bus, id);
        id = 0;
    }

    // The first step: a connection of our own, so that ending it ends our
    // session at the portal too.
    void start() {
        ++inFlight;
        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto& impl = *static_cast<Impl*>(data);
                --impl.inFlight;
                GError* error = nullptr;
                impl.bus = g_dbus_connection_new_for_address_finish(result, &error);
                if (impl.stopping) {
                    // Connected just as the shortcut went: end it here.
                    if (impl.bus) g_dbus_connection_close_sync(impl.bus, nullptr, nullptr);
                    if (error) g_error_free(error);
                    impl.quitWhenDone();
                    return;
                }
                if (!impl.bus) {
                    log(LogLevel::debug, "hot key: no session bus for the portal: " + takeMessage(error));
                    impl.lacking(Lack::noPortal);
                    return;
                }
                // The portal may come later than our first question (slow to
                // start at login) or start again while we run: its name is
                // followed for the whole run. Watched before the question, so
                // that an owner that comes meanwhile is not missed.
                impl.ownerWatch = impl.watchOwners(portalName, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::ownerChanged);
                impl.backendWatch =
                    impl.watchOwners(backendNamespace, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &Impl::backendChanged);
                impl.activate();
            },
            this);
    }

    // Asks the portal's name for the interface, which starts the portal
    // where the bus can.
    void activate() {
        call(portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", shortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), checkTimeoutMs,
             &Impl::activated);
    }

    void activated(GVariant* reply, GError* error) {
        if (!reply) {
            // Most desktops without the portal say so at once (no such name,
            // no such interface): not a fault.
            log(LogLevel::debug, "hot key: the portal offers no global shortcuts: " + takeMessage(error));
            return withoutPortal();
        }
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
             g_variant_new("(s)", portalName), G_VARIANT_TYPE("(s)"), -1, &Impl::owned);
    }

    void owned(GVariant* reply, GError* error) {
        if (!reply) {
            // Gone again between the two answers: its owner's signal follows.
            log(LogLevel::debug, "hot key: the portal's owner is unknown: " + takeMessage(error));
            return;
        }
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        follow(owner);
    }

    // No portal answers (now): said once until a session is made; a
    // shortcut that worked is said to be taken back.
    void withoutPortal() {
        if (hadSession) return lacking(Lack::closed);
        if (toldNoPortal) return;
        toldNoPortal = true;
        lacking(Lack::noPortal);
    }

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
        static_cast<Impl*>(data)->follow(owner);
    }

    // Everything asked of the portal's last owner goes with it.
    void forget() {
        ++generation;
        unwatch(responseWatch);
        unwatch(activatedWatch);
        unwatch(changedWatch);
        unwatch(closedWatch);
        requestPath.clear();
        answeredPath.clear();
        onResponse = nullptr;
        sessionPath.clear();
        backendsGone.clear();
    }

    // The portal's name has `owner` now ("": none). A new owner knows
    // nothing of our session, and sends no Closed for it: the session is
    // made again with it.
    void follow(const std::string& owner) {
        if (owner == portal) return;
        if (!portal.empty()) return reconnect();
        forget();
        portal = owner;
        if (portal.empty()) return;
        log(LogLevel::info, "hot key: the portal is there, as " + portal);
        call(portal.c_str(), portalPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", shortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), checkTimeoutMs,
             &Impl::checked);
    }

    // The portal went away (or was replaced). Its desktop half may still
    // hold our session under its path, which our unique name is part of, and
    // would refuse to make it again: a new connection, with a new name,
    // starts afresh. Asking again starts the portal where the bus can; where
    // it cannot, the shortcut is said to be taken back.
    void reconnect() {
        log(LogLevel::info, "hot key: the portal went away");
        forget();
        unwatch(ownerWatch);
        unwatch(backendWatch);
        portal.clear();
        GDBusConnection* old = std::exchange(bus, nullptr);
        g_dbus_connection_close(old, nullptr, nullptr, nullptr);
        g_object_unref(old);
        start();
    }

    void checked(GVariant* reply, GError* error) {
        if (!reply) {
            log(LogLevel::debug, "hot key: the portal offers no global shortcuts: " + takeMessage(error));
            return withoutPortal();
        }
        activatedWatch = watch(shortcutsInterface, "Activated", portalPath, &Impl::activatedArrived);
        changedWatch = watch(shortcutsInterface, "ShortcutsChanged", portalPath, &Impl::changedArrived);
        makeSession();
    }

    // The portal's desktop half ended under our session, or came back: the
    // portal keeps our session but no longer hands it on (and sends no
    // Closed), so it is closed and made again when the half is back.
    static void backendChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        if (impl.sessionPath.empty()) return;
        if (*before) impl.backendsGone.insert(name);
        if (*after && impl.backendsGone.erase(name) > 0) impl.renew();
    }

    void renew() {
        log(LogLevel::info, "hot key: the desktop's side of the portal started again; the session is made anew");
        const std::string old = sessionPath;
        ++generation;
        unwatch(responseWatch);
        unwatch(closedWatch);
        requestPath.clear();
        onResponse = nullptr;
        sessionPath.clear();
        backendsGone.clear();
        // The new session has the old one's name (the token is the same
        // every run): the old one goes first.
        call(portal.c_str(), old.c_str(), sessionInterface, "Close", nullptr, nullptr, -1, &Impl::closedForRenewal);
    }

    void closedForRenewal(GVariant*, GError* error) {
        if (error) log(LogLevel::debug, "hot key: the old session did not close: " + takeMessage(error));
        makeSession();
    }

    void makeSession() {
        // The shortcut goes with the session too: some desktops (Plasma 5.27)
        // bind only what the session was made with. The session's token is the
        // same every run, as such a desktop keeps the key (and the person's
        // choice of another) under it.
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(shortcut.sessionToken.c_str()));
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList());
        request("CreateSession", &options, nullptr, &Impl::sessionMade);
    }

    // Ours, as an a(sa{sv}) list of one.
    GVariant* shortcutList() const {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(shortcut.preferredTrigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &properties);
        return g_variant_builder_end(&shortcuts);
    }

    // A portal call answered through a Request object. Its Response is
    // watched before the call, on the path the portal will choose, so that
    // a quick answer is not missed; `options` gets the handle token.
    void request(const char* method, GVariantBuilder* options, GVariant* (*parameters)(Impl&, GVariant* options),
                 Response then) {
        const std::string token = newToken();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariant* dict = g_variant_builder_end(options);
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
        for (auto& c : sender)
            if (c == '.') c = '_';
        requestPath = std::string(portalPath) + "/request/" + sender + "/" + token;
        onResponse = then;
        responseWatch = watch(requestInterface, "Response", requestPath.c_str(), &Impl::responseArrived);
        GVariant* arguments = parameters ? parameters(*this, dict) : g_variant_new_tuple(&dict, 1);
        call(portal.c_str(), portalPath, shortcutsInterface, method, arguments, G_VARIANT_TYPE("(o)"), -1,
             &Impl::requested);
    }

    void requested(GVariant* reply, GError* error) {
        if (!reply) {
            const bool listing = onResponse == &Impl::listed;
            log(LogLevel::error, "hot key: the portal refused the request: " + takeMessage(error));
            unwatch(responseWatch);
            requestPath.clear();
            onResponse = nullptr;
            // A portal that cannot list still binds.
            if (listing) return bind();
            lacking(Lack::noKey);
            return;
        }
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Answered already, on the path watched beforehand.
        if (answeredPath == handle) return;
        if (requestPath != handle) {
            // A portal older than the handle tokens chose its own path.
            unwatch(responseWatch);
            requestPath = handle;
            responseWatch = watch(requestInterface, "Response", handle, &Impl::responseArrived);
        }
    }

    static void responseArrived(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        impl.unwatch(impl.responseWatch);
        impl.answeredPath = std::exchange(impl.requestPath, {});
        const Response then = std::exchange(impl.onResponse, nullptr);
        if (then) (impl.*then)(code, results);
        g_variant_unref(results);
    }

    void sessionMade(guint32 code, GVariant* results) {
        sessionPath = code == responseSuccess ? pathOrString(results, "session_handle") : std::string();
        if (sessionPath.empty() || !g_variant_is_object_path(sessionPath.c_str())) {
            log(LogLevel::error, "hot key: the portal made no session, answer " + std::to_string(code));
            sessionPath.clear();
            lacking(code == responseCancelled ? Lack::declined : Lack::noKey);
            return;
        }
        hadSession = true;
        toldNoPortal = false;
        closedWatch = watch(sessionInterface, "Closed", sessionPath.c_str(), &Impl::closedArrived);
        // A session that holds ours needs no binding where it has a key, nor
        // where the key we had was taken away: binding would open the
        // desktop's shortcut settings (Plasma 5.27 does at every call) or ask
        // the person again, against their choice.
        if (settled(results)) return;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        request("ListShortcuts", &options, &Impl::listArguments, &Impl::listed);
    }

    // Reports what `results` (a session's or a list's answer) says of ours,
    // where it holds ours with a key, or without one after we had one.
    bool settled(GVariant* results) {
        GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        const auto trigger = triggerOf(shortcuts, shortcut.id);
        if (shortcuts) g_variant_unref(shortcuts);
        if (!trigger) return false;
        if (!trigger->empty()) {
            report(trigger, Lack::noKey);
            return true;
        }
        if (!hadKey) return false;
        log(LogLevel::info, "hot key: the desktop holds the shortcut without the key it had");
        lacking(Lack::keyRemoved);
        return true;
    }

    static GVariant* listArguments(Impl& impl, GVariant* options) {
        return g_variant_new("(o@a{sv})", impl.sessionPath.c_str(), options);
    }

    void listed(guint32 code, GVariant* results) {
        if (code == responseSuccess && settled(results)) return;
        bind();
    }

    void bind() {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        request("BindShortcuts", &options, &Impl::bindArguments, &Impl::shortcutsBound);
    }

    static GVariant* bindArguments(Impl& impl, GVariant* options) {
        // No window of ours stands behind the desktop's question: parent "".
        return g_variant_new("(o@a(sa{sv})s@a{sv})", impl.sessionPath.c_str(), impl.shortcutList(), "", options);
    }

    void shortcutsBound(guint32 code, GVariant* results) {
        if (code != responseSuccess) {
            log(LogLevel::info, "hot key: the portal did not bind the shortcut, answer " + std::to_string(code));
            lacking(code == responseCancelled ? Lack::declined : Lack::noKey);
            return;
        }
        GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        const auto trigger = triggerOf(shortcuts, shortcut.id);
        if (shortcuts) g_variant_unref(shortcuts);
        report(trigger, Lack::noKey);
    }

    // `without`: what it means when there is no key.
    void report(const std::optional<std::string>& trigger, Lack without) {
        if (!trigger || trigger->empty()) {
            log(LogLevel::info, "hot key: the portal holds no key for the shortcut");
            lacking(without);
            return;
        }
        hadKey = true;
        tell([trigger = *trigger](Answers& answers) { answers.bound(trigger); });
    }

    bool ours(const char* session) const { return !sessionPath.empty() && sessionPath == session; }

    static void activatedArrived(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (!impl.ours(session) || impl.shortcut.id != id) return;
        impl.tell([](Answers& answers) { answers.activated(); });
    }

    static void changedArrived(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
        const gchar* session = nullptr;
        GVariant* shortcuts = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
        if (impl.ours(session)) {
            // A list without ours says nothing about ours.
            if (auto trigger = triggerOf(shortcuts, impl.shortcut.id)) impl.report(trigger, Lack::keyRemoved);
        }
        g_variant_unref(shortcuts);
    }

    static void closedArrived(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                              gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        impl.unwatch(impl.closedWatch);
        impl.sessionPath.clear();
        log(LogLevel::info, "hot key: the portal closed the shortcut's session");
        impl.lacking(Lack::closed);
    }

    // Closes what is open at the portal; the loop ends once every call in
    // flight has completed (cancelled).
    void stop() {
        stopping = true;
        g_cancellable_cancel(cancellable);
        if (bus) {
            unwatch(ownerWatch);
            unwatch(backendWatch);
            unwatch(responseWatch);
            unwatch(activatedWatch);
            unwatch(changedWatch);
            unwatch(closedWatch);
            // Without a reply callback: sent, nothing awaited.
            if (!portal.empty() && !requestPath.empty())
                g_dbus_connection_call(bus, portal.c_str(), requestPath.c_str(), requestInterface, "Close", nullptr,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            if (!portal.empty() && !sessionPath.empty())
                g_dbus_connection_call(bus, portal.c_str(), sessionPath.c_str(), sessionInterface, "Close", nullptr,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            GError* error = nullptr;
            if (!g_dbus_connection_flush_sync(bus, nullptr, &error) ||
                !g_dbus_connection_close_sync(bus, nullptr, &error))
                log(LogLevel::debug, "hot key: the portal connection did not close cleanly: " + takeMessage(error));
        }
        quitWhenDone();
    }

    void quitWhenDone() {
        if (stopping && inFlight == 0) g_main_loop_quit(loop);
    }
};

PortalShortcut::PortalShortcut(Executor& main, std::string address, Shortcut shortcut, Answers answers)
    : impl_(std::make_unique<Impl>()) {
    auto& impl = *impl_;
    impl.link = std::make_shared<PortalLink>(PortalLink{main, std::move(answers)});
    impl.address = std::move(address);
    impl.hadKey = shortcut.hadKey;
    impl.shortcut = std::move(shortcut);
    impl.onBusThread(&Impl::start);
    impl.thread = std::thread([&impl] {
        // Calls and signal subscriptions answer on the thread-default context
        // of the thread that made them: this one.
        g_main_context_push_thread_default(impl.context);
        g_main_loop_run(impl.loop);
        g_main_context_pop_thread_default(impl.context);
    });
}

PortalShortcut::~PortalShortcut() {
    impl_->link->alive = false;
    impl_->onBusThread(&Impl::stop);
    impl_->thread.join();
    // Sources queued before the end (none run our code any more) go with the context.
    while (g_main_context_iteration(impl_->context, FALSE)) {
    }
    if (impl_->bus) g_object_unref(impl_->bus);
}

}  // namespace Platform
