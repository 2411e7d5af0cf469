#!/usr/bin/env bash
# The installed program: builds the Debian package (cpack -G DEB in build/), checks its
# dependencies and its files (programs, pages with their libraries, launcher, icons), runs
# desktop-file-validate on the launcher, and starts the packaged `mosslet serve` from a
# scratch root in a mount namespace where the checkout and the build folder are empty
# folders, so nothing can come from them. There it must answer /health and serve a preview
# that renders Markdown in headless Chromium (screenshot in build/install-test/). A
# `cmake --install --prefix` of the same build must install the same files. The packaged
# tray controller, started the same way under a virtual display, must serve too.
set -euo pipefail
cd "$(dirname "$0")/../.."
name=35-install
if [ -z "${MOSSLET_INSTALL_INNER:-}" ]; then
  export MOSSLET_INSTALL_INNER=1
  exec xvfb-run -a bash "$0"
fi
src=$PWD
build=$PWD/build
out=$build/install-test

fail() {
  echo "$name: FAIL: $*"
  exit 1
}
pass() { echo "$name: ok - $* ($SECONDS s)"; }

[ -x "$build/mosslet" ] || fail "build/mosslet is missing: build first"
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate unshare curl node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh test installs it)"
done
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error >/dev/null

work=$(mktemp -d)
case "$work/" in "$src/"* | "$build/"*) fail "the scratch folder $work lies inside the checkout" ;; esac
service=""
cleanup() {
  [ -n "$service" ] && kill -KILL "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

# 1. The package, made once per run.
rm -f "$build"/package/mosslet_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$build"/package/mosslet_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "expected one mosslet_*.deb in build/package/"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for dependency in libc6 libstdc++6 libcurl4 libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libzip4 xdg-utils; do
  grep -qxF "$dependency" <<<"$names" || fail "Depends lacks $dependency: $depends"
done
pass "$(basename "$deb") built; Depends from the linked libraries: $depends"

# 2. Its files.
root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
for file in bin/mosslet bin/mosslet-service bin/mosslet-desktop bin/mosslet-preview; do
  [ -x "$usr/$file" ] || fail "the package lacks /usr/$file"
done
for file in templates/preview_shell.html templates/write.html templates/edit.html \
            static/bundle/preview.js static/bundle/write.js static/css/app.css \
            static/vendor/markdown-it/markdown-it.min.js static/vendor/highlight.js/highlight.js \
            static/vendor/highlight.js/styles/github.min.css \
            app-icons/mosslet-symbolic.svg app-icons/mosslet-light.svg app-icons/mosslet-dark.svg \
            browser-extension/chromium/manifest.json browser-extension/firefox/manifest.json \
            browser-extension/mosslet-chromium.zip browser-extension/mosslet-firefox.zip; do
  [ -s "$usr/share/mosslet/$file" ] || fail "the package lacks /usr/share/mosslet/$file"
done
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/mosslet.png
  [ -s "$icon" ] || fail "the package lacks the ${size}x${size} icon"
  [ "$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3 * 256 + $4, $7 * 256 + $8}')" = "$size $size" ] ||
    fail "$icon is not ${size}x${size}"
done
[ -s "$usr/share/icons/hicolor/scalable/apps/mosslet.svg" ] || fail "the package lacks the scalable icon"
[ -s "$usr/share/icons/hicolor/symbolic/apps/mosslet-symbolic.svg" ] || fail "the package lacks the symbolic icon"
launcher=$usr/share/applications/mosslet.desktop
[ -f "$launcher" ] || fail "the package lacks the launcher"
validation=$(desktop-file-validate "$launcher" 2>&1) || fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
grep -qx "Exec=mosslet" "$launcher" && grep -qx "Icon=mosslet" "$launcher" || fail "the launcher does not start mosslet with its icon"
pass "programs, pages with their libraries, icons and a clean launcher are in the package"

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install --prefix failed"
diff <(cd "$usr" && find . | sort) <(cd "$work/prefix" && find . | sort) >"$work/files.diff" ||
  fail "cmake --install and the package differ: $(cat "$work/files.diff")"
pass "cmake --install --prefix installs the package's files"

# 3. The packaged service, with the checkout and the build folder out of reach.
hide=(unshare --mount)
[ "$(id -u)" = 0 ] || hide=(unshare --mount --map-root-user)
hidden_run() {
  "${hide[@]}" sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"' \
    hide "$build" "$src" "$@"
}
hidden_run sh -c "test ! -e '$src/CMakeLists.txt' && test ! -e '$build/mosslet'" ||
  fail "could not hide the checkout in a mount namespace (${hide[*]})"

# A loopback port that nothing listens on now (for the tray controller, which takes its
# port from MOSSLET_PORT).
free_port() {
  for _ in $(seq 50); do
    local candidate=$(( 20000 + RANDOM % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return 0; fi
  done
  return 1
}
# The port named by the banner's line "  🌐 Server: http://{host}:{port}" in file $1, if any
# (with --port 0 the banner follows the bind).
listening_port() {
  sed -n 's|^  🌐 Server: http://.*:\([0-9][0-9]*\)$|\1|p' "$1" | head -n 1
}
# Starts the packaged `mosslet` with arguments $3... in the background, hidden from the
# checkout, with a home, configuration and base folder of its own (below $work/$1), output
# in $work/$1.out, and waits until it answers /health on port $2 (empty: the port its
# banner names, for `serve --port 0`). Leaves its pid in $service and the port
# in $health_port.
start_packaged() {
  local label=$1
  health_port=$2
  shift 2
  mkdir -p "$work/$label/home"
  (
    cd "$work/$label/home"
    HOME="$work/$label/home" XDG_CONFIG_HOME="$work/$label/home/.config" MOSSLET_BASE_DIR="$work/$label/base" \
      NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="" \
      exec "${hide[@]}" sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"' \
      hide "$build" "$src" "$usr/bin/mosslet" "$@"
  ) >"$work/$label.out" 2>&1 &
  service=$!
  local wanted=$health_port
  for _ in $(seq 150); do
    [ -n "$wanted" ] || health_port=$(listening_port "$work/$label.out")
    [ -n "$health_port" ] &&
      curl -sf --max-time 2 "http://127.0.0.1:$health_port/health" >"$work/health.json" 2>/dev/null && return 0
    kill -0 "$service" 2>/dev/null || fail "the packaged mosslet $* ended early: $(tail -n 20 "$work/$label.out")"
    sleep 0.1
  done
  fail "no /health answer from the packaged mosslet $*: $(tail -n 20 "$work/$label.out")"
}
stop_packaged() {
  kill -TERM "$service"
  local status=0
  wait "$service" || status=$?
  service=""
  [ "$status" = 0 ] || fail "the packaged $1 ended with status $status after SIGTERM"
}

start_packaged serve "" serve --port 0 --base-dir "$work/serve/base"
base_url=http://127.0.0.1:$health_port
grep -q '"version":"2.0.0"' "$work/health.json" || fail "unexpected /health answer: $(cat "$work/health.json")"
grep -qxF "[BOOT] Base directory: $work/serve/base" "$work/serve.out" || fail "the service did not use the scratch base directory"
! grep -q "Page libraries missing" "$work/serve.out" || fail "the packaged service misses its page libraries"
pass "the packaged mosslet serve answers /health with the checkout hidden"

for library in markdown-it/markdown-it.min.js highlight.js/highlight.js highlight.js/styles/github.min.css; do
  curl -sf "$base_url/static/vendor/$library" -o "$work/served" || fail "/static/vendor/$library is not served"
  cmp -s "$work/served" "$usr/share/mosslet/static/vendor/$library" || fail "/static/vendor/$library is not the installed copy"
done
note=$(curl -sf -X POST "$base_url/mosslet/local" -H 'Content-Type: application/json' \
  --data '{"content": "## Installed copy\n\nThis body is **rendered**.\n\n```python\ndef ok():\n    return True\n```\n"}') ||
  fail "capturing a note failed"
id=$(sed -n 's/.*"id": *"\([0-9a-f-]*\)".*/\1/p' <<<"$note")
[ -n "$id" ] || fail "no note id in $note"
node tests/install/installed_preview.mjs "$base_url" "$id" "$out/preview.png" || fail "the preview of the packaged service"
pass "the preview renders Markdown and coloured code from the installed libraries (see $out/preview.png)"
curl -sf "$base_url/mosslet/extension" -o "$work/extension.json" || fail "GET /mosslet/extension failed"
grep -qF "\"found\":true" "$work/extension.json" && grep -qF "/share/mosslet/browser-extension/chromium\"" "$work/extension.json" ||
  fail "the packaged service does not find its browser extension: $(cat "$work/extension.json")"
pass "the packaged service names the installed browser extension's folders"

stop_packaged service
pass "the packaged service stopped cleanly"

# 4. The packaged tray controller (no argument) serves from its own thread.
tray_port=$(free_port) || fail "no free port found"
MOSSLET_PORT=$tray_port start_packaged tray "$tray_port"
grep -qxF "[BOOT] Base directory: $work/tray/base" "$work/tray.out" || fail "the tray did not use the scratch base directory"
! grep -q "Page libraries missing" "$work/tray.out" || fail "the packaged tray misses its page libraries"
stop_packaged "tray controller"
pass "the packaged tray controller serves on 127.0.0.1:$tray_port and ends cleanly"
echo "$name: passed"
