#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <set>
#include <string>

// The desktop portal's global shortcuts, as a desktop serves them, on the
// session bus: org.freedesktop.portal.GlobalShortcuts at the portal's name
// and path, answering through Request objects and keeping Session objects,
// with the interfaces read from their installed descriptions (so a call of
// the wrong shape is refused as the portal refuses it). Events are written to
// standard output one line each, for a test to wait on.
//
// By default it answers as Plasma 5.27's portal (xdg-desktop-portal 1.16 with
// xdg-desktop-portal-kde 5.27) does: it binds the shortcuts named in
// CreateSession's options, and its answer holds them; BindShortcuts ignores
// its list, answers what the session holds and opens the desktop's shortcut
// settings (systemsettings://kcm_keys/COMPONENT); the keys are kept between
// sessions under the application id and the session's handle token (the
// component); triggers read "Meta+Ctrl+Alt+N", several joined by ", ";
// Activated (timestamp 0) is followed by Deactivated on release. Asked to
// decline, end otherwise or hold, it is a later portal that asks the person
// at BindShortcuts instead, and keeps what the person bound for later
// sessions, which ListShortcuts lists.
//
// Its desktop half (the backend, which the real portal starts apart) owns
// org.freedesktop.impl.portal.desktop.tavo; ended and started again, the
// sessions made before stay, but no activation of theirs arrives any more
// and no Closed is sent, as with the real portal.
class StandInPortal {
public:
    enum class Answer {
        bind,     // Plasma 5.27: binds at CreateSession, with `trigger` as their description
        decline,  // asks at BindShortcuts; the person cancels (response 1)
        other,    // asks at BindShortcuts; the interaction ends otherwise (response 2)
        hold,     // asks at BindShortcuts and waits for `answer` (the dialog stays open)
    };
    struct Behaviour {
        Answer answer = Answer::bind;
        // The key a new shortcut gets, as the desktop words it.
        std::string trigger = "Meta+Ctrl+Alt+N";
        // Another program holds the key: Plasma 5.27 answers the first
        // session with `trigger` all the same, while kglobalaccel records the
        // key as taken, so no activation comes and later sessions hold the
        // shortcut without a key.
        bool taken = false;
        bool offersShortcuts = true;  // false: the portal runs without the interface
        // Answers before the call that asked has returned, as a quick
        // desktop can: a caller must watch the request's path beforehand.
        bool answersFirst = false;
        // Where the kept keys live between runs (none: only while it runs).
        std::string stateFile;
        // Run with the address the portal opens, as xdg-open is (none: only said).
        std::string opener;
    };

    StandInPortal(GDBusConnection* bus, std::string interfaces, Behaviour behaviour);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // Commands, one a line on standard input.
    void command(const std::string& line);

private:
    using Shortcuts = std::map<std::string, std::string>;  // id -> trigger description
    struct Session {
        std::string owner;  // the unique name that made it
        guint registration = 0;
        std::string component;  // where its keys are kept
        Shortcuts bound;
        std::set<std::string> deaf;  // bound in words only: no activation comes
        bool orphaned = false;       // made with a desktop half that has ended
    };
    struct Request {
        std::string owner;
        guint registration = 0;
        std::string session;  // the BindShortcuts request held open, else empty
    };

    static void methodCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer);
    void createSession(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    void bindShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    void listShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    // Answers `request` with `results` before or after the call returns it,
    // as `answersFirst` says.
    void answer(GDBusMethodInvocation* invocation, const std::string& request, GVariant* results);
    void open(const std::string& address);
    void emit(const char* member, GVariant* parameters);
    void loadKept();
    void saveKept() const;
    // Registers a Request object for `sender` under its handle token.
    std::string newRequest(const std::string& sender, GVariant* options, GDBusMethodInvocation* invocation);
    void respond(const std::string& request, guint32 code, GVariant* results);
    void respondToBind(const std::string& request, Answer answer);
    GVariant* boundList(const Session& session) const;
    void closeSession(const std::string& path, bool signal);
    void ownBackend();

    GDBusConnection* bus_;
    Behaviour behaviour_;
    GDBusNodeInfo* shortcuts_ = nullptr;
    GDBusNodeInfo* request_ = nullptr;
    GDBusNodeInfo* session_ = nullptr;
    guint registration_ = 0;
    std::map<std::string, Session> sessions_;
    std::map<std::string, Request> requests_;
    std::map<std::string, Shortcuts> kept_;  // component -> its keys
    GDBusConnection* forger_ = nullptr;      // another peer, for forged signals
};
