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
display's browser, and the helper's tavo-helper:// handler. Other runs are
signalled while run-helper waits on a step of its own (the stand-in server's
start, the sample library), held there by a gate in the step's place, and
must end all the same. The private display's bus starts none of the
machine's services: no desktop portal backend fails, loudly, for want of a
display.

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
ROOT = os.path.dirname(os.path.abspath(SCRIPTS))
SAMPLE_LIBRARY = "standins/osascript/make-sample-library"

# What a desktop portal's backend says, again and again, when started
# without a display.
PORTAL_NOISE = ("received signal 6", "could not connect to display")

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


def make_root(folder):
    """A throwaway source tree for run-helper, the real scripts and stand-ins,
    and a folder for a gate (put_gate): gives both."""
    root = os.path.join(folder, "root")
    os.makedirs(os.path.join(root, "standins", "osascript"))
    os.symlink(os.path.abspath(SCRIPTS), os.path.join(root, "scripts"))
    os.symlink(os.path.join(ROOT, "standins", "browser"), os.path.join(root, "standins", "browser"))
    os.symlink(os.path.join(ROOT, SAMPLE_LIBRARY), os.path.join(root, SAMPLE_LIBRARY))
    gate = os.path.join(folder, "gate")
    os.makedirs(gate)
    os.mkfifo(os.path.join(gate, "open"))
    return root, gate


def put_gate(path, program, gate):
    """Puts at `path`, in place of `program`, a gate that notes it was reached,
    waits until it is opened (open_gate), then runs the program."""
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("#!/usr/bin/env bash\n"
                     f": >'{gate}/reached'\n"
                     f"read -r _ <'{gate}/open'\n"
                     f"exec '{program}' \"$@\"\n")
    os.chmod(path, 0o755)


def open_gate(gate):
    with open(os.path.join(gate, "open"), "w", encoding="utf-8") as stream:
        stream.write("go\n")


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
    def run_and_signal(self, sent, sign_in=False, gated=None):
        """Runs run-helper and sends it `sent`: once the helper is up, or,
        with `gated` (the step's path in the build or the tree), while
        run-helper waits on that step."""
        with tempfile.TemporaryDirectory(prefix="run-helper-", dir=SCRATCH) as folder:
            root, gate = make_root(folder)
            build = os.path.join(folder, "build")
            for path, program in LAYOUT.items():
                place(program, os.path.join(build, path))
            if gated in LAYOUT:
                put_gate(os.path.join(build, gated), LAYOUT[gated], gate)
            elif gated:
                put_gate(os.path.join(root, gated), os.path.join(ROOT, gated), gate)
            helper = os.path.join(build, "tavo_helper/App/Main/tavo-helper")
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TAVO_WITH_KEYRING_BUS", "TAVO_KEYRING_HOME")}
            state = os.path.join(folder, "state")
            environment.update(TAVO_RUN_PREBUILT="1", TAVO_RUN_BUILD=build, TAVO_RUN_STATE=state)
            run = subprocess.Popen([os.path.join(root, "scripts", "run-helper")], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True)
            said = []
            reader = threading.Thread(target=lambda: said.extend(run.stdout), daemon=True)
            reader.start()
            started = set()
            try:
                if gated:
                    reached = wait_for(lambda: os.path.exists(os.path.join(gate, "reached")), 120)
                    self.assertTrue(reached, f"run-helper never reached {gated}:\n" + "".join(said))
                    started = descendants(run.pid) | marked(state)
                    os.kill(run.pid, sent)
                    open_gate(gate)
                else:
                    up = wait_for(lambda: run.poll() is None and any(
                        executable(pid) == helper for pid, _ in descendants(run.pid)), 120)
                    self.assertTrue(up, "the helper did not start:\n" + "".join(said))
                    # The helper has asked the desktop portal for its hot key.
                    asked = wait_for(lambda: any(line.startswith("hot key:") for line in said), 60)
                    self.assertTrue(asked, "the helper never said how its hot key went:\n" + "".join(said))
                    noise = [line for line in said if any(text in line for text in PORTAL_NOISE)]
                    self.assertEqual(noise, [], "".join(said))
                    if sign_in:
                        self.assertTrue(sign_in_with_apple(state),
                                        "sign in with Apple did not finish:\n" + "".join(said))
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
                run.stdout.close()

    def test_interrupt(self):
        self.run_and_signal(signal.SIGINT)

    def test_terminate_after_signing_in_with_apple(self):
        self.run_and_signal(signal.SIGTERM, sign_in=True)

    def test_hang_up(self):
        self.run_and_signal(signal.SIGHUP)

    def test_terminate_while_the_server_starts(self):
        self.run_and_signal(signal.SIGTERM, gated="standins/server/tavo-notes-server")

    def test_interrupt_while_the_sample_library_is_made(self):
        self.run_and_signal(signal.SIGINT, gated=SAMPLE_LIBRARY)


if __name__ == "__main__":
    unittest.main()
