#!/usr/bin/env python3
"""scripts/run-helper ends everything it started when its own process is sent
INT, TERM or HUP, as it does on a terminal's Ctrl+C (which signals the whole
foreground group): the private X server, window manager and tray, the session
bus, keyring and sound server, the stand-in server and the helper. The real
script runs, on programs already built (TAVO_RUN_PREBUILT), in a throwaway
build and state folder; each run waits for the helper to be up, signals
run-helper's process alone, and checks that every process run-helper started
is gone. One run first signs in with Apple as a person would on that display:
the welcome window's button, the stand-in browser run-helper made the
display's browser, and the helper's tavo-helper:// handler.

    run_helper_test.py SCRIPTS_FOLDER SCRATCH HELPER CORE SERVER OSASCRIPT GRAB
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGUMENTS = sys.argv[1:8]
del sys.argv[1:8]
SCRIPTS, SCRATCH, HELPER, CORE, SERVER, OSASCRIPT, GRAB = ARGUMENTS
RUN_HELPER = os.path.join(SCRIPTS, "run-helper")

# Where run-helper looks for each program in its build folder.
LAYOUT = {
    "tavo_helper/App/Main/tavo-helper": HELPER,
    "standins/core/tavo-helper-core": CORE,
    "standins/server/tavo-notes-server": SERVER,
    "standins/osascript/tavo-osascript": OSASCRIPT,
    "tests/tavo_helper/App/Road/road-screen-grab": GRAB,
}


def place(program, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        os.link(program, path)
    except OSError:
        shutil.copy2(program, path)


def processes():
    """Every process as pid -> (parent pid, start time, state)."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as stream:
                stat = stream.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(name)] = (int(fields[1]), fields[19], fields[0])
    return found


def descendants(root):
    """The processes under root, as (pid, start time) pairs."""
    table = processes()
    children = {}
    for pid, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, queue = set(), [root]
    while queue:
        for child in children.get(queue.pop(), []):
            found.add((child, table[child][1]))
            queue.append(child)
    return found


def marked(state):
    """The processes whose environment names this run's state folder: all
    that run-helper started carry it, even those another process started for
    them (a service the private bus activates) and that outlived their parent."""
    found = set()
    marker = f"TAVO_RUN_STATE={state}".encode()
    table = processes()
    for pid, (_, started, status) in table.items():
        try:
            with open(f"/proc/{pid}/environ", "rb") as stream:
                if marker in stream.read().split(b"\0") and status != "Z":
                    found.add((pid, started))
        except OSError:
            continue
    return found


def alive(process):
    pid, started = process
    entry = processes().get(pid)
    return entry is not None and entry[1] == started and entry[2] != "Z"


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def sign_in_with_apple(state):
    """On run-helper's private display: from the welcome window's e-mail
    field (which holds the keyboard) back to "sign in with Apple", pressed;
    true once the server exchanged the code the browser brought back."""
    with open(os.path.join(state, "display"), encoding="utf-8") as stream:
        display = ":" + stream.readline().strip()
    environment = dict(os.environ, DISPLAY=display)

    def xdotool(*arguments):
        return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True, timeout=30)

    def welcome():
        found = xdotool("search", "--onlyvisible", "--name", "^tavo helper$")
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    if not wait_for(lambda: welcome() is not None, 60):
        return False
    xdotool("windowactivate", "--sync", welcome())
    xdotool("key", "shift+Tab", "space")

    def exchanged():
        with open(os.path.join(state, "server.log"), encoding="utf-8", errors="replace") as stream:
            log = stream.read()
        authorized = log.find("GET auth/v1/authorize 302")
        return authorized >= 0 and "POST auth/v1/token 200" in log[authorized:]

    return wait_for(exchanged, 60)


class RunHelperSignalTest(unittest.TestCase):
    def run_and_signal(self, sent, sign_in=False):
        with tempfile.TemporaryDirectory(prefix="run-helper-", dir=SCRATCH) as folder:
            build = os.path.join(folder, "build")
            for path, program in LAYOUT.items():
                place(program, os.path.join(build, path))
            helper = os.path.join(build, "tavo_helper/App/Main/tavo-helper")
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TAVO_WITH_KEYRING_BUS", "TAVO_KEYRING_HOME")}
            state = os.path.join(folder, "state")
            environment.update(TAVO_RUN_PREBUILT="1", TAVO_RUN_BUILD=build, TAVO_RUN_STATE=state)
            run = subprocess.Popen([RUN_HELPER], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, start_new_session=True)
            said = []
            reader = threading.Thread(target=lambda: said.extend(run.stdout), daemon=True)
            reader.start()
            started = set()
            try:
                up = wait_for(lambda: run.poll() is None and any(
                    executable(pid) == helper for pid, _ in descendants(run.pid)), 120)
                self.assertTrue(up, "the helper did not start:\n" + "".join(said))
                if sign_in:
                    self.assertTrue(sign_in_with_apple(state), "sign in with Apple did not finish:\n" + "".join(said))
                started = descendants(run.pid) | marked(state)
                self.assertGreaterEqual(len(started), 8, started)
                os.kill(run.pid, sent)
                try:
                    status = run.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail(f"run-helper did not end on {sent.name}:\n" + "".join(said))
                self.assertEqual(status, 128 + sent, "".join(said))
                left = [process for process in started if not wait_for(lambda p=process: not alive(p), 20)]
                wait_for(lambda: not marked(state), 20)
                left += [process for process in marked(state) if process not in left]
                names = {pid: executable(pid) for pid, _ in left}
                self.assertEqual(left, [], f"left running after {sent.name}: {names}")
            finally:
                for process in started | descendants(run.pid) | marked(state):
                    if alive(process):
                        os.kill(process[0], signal.SIGKILL)
                if run.poll() is None:
                    run.kill()
                    run.wait()
                reader.join(timeout=5)

    def test_interrupt(self):
        self.run_and_signal(signal.SIGINT)

    def test_terminate_after_signing_in_with_apple(self):
        self.run_and_signal(signal.SIGTERM, sign_in=True)

    def test_hang_up(self):
        self.run_and_signal(signal.SIGHUP)


if __name__ == "__main__":
    unittest.main()
