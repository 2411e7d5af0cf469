#!/usr/bin/env bash
# Installs what building, running and testing need, only when it is missing.
# Quiet when everything is in place. Usage: scripts/setup.sh [run|test]
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-run}"

packages=(g++ cmake ninja-build pkg-config libcpp-httplib-dev libcurl4-openssl-dev
          nlohmann-json3-dev libsimdjson-dev libxxhash-dev libssl-dev zlib1g-dev libbrotli-dev ca-certificates
          libgtk-3-dev libayatana-appindicator3-dev libwebkit2gtk-4.1-dev libqrencode-dev libzip-dev
          dpkg-dev file)  # the Debian package: dpkg-shlibdeps names its dependencies, file finds the programs
if [ "$mode" = test ]; then
  packages+=(googletest libgtest-dev xvfb xauth chromium clang libclang-rt-14-dev lld
             x11-utils imagemagick curl iproute2 desktop-file-utils trayer xdotool firefox-esr)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Browser libraries served by the service, and esbuild, which builds the page scripts
# (pinned in package-lock.json).
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
  fi
fi
