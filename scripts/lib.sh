# Shared by scripts/run and scripts/test: Debian packages and the build.
# shellcheck shell=bash

TALVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building the program needs.
TALVO_BUILD_PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6sql6-sqlite libgl-dev
  zlib1g-dev libjpeg-dev libcurl4-openssl-dev libsqlite3-dev libpq-dev
  liblitehtml-dev libgumbo-dev
)
# Update signatures and the server's password hashes (libcrypto); openssl
# reads and checks the update keys by hand.
TALVO_BUILD_PACKAGES+=(libssl-dev openssl)
# Package archives: libdeflate inflates entries in one piece and computes
# their CRC-32.
TALVO_BUILD_PACKAGES+=(libdeflate-dev)
# The browser window: Qt WebEngine and its helper process QtWebEngineProcess.
TALVO_BUILD_PACKAGES+=(qt6-webengine-dev libqt6webenginecore6-bin)
# What scripts/package needs to make and check the Debian packages.
TALVO_PACKAGE_PACKAGES=(dpkg-dev binutils lintian)
# Spell checking in the chat inputs: Hunspell and the dictionaries of the
# program's two languages (more are found wherever the system has them).
TALVO_BUILD_PACKAGES+=(libhunspell-dev libhunspell-1.7-0 hunspell-en-us hunspell-de-de)
# What scripts/run needs beyond that: the IRC server of the demo. Desktop
# notifications go over the session bus (without one nothing is shown). The
# program's run-time libraries come with their -dev packages; libdeflate's is
# named as well, for a machine that only runs a build.
TALVO_RUN_PACKAGES=(ngircd dbus-daemon libdeflate0)
# What the test suite needs beyond that: GoogleTest, Google Benchmark, and the
# real peers the tests start on loopback (IRC, SOCKS, FTP servers, a display,
# PostgreSQL for the account server's shared store).
TALVO_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ngircd openssl inspircd anope dante-server python3-pyftpdlib python3-irc xvfb xauth xdotool x11-utils imagemagick
  postgresql libpq-dev
)
# The package test makes and checks the Debian packages.
TALVO_TEST_PACKAGES+=("${TALVO_PACKAGE_PACKAGES[@]}")
# The notification tests run a session bus of their own.
TALVO_TEST_PACKAGES+=(dbus-daemon)

# Installs the missing packages; silent when everything is there.
talvo_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Package installs must not start services (ngircd, danted, postgresql):
  # tests start their own servers on free loopback ports.
  local policy=/usr/sbin/policy-rc.d created_policy=0
  if [ ! -e "$policy" ] && [ "$(id -u)" -eq 0 ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && created_policy=1
  fi
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  [ $created_policy -eq 1 ] && rm -f "$policy"
  return 0
}

# talvo_build <build dir> [cmake options...]
talvo_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$TALVO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir"
}
