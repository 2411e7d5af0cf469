#!/usr/bin/env bash
# Desktop test under a virtual display: the tray controller (build/mosslet, no argument)
# serves on a free port with a temporary home, preference and base directory, in a plain
# tray (trayer) whose menu's "Start at Login" writes and removes the autostart entry; a second
# controller on that port alerts that it is taken; the quick-note window (build/mosslet
# --writer) opens on X11 even when WAYLAND_DISPLAY is set, on the write page, a screenshot
# of it is kept in build/desktop-test/, and the page's window.mossletBridge.close() ends
# the window process with status 0.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/mosslet
name=40-desktop

if [ ! -e build/src/libmosslet_shell_gtk.a ]; then
  echo "$name: FAIL: build/mosslet was built without the GTK desktop shell"
  exit 1
fi
if [ -z "${MOSSLET_DESKTOP_INNER:-}" ]; then
  export MOSSLET_DESKTOP_INNER=1
  exec xvfb-run -a bash "$0"
fi

work=$(mktemp -d)
out=build/desktop-test
mkdir -p "$out"
controller=""
writer=""
fake_wayland=""
tray=""
cleanup() {
  for pid in $writer $controller $fake_wayland $tray; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$name: FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }
  done
  exit 1
}
pass() { echo "$name: ok - $* ($SECONDS s)"; }

# Polls a command every 0.1 s for at most $1 seconds.
poll() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A loopback port that nothing listens on now.
port=""
for _ in $(seq 50); do
  candidate=$(( 20000 + RANDOM % 40000 ))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free port found"

mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" MOSSLET_BASE_DIR="$work/base"
export MOSSLET_PORT="$port" NO_AT_BRIDGE=1
# No session bus: nothing is registered with the desktop the tests run on.
unset DBUS_SESSION_BUS_ADDRESS
base_url="http://127.0.0.1:$port"

# A tray for the controller's icon (a plain XEmbed tray: no status-notifier host runs).
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  >"$work/trayer.out" 2>&1 &
tray=$!

# 1. The controller serves on the test port.
"$bin" >"$work/controller.out" 2>"$work/controller.err" &
controller=$!
health() { curl -sf --max-time 2 "$base_url/health" >"$work/health.json"; }
poll 30 health || fail "the controller never answered $base_url/health"
grep -q '"status":"ok"' "$work/health.json" || fail "unexpected health answer: $(cat "$work/health.json")"
grep -qxF "[BOOT] Base directory: $work/base" "$work/controller.out" ||
  fail "the controller did not use the temporary base directory"
pass "controller answers /health on 127.0.0.1:$port"

# 1b. "Start at Login" from the real tray menu (opened by a click on the icon, the item
# chosen with the keyboard: the last item but one) writes the autostart entry, and
# choosing it again, now a checked item, removes it.
autostart="$work/config/autostart/mosslet.desktop"
# (grep reads the whole tree: one that stopped early would fail the pipe under pipefail.)
# The icon is embedded 1 pixel wide and grows to its size a moment later: only a window at
# least 16 pixels wide is a target for a click.
icon_window() {
  xwininfo -root -tree | grep -F '("mosslet" "mosslet")' >"$work/icon.info" &&
    awk 'NR == 1 { split($(NF-1), g, "x"); exit !(g[1] >= 16) }' "$work/icon.info"
}
menu_open() { xwininfo -root -tree | grep -E '\("mosslet" "Mosslet"\) +[0-9]+x[0-9]{3}\+' >/dev/null; }
choose_start_at_login() {
  local ix iy opened=""
  for _ in 1 2 3; do
    poll 20 icon_window || fail "no tray icon"
    read -r ix iy < <(awk 'NR == 1 {print $NF}' "$work/icon.info" | tr '+' ' ')
    xdotool mousemove $(( ix + 8 )) $(( iy + 8 )) click 1
    if poll 5 menu_open; then opened=1; break; fi
  done
  [ -n "$opened" ] || fail "the tray menu did not open"
  xdotool key Up Up Return
}
choose_start_at_login
poll 10 test -f "$autostart" || fail "Start at Login wrote no $autostart"
grep -qxF "Exec=$PWD/$bin" "$autostart" || fail "the autostart entry does not start $PWD/$bin: $(cat "$autostart")"
desktop-file-validate "$autostart" || fail "the autostart entry is not a valid desktop entry"
choose_start_at_login
poll 10 test ! -e "$autostart" || fail "choosing the checked Start at Login again left $autostart"
pass "Start at Login writes the autostart entry, and choosing it again removes it"

# 2. A second controller on the same port finds it taken: it shows the alert that says
# so (a screenshot of it is kept) and keeps running, marked stopped; the first one serves on.
mkdir -p "$work/home2"
HOME="$work/home2" XDG_CONFIG_HOME="$work/config2" MOSSLET_BASE_DIR="$work/base2" \
  "$bin" >"$work/second.out" 2>"$work/second.err" &
second=$!
controller="$controller $second"
alert_shown() { xwininfo -name "Notice" >"$work/alert.info" 2>/dev/null; }
poll 30 alert_shown || fail "the second controller showed no alert"
grep -qF "[BOOT ERROR] cannot listen on 127.0.0.1:$port: Address already in use" "$work/second.err" ||
  fail "the second controller did not report the busy port"
ax=$(awk '/Absolute upper-left X:/ {print $4}' "$work/alert.info")
ay=$(awk '/Absolute upper-left Y:/ {print $4}' "$work/alert.info")
aw=$(awk '/Width:/ {print $2}' "$work/alert.info")
ah=$(awk '/Height:/ {print $2}' "$work/alert.info")
sleep 1  # let the dialog paint
import -window root "$work/screen.png" 2>/dev/null &&
  convert "$work/screen.png" -crop "${aw}x${ah}+${ax}+${ay}" +repage "$out/port-in-use.png" ||
  fail "no screenshot of the alert"
kill -0 "$second" 2>/dev/null || fail "the second controller ended"
kill -TERM "$second"
status=0
wait "$second" || status=$?
controller=${controller% $second}
[ "$status" = 0 ] || fail "the second controller ended with status $status after SIGTERM"
health || fail "the first controller stopped serving"
pass "a second controller on port $port alerts that the port is taken (see $out/port-in-use.png)"

# 3. The quick-note window loads the write page. WAYLAND_DISPLAY names a socket that
# accepts and never answers, as a Wayland session that also offers an X display would be
# to a window that tried it: the window must go to X11 (XWayland) at once.
mkdir -m 700 "$work/run"
perl -MIO::Socket::UNIX -e '
  my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 5) or die $!;
  my @held; while (my $c = $s->accept) { push @held, $c }' "$work/run/wayland-test" &
fake_wayland=$!
poll 10 test -S "$work/run/wayland-test" || fail "no fake Wayland socket"
XDG_RUNTIME_DIR="$work/run" WAYLAND_DISPLAY=wayland-test MOSSLET_WRITER_TEST_HOOK=1 \
  "$bin" --writer >"$work/writer.out" 2>"$work/writer.err" &
writer=$!
loaded() { grep -q '^\[TEST\] load' "$work/writer.out"; }
poll 60 loaded || fail "the quick-note window never finished loading"
line=$(grep -m1 '^\[TEST\] load' "$work/writer.out")
expected_status=$(curl -s -o /dev/null -w '%{http_code}' "$base_url/write")
[ "$line" = "[TEST] loaded $base_url/write status $expected_status" ] ||
  fail "window load: '$line', expected $base_url/write with status $expected_status"
if [ -f templates/write.html ] && [ "$expected_status" != 200 ]; then
  fail "/write answers $expected_status although templates/write.html exists"
fi
pass "quick-note window loaded $base_url/write (status $expected_status)"
grep -qxF "[TEST] display backend x11" "$work/writer.out" || fail "the window did not open on X11"
kill "$fake_wayland" 2>/dev/null || true
pass "with WAYLAND_DISPLAY set and an X display, the window opened on X11"

info=$(xwininfo -name "Mosslet.md") || fail "no window titled Mosslet.md"
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ "$width" = 520 ] && [ "$height" = 680 ] || fail "window is ${width}x${height}, expected 520x680"
pass "window \"Mosslet.md\" is 520x680"

# The page is painted once the window shows more than a plain background.
painted() {
  import -window root "$work/screen.png" 2>/dev/null &&
    convert "$work/screen.png" -crop "${width}x${height}+${x}+${y}" +repage "$out/quick-note.png" &&
    [ "$(convert "$out/quick-note.png" -format '%k' info:)" -gt 2 ]
}
poll 20 painted || fail "the window never showed the page (see $out/quick-note.png)"
pass "screenshot of the window in $out/quick-note.png"

# 4. The page's bridge call ends the window process with status 0.
kill -USR1 "$writer"
poll 10 bash -c "! kill -0 $writer 2>/dev/null" || fail "the window process did not end after close()"
status=0
wait "$writer" || status=$?
writer=""
[ "$status" = 0 ] || fail "the window process ended with status $status"
pass "window.mossletBridge.close() ended the window process with status 0"

# The controller is still serving; SIGTERM ends it like Quit.
health || fail "the controller stopped serving"
kill -TERM "$controller"
status=0
wait "$controller" || status=$?
controller=""
[ "$status" = 0 ] || fail "the controller ended with status $status after SIGTERM"
pass "controller ended with status 0"
kill "$tray" 2>/dev/null && wait "$tray" 2>/dev/null || true
tray=""
echo "$name: passed"
