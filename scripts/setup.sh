#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

native_packages=(
    build-essential cmake pkg-config git
    clang llvm libclang-rt-14-dev
    libtinyxml-dev libtinyxml2-dev libexpat1-dev
    libavahi-compat-libdnssd-dev libboost-dev libboost-filesystem-dev
    libssl-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    iproute2 iputils-ping procps psmisc binutils python3
    apache2 apache2-utils
    avahi-daemon avahi-utils dbus
)

# The plug-in's real target is 32-bit ARM; the suite is cross-built and run under qemu-user.
armhf_packages=(
    crossbuild-essential-armhf qemu-user
    libtinyxml-dev:armhf libtinyxml2-dev:armhf libexpat1-dev:armhf
    libavahi-compat-libdnssd-dev:armhf libboost-dev:armhf libboost-filesystem-dev:armhf
    libssl-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf
)

missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
fi

todo=$(missing "${native_packages[@]}" "${armhf_packages[@]}")
if [ -n "$todo" ]; then
    apt-get update
    # The HTTP client's test starts its own Apache, the DNS-SD tests their own avahi-daemon,
    # inside test namespaces; the packaged services must never start in the machine's own.
    policy=/usr/sbin/policy-rc.d
    made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        made_policy=1
    fi
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $todo
    if [ "$made_policy" = 1 ]; then
        rm -f "$policy"
    fi
fi
if command -v systemctl >/dev/null 2>&1; then
    systemctl disable --now apache2 >/dev/null 2>&1 || true
    systemctl disable --now avahi-daemon.socket avahi-daemon.service >/dev/null 2>&1 || true
fi
