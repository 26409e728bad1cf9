#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Skerrow need, and any named
# as arguments, when any of them is missing. Safe to run again: it does nothing when everything
# is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ qt6-base-dev
    # the format check of the test command
    clang-format
    # renders the icon's sizes from its SVG
    librsvg2-bin
    # a font for the window to measure its captions with
    fonts-dejavu-core
    # the sanitizer builds and the fuzz target
    clang libclang-rt-14-dev
    # the end-to-end tests in a real X server, with its clipboard and input
    # (openbox draws the title bar whose close box the tests click)
    xvfb xdotool xclip x11-utils openbox
    # ... and under a headless Wayland compositor: Weston, the Qt platform plugin, the clipboard
    # tools, and libweston's headers and pkg-config for the seat module that the tests load into
    # Weston (pkg-config also builds the library's example against an install of it)
    weston qt6-wayland wl-clipboard libweston-10-dev pkg-config
    # ... where both find the program's windows on the accessibility bus (for /usr/bin/python3)
    dbus-daemon at-spi2-core python3-pyatspi
    # xdg-open, which the window's "Open Results" goes through on a desktop without a portal
    xdg-utils
    # the install test: the package (dpkg-shlibdeps) and the checks of what is installed
    dpkg-dev file desktop-file-utils appstream man-db lintian
    # the Python module, built with pybind11 for /usr/bin/python3, and its tests
    pybind11-dev python3-dev python3-pytest
    # the Dask example and its test: a scheduler and workers, for /usr/bin/python3
    python3-distributed
    # a model that the whole-address rules are compared with on generated text (rg -o)
    ripgrep
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
