// A session manager of the X session protocol (XSMP), as a desktop's would
// end a session: it listens on a local ICE address and says
// "SESSION_MANAGER=<address>" on its output; a client that connects is
// registered ("registered"). Given "end" on its input, it asks every client
// for a shutdown save, as at a logout, says "saved" when each said it is
// done, then tells each to die ("died"); "closed" when a client went.
//   road-session-manager

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One registered or registering session client, with the ICE connection beneath it. The saving
// flag is true from the shutdown request until the client reports that it is done.
struct Client {
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    bool saving = false;
};

// The two lists differ: a connection is listed once its ICE handshake is accepted, a client only
// when it opens the session protocol on it. Closing has to remove both entries.
std::vector<Client> clients;
std::vector<IceConn> connections;

void say(const char* line) {
    std::printf("%s\n", line);
    // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
    // the line.
    std::fflush(stdout);
}

Client* find(SmsConn sms) {
    for (auto& client : clients)
        if (client.sms == sms) return &client;
    return nullptr;
}

Status registerClient(SmsConn sms, SmPointer, char* previous) {
    // The id is allocated for the caller, as is the previous one handed in, so both are freed
    // here. The previous id is not looked at: each client gets a new one.
    char* id = SmsGenerateClientID(sms);
    SmsRegisterClientReply(sms, id);
    std::free(id);
    std::free(previous);
    say("registered");
    return 1;
}

void saveYourselfDone(SmsConn sms, SmPointer, Bool) {
    auto* client = find(sms);
    // A client may report a finished save that no "end" asked for; that must not make it die.
    // Clearing the flag also makes a second report count for nothing.
    if (!client || !client->saving) return;
    client->saving = false;
    say("saved");
    SmsDie(sms);
    say("died");
}

void closeConnection(SmsConn sms, SmPointer, int count, char** reasons) {
    // The reasons belong to this callback, which has no use for them.
    SmFreeReasons(count, reasons);
    for (auto it = clients.begin(); it != clients.end(); ++it)
        if (it->sms == sms) {
            // Kept aside because the entry holding it is erased on the next line.
            IceConn ice = it->ice;
            clients.erase(it);
            SmsCleanUp(sms);
            // Without this, closing would first negotiate the shutdown with the other side; here
            // the connection is to end at once.
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
            std::erase(connections, ice);
            break;
        }
    say("closed");
}

// The library passes ownership of the array and of each property in it, so both are freed. Nothing
// is stored, which is why a client asking for its properties gets none.
void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void ignoreInteract(SmsConn, SmPointer, int) {}
void ignoreInteractDone(SmsConn, SmPointer, Bool) {}
void ignoreSaveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
// Phase 2 is granted at once, without waiting for the other clients to finish their first phase.
void ignorePhase2(SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }
void noProperties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

// Called when a client opens the session protocol, before it registers. Each callback set here
// needs its bit in the mask. The client goes on the list now, so that later callbacks can find it
// by its connection.
Status newClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    std::memset(callbacks, 0, sizeof(*callbacks));
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = ignoreInteract;
    callbacks->interact_done.callback = ignoreInteractDone;
    callbacks->save_yourself_request.callback = ignoreSaveRequest;
    callbacks->save_yourself_phase2_request.callback = ignorePhase2;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = noProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    clients.push_back({sms, SmsGetIceConnection(sms), false});
    return 1;
}

// A client that went is dealt with where its read failed; libICE's own
// handler would end the manager.
void keepRunning(IceConn) {}

// Local connections only, and no cookies: every host that reaches the
// socket is this machine.
Bool anyHost(char*) { return True; }

}  // namespace

int main() {
    IceSetIOErrorHandler(keepRunning);
    char error[256] = {};
    // Makes the session protocol known to ICE and names the callback for new clients, so it comes
    // before listening.
    if (!SmsInitialize("tavo", "1", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "road-session-manager: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "road-session-manager: %s\n", error);
        return 1;
    }
    // ICE may open network listeners as well. Only those whose address starts with "local/" are
    // kept, and only they are polled and announced.
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], anyHost);
        char* id = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(id, "local/", 6) == 0) local.push_back(listeners[i]);
        std::free(id);
    }
    if (local.empty()) {
        std::fprintf(stderr, "road-session-manager: no local ICE address\n");
        return 1;
    }
    char* address = IceComposeNetworkIdList(int(local.size()), local.data());
    std::printf("SESSION_MANAGER=%s\n", address);
    std::fflush(stdout);
    std::free(address);

    std::string input;
    for (;;) {
        // Built anew each round in a fixed order: standard input, then the listeners, then the
        // connections. With two listeners the first connection is at index 3.
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (auto* listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        // The connections polled; one accepted below waits for the next round.
        const auto watched = connections;
        for (auto* ice : watched)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        // An interrupted poll leaves no results to read, so the round starts over.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // The end of the input ends the manager, so it does not outlive whoever holds the
            // other end of the pipe.
            if (got <= 0) return 0;
            input.append(buffer, std::size_t(got));
            // A read may stop in the middle of a line or bring several. "en" followed by "d\n" is
            // joined to one command, and an unfinished rest stays for the next read.
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                const auto line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line != "end") continue;
                for (auto& client : clients) {
                    // Set before the request goes out, so that the client's answer is recognised.
                    // With no clients, "end" does nothing.
                    client.saving = true;
                    // Asks for a save of both global and local state, with shutdown on, no
                    // interaction with the person and no hurry.
                    SmsSaveYourself(client.sms, SmSaveBoth, True, SmInteractStyleNone, False);
                }
            }
        }
        for (std::size_t i = 0; i < local.size(); ++i) {
            if (!(fds[1 + i].revents & POLLIN)) continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(local[i], &status);
            if (!ice) continue;
            IceConnectStatus state;
            // The ICE handshake takes several messages and is carried to its end here; the other
            // clients and the input wait meanwhile. Only an accepted connection joins the list.
            while ((state = IceConnectionStatus(ice)) == IceConnectPending)
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) break;
            if (state == IceConnectAccepted)
                connections.push_back(ice);
            else
                IceCloseConnection(ice);
        }
        // Goes by the copy that was polled: the accept loop may have added connections, and a
        // close callback may remove some, which would shift the indexes.
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (!(fds[1 + local.size() + i].revents & (POLLIN | POLLHUP))) continue;
            if (IceProcessMessages(watched[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                // This is the client that vanished without a proper goodbye. It may have no entry
                // if it never opened the session protocol; its connection is closed and "closed"
                // is said either way.
                for (auto it = clients.begin(); it != clients.end(); ++it)
                    if (it->ice == watched[i]) {
                        SmsCleanUp(it->sms);
                        clients.erase(it);
                        break;
                    }
                // The other side is gone, so there is nobody left to negotiate a shutdown with.
                IceSetShutdownNegotiation(watched[i], False);
                IceCloseConnection(watched[i]);
                std::erase(connections, watched[i]);
                say("closed");
            }
        }
    }
}
