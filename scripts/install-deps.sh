#!/usr/bin/env bash
# Installs everything Wendrift builds, tests and runs with: Debian packages through apt and the
# pinned npm packages through `npm ci`. Safe to run again; it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev libqt6dbus6 libqt6opengl6-dev qt6-qpa-plugins
  qtkeychain-qt6-dev libgl-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libpq-dev libssl-dev postgresql-15 postgresql-client-15
  gnome-keyring libsecret-1-0 dbus-daemon dbus-session-bus-common
  libicu-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libxlsxwriter-dev
  nlohmann-json3-dev libtsl-ordered-map-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang lld mold libclang-rt-14-dev llvm
  openssl ca-certificates unzip
  locales
  pgformatter
  fonts-dejavu-core fonts-noto-core
  fonts-jetbrains-mono qt6-svg-dev libxcb1-dev libfontconfig-dev
  xauth xvfb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine image brings its own Node.js and npm; take Debian's only where there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, for the tests that check number parsing ignores the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating de_DE.UTF-8"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# npm ci wipes node_modules, so only run it when the lock file changed since the last install.
stamp=node_modules/.wendrift-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "install-deps: npm ci"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
