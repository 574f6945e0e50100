#!/usr/bin/env bash
# Installs the Debian packages Sift-Gate needs to build, run and test. Idempotent and non-interactive:
# packages already present are left alone, and the package lists are refreshed only when an install needs it.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev libqt6sql6-sqlite qt6-qpa-plugins qt6-svg-dev
    libgif-dev
    fonts-liberation fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev ccache
    desktop-file-utils xvfb xauth
    dpkg-dev file lintian appstream man-db
    dovecot-core dovecot-pop3d dovecot-imapd python3-aiosmtpd openssl
    spamassassin
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    "${as_root[@]}" apt-get update -q
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The test mail server must not keep running as a system service: the tests start private instances.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet dovecot 2>/dev/null; then
    "${as_root[@]}" systemctl stop dovecot || true
fi
