#!/usr/bin/env bash
# The hot key against the real Plasma stack Debian ships (scripts/packages/
# plasma.txt), on two sessions in turn: a headless KWin Wayland (kglobalaccel
# inside it), and an X11 one (Xvfb and kglobalaccel5, keys pressed with
# xdotool); each with xdg-desktop-portal and xdg-desktop-portal-kde started
# by D-Bus activation (XDG_CURRENT_DESKTOP=KDE) on a private bus that offers
# only them, in a runtime folder and home of its own. TAVO_PLASMA_SESSIONS
# names the sessions to run ("wayland x11" by default). tests/PlasmaRoad binds the hot key,
# presses it through KWin's fake input, starts it again, changes and removes
# its key through kglobalaccel, ends the portal and its KDE half and starts
# them again (the bus's service files hidden and shown to make the portal
# late); xdg-open is a recorder of what the portal asked to open. Then the
# helper itself starts on the Wayland session with QT_QPA_PLATFORM=wayland
# and quits when asked. KWin runs without Xwayland, which the road does not need. Reuses the
# test build (build/test, or TAVO_PLASMA_BUILD).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = --in-session ]; then
  owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
  }
  # On the private bus: the desktop first (KWin, which holds kglobalaccel
  # inside it; on X11 a private display and kglobalaccel5), then the test.
  if [ "$XDG_SESSION_TYPE" = wayland ]; then
    "$TAVO_ROAD/bin/kwin_wayland" --virtual --no-lockscreen --socket "$WAYLAND_DISPLAY" >"$TAVO_SESSION/desktop.log" 2>&1 &
    desktop=$!
    trap 'kill "$desktop" 2>/dev/null || true; wait "$desktop" 2>/dev/null || true' EXIT
  else
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$TAVO_SESSION/display" 2>"$TAVO_SESSION/xvfb.log" &
    xvfb=$!
    trap 'kill "${desktop:-}" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
    # Xvfb writes the display's number once it takes connections.
    until [ -s "$TAVO_SESSION/display" ]; do
      kill -0 "$xvfb" 2>/dev/null || { cat "$TAVO_SESSION/xvfb.log" >&2; exit 1; }
      sleep 0.05
    done
    DISPLAY=":$(head -n 1 "$TAVO_SESSION/display")"
    export DISPLAY
    QT_QPA_PLATFORM=xcb kglobalaccel5 >"$TAVO_SESSION/desktop.log" 2>&1 &
    desktop=$!
  fi
  waited=0
  until owned org.kde.kglobalaccel; do
    if ! kill -0 "$desktop" 2>/dev/null; then
      echo "plasma-hotkey: the desktop ended at start:" >&2
      cat "$TAVO_SESSION/desktop.log" >&2
      exit 1
    fi
    if [ "$waited" -ge 300 ]; then
      echo "plasma-hotkey: the desktop did not offer kglobalaccel within 30 s" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  "$2" --gtest_brief=1
  [ "$XDG_SESSION_TYPE" = wayland ] || exit 0

  # The helper itself on this Wayland session, QT_QPA_PLATFORM=wayland as
  # some sessions set it: it reaches its event loop (its running-copy name
  # answers a call) and stays up until asked to quit, then ends cleanly.
  helper=$3
  QT_QPA_PLATFORM=wayland "$helper" >"$TAVO_SESSION/helper.log" 2>&1 &
  pid=$!
  waited=0
  until owned com.quillmere.notes.helper; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
      echo "plasma-hotkey: the helper did not start on Wayland:" >&2
      cat "$TAVO_SESSION/helper.log" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  gdbus call --session --dest com.quillmere.notes.helper --object-path /com/quillmere/notes/helper \
    --method com.quillmere.notes.helper.Copy.Quit >/dev/null
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "plasma-hotkey: the helper on Wayland ended with status $status:" >&2
    cat "$TAVO_SESSION/helper.log" >&2
    exit 1
  fi
  echo "plasma-hotkey: the helper ran on Wayland (QT_QPA_PLATFORM=wayland) and quit when asked"
  exit
fi

build="${TAVO_PLASMA_BUILD:-$root/build/test}"
jobs="${TAVO_JOBS:-$(nproc)}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTAVO_SANITIZE=ON \
    -DTAVO_WERROR=ON >/dev/null
fi
cmake --build "$build" --parallel "$jobs" --target test_PlasmaRoad tavo-fake-keys tavo-helper tavo-helper-core >/dev/null
test_binary="$build/tests/PlasmaRoad/test_PlasmaRoad"
helper_binary="$build/tavo_helper/App/Main/tavo-helper"
fake_keys=$(realpath "$build/tests/PlasmaRoad/FakeKeys/tavo-fake-keys")

road=$(mktemp -d /tmp/tavo-plasma-road.XXXXXX)
session=
keep_log() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$session" ] && [ -f "$road/$session/desktop.log" ]; then
    echo "plasma-hotkey: the $session desktop's log:" >&2
    tail -n 40 "$road/$session/desktop.log" >&2
  fi
  rm -rf "$road"
  exit "$status"
}
trap keep_log EXIT
mkdir -p "$road/bin" "$road/services" "$road/share/applications"

# Debian's kwin_wayland carries a file capability (cap_sys_resource) that a
# container may refuse to grant ("Operation not permitted"); a copy has none
# and KWin runs without it.
cp /usr/bin/kwin_wayland "$road/bin/kwin_wayland"

# What the portal asks to open (KDE's shortcut settings), recorded instead.
cat >"$road/bin/xdg-open" <<'RECORDER'
#!/bin/sh
printf '%s\n' "$*" >>"$TAVO_OPENED"
RECORDER
chmod +x "$road/bin/xdg-open"

# KWin offers its fake input only to a program whose desktop file asks.
cat >"$road/share/applications/tavo-fake-keys.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=tavo fake keys
Exec=$fake_keys
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
DESKTOP

# The bus starts only the portal and its KDE backend, as installed (without
# their systemd units: the road has no systemd user session).
for name in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde; do
  grep -v '^SystemdService=' "/usr/share/dbus-1/services/$name.service" >"$road/services/$name.service"
done
sed "s|<servicedir>services</servicedir>|<servicedir>$road/services</servicedir>|" \
  "$root/scripts/private-bus/session.conf" >"$road/session.conf"

# Each session on a bus, a runtime folder and a home of its own.
for session in ${TAVO_PLASMA_SESSIONS:-wayland x11}; do
  mkdir -p "$road/$session/run" "$road/$session/home"
  chmod 700 "$road/$session/run"
  if [ "$session" = wayland ]; then
    display=(WAYLAND_DISPLAY=wayland-tavo QT_QPA_PLATFORM=wayland)
  else
    # The KDE half of the portal offers global shortcuts on X11 only when
    # it runs on no display of its own; kglobalaccel5 is given the X one.
    # So placed it opens no address (Qt's offscreen platform cannot): what
    # it opens is seen on the Wayland session, a grab on this one.
    display=(QT_QPA_PLATFORM=offscreen)
  fi
  echo "plasma-hotkey: the $session session"
  env -i PATH="$road/bin:/usr/bin:/bin" HOME="$road/$session/home" XDG_RUNTIME_DIR="$road/$session/run" \
    XDG_DATA_DIRS="$road/share:/usr/share" XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE="$session" "${display[@]}" \
    TAVO_ROAD="$road" TAVO_SESSION="$road/$session" TAVO_OPENED="$road/$session/opened" TAVO_PLASMA_ROAD=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    timeout 600 dbus-run-session --config-file="$road/session.conf" -- \
    bash "$0" --in-session "$test_binary" "$helper_binary"
done
