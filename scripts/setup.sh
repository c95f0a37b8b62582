#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the demo need. Safe to run again: apt-get runs only when something is missing
# or one of the libraries that read outside input has a security update.
set -euo pipefail

packages=(
    build-essential cmake ninja-build lld pkg-config git python3 python3-pil openssl ccache clang clang-format
    juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libpng-dev libjpeg-dev libgif-dev
    libcurl4-openssl-dev libnghttp2-dev zlib1g-dev libwebp-dev librsvg2-dev libcairo2-dev librsvg2-bin libzip-dev libespeak-ng-dev libexpat1-dev libseccomp-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libisal-dev libbrotli-dev
    nghttp2-server curl
    fonts-inter xvfb xauth
    libnotify-bin util-linux procps iproute2 time
)

# The libraries that read what comes from outside (replies, pictures, SVG,
# fonts, and those libcurl unpacks replies with) are kept at Debian's security updates: a machine set up from an old
# image would otherwise run versions with known faults (expat before
# 2.5.0-1+deb12u2 overflows its stack on long entity chains).
reading_outside=(
    libexpat1 libexpat1-dev libcurl4 libcurl4-openssl-dev libnghttp2-14 libnghttp2-dev
    libbrotli1 libbrotli-dev libzstd1 libzstd-dev
    zlib1g zlib1g-dev libpng16-16 libpng-dev libjpeg62-turbo libjpeg62-turbo-dev
    libgif7 libgif-dev libwebp7 libwebpdemux2 libwebpmux3 libwebp-dev
    librsvg2-2 librsvg2-dev librsvg2-bin libxml2 libxml2-dev libcairo2 libcairo2-dev
    libfreetype6 libfreetype-dev libfontconfig1 libfontconfig1-dev
    libpango-1.0-0 libpangocairo-1.0-0 libpangoft2-1.0-0
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

# The package lists are read again when they are older than a day, so that
# a security update published since is seen.
lists_fresh() {
    [ -n "$(find /var/lib/apt/lists -maxdepth 1 -name '*_InRelease' -mmin -1440 -print -quit 2>/dev/null)" ]
}
if [ ${#missing[@]} -gt 0 ] || ! lists_fresh; then
    $sudo_cmd apt-get update -qq
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

outdated=()
for p in "${reading_outside[@]}"; do
    installed="$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null | sed -n 's/^install ok installed //p' || true)"
    [ -n "$installed" ] || continue
    candidate="$(apt-cache policy "$p" | sed -n 's/^ *Candidate: //p' || true)"
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && dpkg --compare-versions "$candidate" gt "$installed"; then
        outdated+=("$p")
    fi
done

if [ ${#outdated[@]} -gt 0 ]; then
    echo "Security updates: ${outdated[*]}"
    $sudo_cmd apt-get install -y -qq --only-upgrade --no-install-recommends "${outdated[@]}"
fi
