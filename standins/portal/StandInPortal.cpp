/*
 * Serves the GlobalShortcuts portal interface on a D-Bus connection and lets commands play the
 * part of the person at the desktop. Calls enter through methodCall, which finds the object from
 * its user data and hands them to createSession, bindShortcuts or listShortcuts. Those check the
 * caller, have newRequest export a Request object, and finish through respond, which sends the
 * Response signal and drops that object. State lives in three maps: sessions_ and requests_, keyed
 * by object path, and kept_, which outlives sessions and is written to the state file when one is
 * named. command works on the same maps, so a session must exist before a command can press,
 * change or close anything in it.
 */
#include "StandInPortal.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* backendName = "org.freedesktop.impl.portal.desktop.tavo";

// Flushed at once because stdout to a pipe is buffered in blocks, and a test waiting for the line
// would otherwise not see it while the program runs on.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Loads "FOLDER/NAME.xml" and returns the parsed node, which the caller owns and must unref.
// Throws when the file cannot be read or parsed. The error's text is copied before g_error_free,
// since the message belongs to the error.
GDBusNodeInfo* readInterface(const std::string& folder, const char* name) {
    const std::string file = folder + "/" + name + ".xml";
    gchar* text = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &text, nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot read " + file + ": " + message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, &error);
    // The parsed node keeps nothing of the text, so it is freed here, ahead of the check, and both
    // outcomes are covered.
    g_free(text);
    if (!node) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot parse " + file + ": " + message);
    }
    return node;
}

// Ends the stand-in where it cannot go on as the portal would (a test then
// sees it die); never thrown through GLib's frames.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "tavo-portal: %s\n", message.c_str());
    std::exit(1);
}

// The sender as request and session paths carry it: ":1.42" -> "1_42".
std::string pathPart(const std::string& sender) {
    std::string part = sender.substr(sender.rfind(':') == 0 ? 1 : 0);
    for (auto& c : part)
        if (c == '.') c = '_';
    return part;
}

// A token the caller gave, usable as one element of an object path.
bool validToken(const char* token) {
    if (!token || !*token) return false;
    for (const char* c = token; *c; ++c)
        if (!g_ascii_isalnum(*c) && *c != '_') return false;
    return true;
}

// Gives "" when the key is missing or its value is not a string. The "&s" pointer borrows from the
// dict; the returned copy lets callers unref the dict and still use the text.
std::string textOf(GVariant* dict, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) ? value : "";
}

}  // namespace

// Reads the three interface descriptions and the kept keys before registering anything, since a
// call can only be served once both are there. It takes no reference on the bus, so the connection
// must outlive this object. Throws if a description cannot be loaded or the object cannot be
// registered.
StandInPortal::StandInPortal(GDBusConnection* bus, std::string interfaces, Behaviour behaviour)
    : bus_(bus), behaviour_(std::move(behaviour)) {
    shortcuts_ = readInterface(interfaces, shortcutsInterface);
    request_ = readInterface(interfaces, "org.freedesktop.portal.Request");
    session_ = readInterface(interfaces, "org.freedesktop.portal.Session");
    loadKept();
    // Without the interface neither the portal object nor the backend's name appears on the bus,
    // and registration_ stays 0, which the destructor checks.
    if (behaviour_.offersShortcuts) {
        static const GDBusInterfaceVTable table{&StandInPortal::methodCall, &StandInPortal::property, nullptr, {}};
        GError* error = nullptr;
        // `this` goes along as user data and comes back as the last argument of methodCall, which
        // is static because GLib calls it as a plain function.
        registration_ = g_dbus_connection_register_object(bus_, portalPath, shortcuts_->interfaces[0], &table, this,
                                                          nullptr, &error);
        if (!registration_) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot serve the portal: " + message);
        }
        ownBackend();
    }
}

// Used at start and again by restart-backend after the name was released. The call blocks until
// the bus replies, so the request has been handled before either caller goes on.
void StandInPortal::ownBackend() {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", backendName, 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!answer) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot own the backend's name: " + message);
    }
    g_variant_unref(answer);
}

// Every exported object carries `this` as its user data, so the objects are unregistered before
// the members go; a call arriving later would reach a destroyed portal.
StandInPortal::~StandInPortal() {
    for (auto& [path, request] : requests_)
        g_dbus_connection_unregister_object(bus_, request.registration);
    for (auto& [path, session] : sessions_)
        g_dbus_connection_unregister_object(bus_, session.registration);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (forger_) g_object_unref(forger_);
    g_dbus_node_info_unref(session_);
    g_dbus_node_info_unref(request_);
    g_dbus_node_info_unref(shortcuts_);
}

// One handler for the portal, Request and Session objects, told apart by interface and method
// name. Each path through it must answer the invocation exactly once, because the caller waits for
// a reply; the three portal methods take over that duty.
void StandInPortal::methodCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data) {
    auto& portal = *static_cast<StandInPortal*>(data);
    const std::string name = method;
    const std::string where = interface;
    if (where == shortcutsInterface && name == "CreateSession")
        return portal.createSession(sender, parameters, invocation);
    if (where == shortcutsInterface && name == "BindShortcuts")
        return portal.bindShortcuts(sender, parameters, invocation);
    if (where == shortcutsInterface && name == "ListShortcuts")
        return portal.listShortcuts(sender, parameters, invocation);
    if (where == "org.freedesktop.portal.Request" && name == "Close") {
        auto found = portal.requests_.find(path);
        // Another peer's Close changes nothing yet gets the same empty reply, so the answer does
        // not tell it whether the request exists. Once the entry is erased, a later answer to this
        // request finds nothing and sends no Response.
        if (found != portal.requests_.end() && found->second.owner == sender) {
            g_dbus_connection_unregister_object(portal.bus_, found->second.registration);
            portal.requests_.erase(found);
            say("request closed");
        }
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (where == "org.freedesktop.portal.Session" && name == "Close") {
        auto found = portal.sessions_.find(path);
        // No Closed signal here: the owner asked for the end itself and learns of it from the
        // reply.
        if (found != portal.sessions_.end() && found->second.owner == sender) portal.closeSession(path, false);
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                          "the stand-in portal does not do %s", method);
}

GVariant* StandInPortal::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer) {
    if (std::string(name) == "version") return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// Returns the new object's path, or "" after it has already answered the invocation with an error.
// A caller that gets "" must therefore return without answering again. For sender ":1.42" and
// token "t1" the path ends in "/request/1_42/t1".
std::string StandInPortal::newRequest(const std::string& sender, GVariant* options, GDBusMethodInvocation* invocation) {
    const gchar* token = nullptr;
    if (!g_variant_lookup(options, "handle_token", "&s", &token) || !validToken(token)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "a handle_token is needed");
        return {};
    }
    const std::string path = std::string(portalPath) + "/request/" + pathPart(sender) + "/" + token;
    static const GDBusInterfaceVTable table{&StandInPortal::methodCall, nullptr, nullptr, {}};
    GError* error = nullptr;
    const guint registration =
        g_dbus_connection_register_object(bus_, path.c_str(), request_->interfaces[0], &table, this, nullptr, &error);
    // Registration fails when the same sender reuses a token whose request is still open, as that
    // path is already exported. The caller gets GLib's error and the entry in requests_ is left as
    // it was.
    if (!registration) {
        g_dbus_method_invocation_return_gerror(invocation, error);
        g_error_free(error);
        return {};
    }
    requests_[path] = Request{sender, registration, {}};
    return path;
}

// Ends a request: a Request object lives for one Response, so it is unregistered and erased right
// after the signal. It takes over `results`, which must be a floating variant as
// g_variant_builder_end returns it.
void StandInPortal::respond(const std::string& request, guint32 code, GVariant* results) {
    auto found = requests_.find(request);
    if (found == requests_.end()) {
        // Nobody will consume the floating results in this case, so they are sunk and released
        // here; a bare unref is not how a floating reference is given up.
        g_variant_unref(g_variant_ref_sink(results));
        return;
    }
    // To the caller alone, as the portal sends it.
    g_dbus_connection_emit_signal(bus_, found->second.owner.c_str(), request.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
    g_dbus_connection_unregister_object(bus_, found->second.registration);
    requests_.erase(found);
    say("answered " + std::to_string(code));
}

// Makes the session, fills its shortcuts according to the behaviour and answers with its handle.
// Both session checks come before newRequest, so a refused call leaves no Request object behind.
void StandInPortal::createSession(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    const auto sessionToken = textOf(options, "session_handle_token");
    const std::string path = std::string(portalPath) + "/session/" + pathPart(sender) + "/" + sessionToken;
    std::string request;
    if (!validToken(sessionToken.c_str())) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "a session_handle_token is needed");
    } else if (sessions_.count(path) > 0) {
        // Its object is there already: the portal cannot make it again.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                              "a session of that name is open");
    } else {
        request = newRequest(sender, options, invocation);
    }
    // Empty means that one of the branches above, or newRequest, has already sent an error.
    if (request.empty()) {
        g_variant_unref(options);
        return;
    }

    static const GDBusInterfaceVTable table{&StandInPortal::methodCall, nullptr, nullptr, {}};
    const guint registration =
        g_dbus_connection_register_object(bus_, path.c_str(), session_->interfaces[0], &table, this, nullptr, nullptr);
    // The caller is not sandboxed: its application id is "", and the
    // component is named after the session's token alone.
    Session& session = sessions_[path] = Session{sender, registration, sessionToken, {}, {}, false};
    say("session " + sessionToken);
    if (behaviour_.answer == Answer::bind) {
        // Plasma 5.27 binds what the session is made with, keeping a key
        // bound before (or chosen since) under the same component.
        GVariant* shortcuts = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (shortcuts) {
            // A reference into kept_, so what the loop adds is what saveKept writes afterwards. A
            // component seen for the first time starts as an empty map, which adds no line to the
            // file.
            Shortcuts& kept = kept_[session.component];
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            // The id borrows from the list, while "@a{sv}" hands out a new reference on each turn,
            // hence the unref at the end of the loop body.
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                say(std::string("shortcut ") + id + " description=" + textOf(properties, "description") +
                    " preferred=" + textOf(properties, "preferred_trigger"));
                auto held = kept.find(id);
                // With `taken` set and a new id "x", this session lists x with the full trigger
                // but marks it deaf, and kept_ holds x with "". The next session under the same
                // component finds that entry, takes the other branch and lists x with an empty
                // trigger. Neither gets an activation: the first is skipped as deaf, the second
                // for its empty trigger.
                if (held == kept.end() && behaviour_.taken) {
                    // Answered as bound, kept as taken.
                    kept.emplace(id, "");
                    session.bound[id] = behaviour_.trigger;
                    session.deaf.insert(id);
                } else {
                    // A known id keeps its stored key even if that differs from the behaviour's
                    // trigger. After this line `held` points at an entry in both cases.
                    if (held == kept.end()) held = kept.emplace(id, behaviour_.trigger).first;
                    session.bound[id] = held->second;
                }
                g_variant_unref(properties);
            }
            g_variant_unref(shortcuts);
            saveKept();
        }
    } else {
        // A later portal keeps what the person bound before, and lists it,
        // but its answer here holds only the session.
        session.bound = kept_[session.component];
    }
    g_variant_unref(options);
    // The portal hands the session handle over as a string, beside what the
    // session holds.
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // boundList returns a floating variant, which the builder takes over, so there is nothing to
    // unref.
    if (behaviour_.answer == Answer::bind) g_variant_builder_add(&results, "{sv}", "shortcuts", boundList(session));
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
    answer(invocation, request, g_variant_builder_end(&results));
}

// The two respond calls exclude each other, so `results` is consumed once. With answersFirst the
// Response leaves before the reply that names the request, and a caller that subscribes only after
// reading the reply misses it.
void StandInPortal::answer(GDBusMethodInvocation* invocation, const std::string& request, GVariant* results) {
    if (behaviour_.answersFirst) respond(request, 0, results);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (!behaviour_.answersFirst) respond(request, 0, results);
}

void StandInPortal::listShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* sessionPath = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &sessionPath, &options);
    auto found = sessions_.find(sessionPath);
    std::string request;
    // An unknown session and one of another owner get the same error. `found` stays valid past
    // newRequest, which adds to requests_ and not to sessions_.
    if (found == sessions_.end() || found->second.owner != sender)
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "no such session");
    else
        request = newRequest(sender, options, invocation);
    g_variant_unref(options);
    if (request.empty()) return;
    say("listed");
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", boundList(found->second));
    answer(invocation, request, g_variant_builder_end(&results));
}

// Two behaviours share this entry. In bind mode the list is left unread and the session's own
// shortcuts are answered; otherwise the ids are noted and the request is answered by
// respondToBind, now or on a later `answer` command.
void StandInPortal::bindShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* sessionPath = nullptr;
    GVariant* shortcuts = nullptr;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &sessionPath, &shortcuts, &parent, &options);
    auto found = sessions_.find(sessionPath);
    std::string request;
    if (found == sessions_.end() || found->second.owner != sender) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "no such session");
    } else if (behaviour_.answer != Answer::bind && !found->second.bound.empty()) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "bound already");
    } else {
        request = newRequest(sender, options, invocation);
    }
    if (!request.empty() && behaviour_.answer == Answer::bind) {
        // Plasma 5.27 ignores the list: it answers what the session holds,
        // and opens its shortcut settings at every call.
        say("bind ignored");
        open("systemsettings://kcm_keys/" + found->second.component);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", boundList(found->second));
        answer(invocation, request, g_variant_builder_end(&results));
    } else if (!request.empty()) {
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            say(std::string("bind ") + id + " description=" + textOf(properties, "description") +
                " preferred=" + textOf(properties, "preferred_trigger"));
            // Kept empty until the person answers.
            found->second.bound[id];
            g_variant_unref(properties);
        }
        // Ties the request to its session. respondToBind looks the session up through this field,
        // and the `answer` command takes a non-empty value as the sign of an open dialog, so it is
        // set before either can run.
        requests_[request].session = sessionPath;
        // In this branch the behaviour is decline, other or hold. The first two are answered
        // during the call; with hold the call returns the request path and the Response waits for
        // the command.
        const bool answerNow = behaviour_.answer != Answer::hold;
        if (answerNow && behaviour_.answersFirst) respondToBind(request, behaviour_.answer);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        if (answerNow && !behaviour_.answersFirst) respondToBind(request, behaviour_.answer);
    }
    g_variant_unref(shortcuts);
    g_variant_unref(options);
}

// Settles a BindShortcuts request. The successful outcome is reached from the `answer` command
// alone, since bindShortcuts passes just decline or other.
void StandInPortal::respondToBind(const std::string& request, Answer answer) {
    auto held = requests_.find(request);
    if (held == requests_.end()) return;
    auto session = sessions_.find(held->second.session);
    if (session == sessions_.end()) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (answer != Answer::bind) {
        // Drops the ids noted by bindShortcuts, so the session counts as unbound and the caller
        // may try again.
        session->second.bound.clear();
        respond(request, answer == Answer::decline ? 1 : 2, g_variant_builder_end(&results));
        return;
    }
    // `trigger` is a reference into the session, so the chained assignment updates the session and
    // the kept keys together. The list built below then shows the new key.
    for (auto& [id, trigger] : session->second.bound)
        kept_[session->second.component][id] = trigger = behaviour_.trigger;
    saveKept();
    g_variant_builder_add(&results, "{sv}", "shortcuts", boundList(session->second));
    respond(request, 0, g_variant_builder_end(&results));
}

void StandInPortal::open(const std::string& address) {
    say("opened " + address);
    // The line above is written either way, so a test can check the address without any program
    // being started.
    if (behaviour_.opener.empty()) return;
    gchar* argv[] = {const_cast<gchar*>(behaviour_.opener.c_str()), const_cast<gchar*>(address.c_str()), nullptr};
    GError* error = nullptr;
    // The arguments go to the program directly, without a shell. G_SPAWN_DEFAULT does not search
    // PATH, so the opener has to be the path of a program. A failed start is reported on stderr
    // and the D-Bus call goes on.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "tavo-portal: cannot run %s: %s\n", behaviour_.opener.c_str(), error->message);
        g_error_free(error);
    }
}

// Sent to the whole bus, as the portal sends its signals.
void StandInPortal::emit(const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, portalPath, shortcutsInterface, member, parameters, nullptr);
}

// The kept keys: one line each, "COMPONENT<TAB>ID<TAB>TRIGGER".
void StandInPortal::loadKept() {
    if (behaviour_.stateFile.empty()) return;
    std::ifstream in(behaviour_.stateFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string component, id, trigger;
        // A line without an id is skipped. The trigger may be missing or empty, as it is for a
        // taken key, so reading it is not checked: "c<TAB>x<TAB>" loads x with "".
        if (std::getline(fields, component, '\t') && std::getline(fields, id, '\t')) {
            std::getline(fields, trigger);
            kept_[component][id] = trigger;
        }
    }
}

void StandInPortal::saveKept() const {
    if (behaviour_.stateFile.empty()) return;
    // The whole file is written beside the old one and then renamed over it, so a reader finds
    // either the old keys or the new ones, not half a file.
    const std::string partial = behaviour_.stateFile + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [component, shortcuts] : kept_)
            for (const auto& [id, trigger] : shortcuts)
                out << component << '\t' << id << '\t' << trigger << '\n';
        // Stream errors stick, so this one check also covers a failed open and each failed write.
        // The block then ends and closes the file before the rename.
        if (!out.flush()) fatal("cannot write " + partial);
    }
    if (std::rename(partial.c_str(), behaviour_.stateFile.c_str()) != 0)
        fatal("cannot replace " + behaviour_.stateFile);
}

// Builds the "a(sa{sv})" list that answers and ShortcutsChanged carry, in the order of the ids
// since the map is sorted. Adding `&properties` ends that inner builder, so it needs no clearing.
// The result is floating, for the caller to pass on.
GVariant* StandInPortal::boundList(const Session& session) const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : session.bound) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

// Removes the session but leaves kept_ alone, so a new session with the same token finds its keys
// again. `signal` tells the owner, for an end it did not ask for. An unknown path is ignored.
void StandInPortal::closeSession(const std::string& path, bool signal) {
    auto found = sessions_.find(path);
    if (found == sessions_.end()) return;
    if (signal)
        g_dbus_connection_emit_signal(bus_, found->second.owner.c_str(), path.c_str(), "org.freedesktop.portal.Session",
                                      "Closed", g_variant_new("(a{sv})", nullptr), nullptr);
    g_dbus_connection_unregister_object(bus_, found->second.registration);
    sessions_.erase(found);
    say("session closed");
}

void StandInPortal::command(const std::string& line) {
    // Splits at the first space, so "change Meta+A, Meta+B" gives the verb "change" and the rest
    // "Meta+A, Meta+B". Without a space the whole line is the verb and the rest is "".
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // The sessions that `activate`, `forge` and `change` act on: those with shortcuts whose
    // backend has not been restarted since. The pointers into sessions_ hold because none of these
    // commands adds or removes a session.
    std::vector<std::pair<std::string, Session*>> bound;
    for (auto& [path, session] : sessions_)
        if (!session.bound.empty() && !session.orphaned) bound.emplace_back(path, &session);

    if (verb == "answer") {
        // answer bind|decline|other: the person answers the dialog held open.
        const Answer answer = rest == "decline" ? Answer::decline : rest == "other" ? Answer::other : Answer::bind;
        // Paths are collected first because answering erases the request from requests_, which
        // would break a loop running over that map.
        std::vector<std::string> held;
        for (auto& [path, request] : requests_)
            if (!request.session.empty()) held.push_back(path);
        for (const auto& path : held)
            respondToBind(path, answer);
    } else if (verb == "activate" || verb == "forge") {
        // activate [ID]: the person presses the shortcut (ID: another id of
        // that session). forge: another program sends the same signal.
        GDBusConnection* from = bus_;
        if (verb == "forge") {
            if (!forger_) {
                gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
                // Opens a connection of its own, with a unique name different from that of bus_,
                // so receivers see another sender. It is made at the first `forge` and reused
                // until the destructor releases it.
                forger_ = g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr);
                g_free(address);
            }
            from = forger_;
        }
        for (auto& [path, session] : bound)
            for (auto& [id, trigger] : session->bound) {
                // Skips shortcuts bound in words only, those without a key and those still waiting
                // for the person's answer, whose trigger is empty until then.
                if (session->deaf.count(id) > 0 || trigger.empty()) continue;
                // The given ID replaces each keyed shortcut's own id rather than choosing one of
                // them: with two keyed shortcuts in a session, "activate x" sends the pair of
                // signals for x twice. `forge` ignores the rest of the line.
                const std::string which = verb == "activate" && !rest.empty() ? rest : id;
                // Pressed, then let go; Plasma's timestamp is always 0.
                for (const char* member : {"Activated", "Deactivated"})
                    g_dbus_connection_emit_signal(from, nullptr, portalPath, shortcutsInterface, member,
                                                  g_variant_new("(ost@a{sv})", path.c_str(), which.c_str(), guint64{0},
                                                                g_variant_new("a{sv}", nullptr)),
                                                  nullptr);
            }
        // Signals are queued when emitted; flushing before the line is printed means they have
        // left by the time a test reads it.
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
        say(verb == "forge" ? "forged" : "activated");
    } else if (verb == "change") {
        // change TRIGGER: the person chose another key in the desktop's
        // settings ("" takes the key away); it is kept for later sessions.
        for (auto& [path, session] : bound) {
            // The newly chosen key is no longer the one another program holds, so activations come
            // again. If the key was taken away instead, the empty trigger still stops them.
            session->deaf.clear();
            for (auto& [id, trigger] : session->bound)
                kept_[session->component][id] = trigger = rest;
            emit("ShortcutsChanged", g_variant_new("(o@a(sa{sv}))", path.c_str(), boundList(*session)));
        }
        saveKept();
        say("changed");
    } else if (verb == "restart-backend") {
        // The desktop half ends and is started again: the sessions made
        // with it stay at the portal, dead, and nobody is told.
        for (auto& [path, session] : sessions_)
            session.orphaned = true;
        // Releasing the name and then taking it again lets anyone watching it see its owner leave
        // and return. Sessions made afterwards start with `orphaned` false and work as usual; the
        // old ones can still be listed and closed.
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", backendName), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ownBackend();
        say("backend restarted");
    } else if (verb == "close") {
        // The desktop ends every session.
        std::vector<std::string> paths;
        // Copied first because closeSession erases from sessions_, which must not happen while
        // looping over it.
        for (auto& [path, session] : sessions_)
            paths.push_back(path);
        for (const auto& path : paths)
            closeSession(path, true);
    } else {
        say("unknown command " + verb);
    }
}
