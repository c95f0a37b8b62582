#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the demo need. Safe to run again: apt-get runs only when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git python3 python3-pil openssl ccache clang clang-format
    juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libpng-dev libjpeg-dev libgif-dev
    libcurl4-openssl-dev libnghttp2-dev zlib1g-dev libwebp-dev librsvg2-dev libcairo2-dev librsvg2-bin libzip-dev libespeak-ng-dev libexpat1-dev libseccomp-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libisal-dev libbrotli-dev
    nghttp2-server curl
    fonts-inter xvfb xauth
    libnotify-bin util-linux procps iproute2 time
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
