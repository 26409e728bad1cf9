#!/usr/bin/env bash
# Builds Skerrow for release (optimized and hardened, without the tests) into build/release (or
# $SKERROW_RELEASE_BUILD_DIR) and makes its packages in build/packages (or $SKERROW_PACKAGE_DIR):
# the Debian packages, skerrow_VERSION_ARCH.deb and the Python module's
# python3-skerrow_VERSION_ARCH.deb, and the portable archive, skerrow-VERSION-Linux-ARCH.tar.gz.
# Arguments go to the configure step, for example -DSKERROW_MAINTAINER="Name <address>" for the
# packages' Maintainer field.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release_build="${SKERROW_RELEASE_BUILD_DIR:-$root/build/release}"
packages="${SKERROW_PACKAGE_DIR:-$root/build/packages}"

SKERROW_BUILD_DIR="$release_build" "$root/scripts/build.sh" -DBUILD_TESTING=OFF "$@"

# Only this run's packages are left, whatever an earlier version left there.
mkdir -p "$packages"
rm -f "$packages"/*skerrow*_*.deb "$packages"/skerrow-*.tar.gz
cpack --config "$release_build/CPackConfig.cmake" -B "$packages" >"$release_build/cpack.log" 2>&1 \
    || { cat "$release_build/cpack.log" >&2; exit 1; }
rm -rf "$packages/_CPack_Packages"

echo "Packages in ${packages#"$PWD"/}:"
for package in "$packages"/*skerrow*_*.deb "$packages"/skerrow-*.tar.gz; do
    echo "  $(basename "$package")"
done
echo "Install the Debian package with: sudo apt install $packages/$(basename "$packages"/skerrow_*.deb)"
