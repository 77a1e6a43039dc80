#!/usr/bin/env python3
"""scripts/with-keyring with TAVO_KEYRING_HOME keeps its keyring: the
login keyring made in one run is the one the next run finds, unlocked; without
the setting the keyring's home goes when the run ends. (That a stored secret
survives is what run-helper's restart shows; a secret cannot be stored from
the command line, where each call is a new connection and so a new session.)

    with_keyring_test.py SCRIPTS_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts")
WITH_KEYRING = os.path.join(SCRIPTS, "with-keyring")

# Runs inside with-keyring: whether the login collection is locked, and the home.
LOOK = r"""
set -eu
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login \
  --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked
echo "$HOME"
"""


def run(script, keep=None):
    environment = dict(os.environ)
    environment.pop("TAVO_WITH_KEYRING_BUS", None)
    environment.pop("TAVO_KEYRING_HOME", None)
    if keep:
        environment["TAVO_KEYRING_HOME"] = keep
    done = subprocess.run([WITH_KEYRING, "sh", "-c", script], env=environment, capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"with-keyring failed: {done.stderr}")
    return done.stdout


class WithKeyringTest(unittest.TestCase):
    def test_a_kept_home_keeps_the_login_keyring_unlocked(self):
        with tempfile.TemporaryDirectory() as folder:
            keep = os.path.join(folder, "kept home")
            first = run(LOOK, keep).splitlines()
            self.assertEqual(first[-1], keep)
            self.assertIn("<false>", first[0])
            keyring = os.path.join(keep, ".local/share/keyrings/login.keyring")
            made = os.stat(keyring)
            second = run(LOOK, keep).splitlines()
            self.assertIn("<false>", second[0], "the kept keyring is unlocked again")
            kept = os.stat(keyring)
            self.assertEqual((made.st_ino, made.st_mtime_ns), (kept.st_ino, kept.st_mtime_ns),
                             "the second run opened the first run's keyring, not a new one")
            self.assertEqual(os.stat(keep).st_mode & 0o777, 0o700)

    def test_without_the_setting_nothing_is_kept(self):
        home = run(LOOK).splitlines()[-1]
        self.assertFalse(os.path.exists(home), home)


if __name__ == "__main__":
    unittest.main()
