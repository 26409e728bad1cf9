#!/usr/bin/env bash
# Builds Skerrow for release (optimized and hardened, without the tests) into build/release (or
# $SKERROW_RELEASE_BUILD_DIR) and makes its packages in build/packages (or $SKERROW_PACKAGE_DIR):
# four Debian packages, skerrow_VERSION_ARCH.deb (the window and skerrow-scan),
# libskerrow1_VERSION_ARCH.deb (the shared library) and libskerrow-dev_VERSION_ARCH.deb (what
# programs are built against it with), python3-skerrow_VERSION_ARCH.deb (the Python module, on
# the shared library), and the portable archive of the window and the scanner,
# skerrow-VERSION-Linux-ARCH.tar.gz. Arguments go to the configure step, for example
# -DSKERROW_MAINTAINER="Name <address>" for the packages' Maintainer field.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release_build="${SKERROW_RELEASE_BUILD_DIR:-$root/build/release}"
packages="${SKERROW_PACKAGE_DIR:-$root/build/packages}"

SKERROW_BUILD_DIR="$release_build" "$root/scripts/build.sh" -DBUILD_TESTING=OFF "$@"

# Only this run's packages are left, whatever an earlier version left there.
mkdir -p "$packages"
debs=(skerrow libskerrow1 libskerrow-dev python3-skerrow)
for name in "${debs[@]}"; do
    rm -f "$packages/${name}"_*.deb
done
rm -f "$packages"/skerrow-*.tar.gz
cpack --config "$release_build/CPackConfig.cmake" -B "$packages" >"$release_build/cpack.log" 2>&1 \
    || { cat "$release_build/cpack.log" >&2; exit 1; }
rm -rf "$packages/_CPack_Packages"

echo "Packages in ${packages#"$PWD"/}:"
for name in "${debs[@]}"; do
    echo "  $(basename "$packages/${name}"_*.deb)"
done
echo "  $(basename "$packages"/skerrow-*.tar.gz)"
echo "Install the program with: sudo apt install $packages/$(basename "$packages"/skerrow_*.deb)"
echo "and the library, to build programs against it, with:"
echo "  sudo apt install" "$packages"/libskerrow1_*.deb "$packages"/libskerrow-dev_*.deb
echo "and the Python module with:"
echo "  sudo apt install" "$packages"/libskerrow1_*.deb "$packages"/python3-skerrow_*.deb
