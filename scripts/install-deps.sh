#!/bin/sh
# Installs every Debian package the project needs to build, test and run its demo.
# Run as root on Debian 12 (bookworm).
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run me as root (apt-get needs it)" >&2
    exit 1
fi
PACKAGES="build-essential cmake ninja-build pkg-config ccache \
 qt6-base-dev qt6-base-dev-tools libgl-dev \
 libcurl4-openssl-dev libssl-dev openssl ca-certificates \
 libpacparser-dev libcpp-httplib-dev libsqlite3-dev \
 libgtest-dev libbenchmark-dev age gnupg \
 tinyproxy xvfb xauth xdg-utils parallel libsystemd-dev systemd \
 chromium curl dbus-daemon \
 dbus-session-bus-common at-spi2-core python3-pyatspi \
 desktop-file-utils appstream shared-mime-info lintian devscripts \
 clang libclang-rt-14-dev"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing
fi
# tinyproxy is started by the tests themselves with their own configuration;
# the packaged service is not needed.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now tinyproxy >/dev/null 2>&1 || true; fi
service tinyproxy stop >/dev/null 2>&1 || true
