#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmark need; does nothing when all are there.
set -euo pipefail
# fonts-wine: Wine's own fonts, without which caption buttons draw as letters ("0 1 r").
# firebird3.0-*, postgresql: the database servers and clients of the reliability cases, which start their own.
# libssl-dev: the TLS link to the bridge on Linux; openssl: the certificates its tests make.
# xdotool: clicks the program's tray icon under Xvfb (scripts/run.sh --show).
# openssh-server: the ssh -L row of the WAN figure (bench/wan.sh), an sshd of its own on loopback.
packages=(cmake make g++ clang libclang-rt-14-dev googletest mingw-w64 wine wine32:i386 fonts-wine xvfb xauth imagemagick
          xdotool libssl-dev openssl socat haproxy rinetd firebird3.0-server firebird3.0-utils postgresql
          openssh-server)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi
# Another install running beside this one holds the package lock for a while: wait for it instead of failing.
apt=(apt-get -o DPkg::Lock::Timeout=900 -q)
$sudo "${apt[@]}" update
DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
# The packaged rinetd, haproxy, Firebird, PostgreSQL and sshd start system services; the benchmark and the tests run
# their own instances.
for s in rinetd haproxy firebird3.0 postgresql ssh; do $sudo systemctl disable --now "$s" >/dev/null 2>&1 || $sudo service "$s" stop >/dev/null 2>&1 || true; done
