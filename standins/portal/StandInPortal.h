#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

// The desktop portal's global shortcuts, as a desktop serves them, on the
// session bus: org.freedesktop.portal.GlobalShortcuts at the portal's name
// and path, answering through Request objects and keeping Session objects,
// with the interfaces read from their installed descriptions (so a call of
// the wrong shape is refused as the portal refuses it). What the "person"
// answers is set by `Behaviour`; events are written to standard output one
// line each, for a test to wait on.
class StandInPortal {
public:
    enum class Answer {
        bind,     // binds the shortcuts, with `trigger` as their description
        decline,  // the person cancelled (response 1)
        other,    // the interaction ended otherwise (response 2)
        hold,     // waits for `answer` (the desktop's dialog stays open)
    };
    struct Behaviour {
        Answer answer = Answer::bind;
        std::string trigger = "Ctrl+Alt+Super+N";
        bool offersShortcuts = true;  // false: the portal runs without the interface
        // Answers before the call that asked has returned, as a quick
        // desktop can: a caller must watch the request's path beforehand.
        bool answersFirst = false;
    };

    StandInPortal(GDBusConnection* bus, std::string interfaces, Behaviour behaviour);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // Commands, one a line on standard input.
    void command(const std::string& line);

private:
    struct Session {
        std::string owner;  // the unique name that made it
        guint registration = 0;
        std::map<std::string, std::string> bound;  // id -> trigger description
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
    // Registers a Request object for `sender` under its handle token.
    std::string newRequest(const std::string& sender, GVariant* options, GDBusMethodInvocation* invocation);
    void respond(const std::string& request, guint32 code, GVariant* results);
    void respondToBind(const std::string& request, Answer answer);
    GVariant* boundList(const Session& session) const;
    void closeSession(const std::string& path, bool signal);

    GDBusConnection* bus_;
    Behaviour behaviour_;
    GDBusNodeInfo* shortcuts_ = nullptr;
    GDBusNodeInfo* request_ = nullptr;
    GDBusNodeInfo* session_ = nullptr;
    guint registration_ = 0;
    std::map<std::string, Session> sessions_;
    std::map<std::string, Request> requests_;
    GDBusConnection* forger_ = nullptr;  // another peer, for forged signals
};
