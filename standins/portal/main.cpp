// tavo-portal: a stand-in for the desktop portal's global shortcuts on the
// session bus (see StandInPortal.h), by default Plasma 5.27's.
//   tavo-portal [--answer bind|decline|other|hold] [--trigger TEXT] [--taken] [--answers-first]
//               [--without-shortcuts] [--state FILE] [--opener PROGRAM]
// --taken: another program holds the key (see StandInPortal::Behaviour).
// --state keeps the bound keys in FILE between runs; --opener is run with
// each address the portal opens (its shortcut settings), as xdg-open is.
// It says "ready" once it owns the portal's name, then takes commands on
// standard input, one a line: "answer bind|decline|other", "activate [ID]",
// "forge", "change TRIGGER", "restart-backend", "close". It ends when its
// input ends.
#include "StandInPortal.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

struct Input {
    StandInPortal* portal;
    GMainLoop* loop;
    std::string pending;
};

gboolean readInput(gint fd, GIOCondition, gpointer data) {
    auto& input = *static_cast<Input*>(data);
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) {
        g_main_loop_quit(input.loop);
        return G_SOURCE_REMOVE;
    }
    input.pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = input.pending.find('\n'); end != std::string::npos; end = input.pending.find('\n')) {
        const std::string line = input.pending.substr(0, end);
        input.pending.erase(0, end + 1);
        if (!line.empty()) input.portal->command(line);
    }
    return G_SOURCE_CONTINUE;
}

// Serves until standard input ends; the exit status.
int serve(GDBusConnection* bus, const std::string& interfaces, const StandInPortal::Behaviour& behaviour) {
    StandInPortal portal(bus, interfaces, behaviour);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 outcome = 0;
    if (answer) {
        g_variant_get(answer, "(u)", &outcome);
        g_variant_unref(answer);
    }
    if (outcome != 1 /* primary owner */) {
        std::fprintf(stderr, "tavo-portal: cannot own the portal's name%s%s\n", error ? ": " : "",
                     error ? error->message : "");
        if (error) g_error_free(error);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Input input{&portal, loop, {}};
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &readInput, &input);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StandInPortal::Behaviour behaviour;
    std::string interfaces = TAVO_PORTAL_INTERFACES;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--answer" && hasValue) {
            const std::string answer = argv[++i];
            behaviour.answer = answer == "decline" ? StandInPortal::Answer::decline
                               : answer == "other" ? StandInPortal::Answer::other
                               : answer == "hold"  ? StandInPortal::Answer::hold
                                                   : StandInPortal::Answer::bind;
        } else if (argument == "--trigger" && hasValue) {
            behaviour.trigger = argv[++i];
        } else if (argument == "--taken") {
            behaviour.taken = true;
        } else if (argument == "--answers-first") {
            behaviour.answersFirst = true;
        } else if (argument == "--without-shortcuts") {
            behaviour.offersShortcuts = false;
        } else if (argument == "--state" && hasValue) {
            behaviour.stateFile = argv[++i];
        } else if (argument == "--opener" && hasValue) {
            behaviour.opener = argv[++i];
        } else if (argument == "--interfaces" && hasValue) {
            interfaces = argv[++i];
        } else {
            std::fprintf(stderr, "tavo-portal: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }
    try {
        GError* error = nullptr;
        std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_object_unref);
        if (!bus) {
            std::fprintf(stderr, "tavo-portal: no session bus: %s\n", error->message);
            g_error_free(error);
            return 1;
        }
        const int status = serve(bus.get(), interfaces, behaviour);
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        return status;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tavo-portal: %s\n", failure.what());
        return 1;
    }
}
