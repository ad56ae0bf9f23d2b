#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the client need.
# Only missing packages are installed; run as root or with sudo available.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git clang-format
    qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev libxkbcommon-dev qt6-translations-l10n
    qt6-multimedia-dev dbus-daemon
    libcpp-httplib-dev libssl-dev openssl zlib1g-dev
    libbenchmark-dev nlohmann-json3-dev rapidjson-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth fonts-noto-cjk
    tinyproxy util-linux
    dpkg-dev desktop-file-utils binutils python3
    libxcb1-dev
    apprise python3-aiosmtpd
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all packages present"
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
