#!/usr/bin/env bash
# Builds the release of zorvelin for /usr with Debian's build flags (in
# build-package/) and makes the Debian package of it with CPack:
# build-package/zorvelin_VERSION_ARCH.deb, whose path is the last line
# printed. Needs dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) beside what
# scripts/setup.sh installs. Install the package with
#   apt install ./build-package/zorvelin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZORVELIN_PACKAGE_BUILD:-build-package}

# Hardened (bindnow included) and optimised as Debian's own packages are built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DZORVELIN_TESTS=OFF -DZORVELIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "${ZORVELIN_BUILD_JOBS:-6}"
rm -f "$build"/zorvelin_*.deb
cd "$build"
if ! made=$(cpack -G DEB 2>&1); then
  echo "$made" >&2
  exit 1
fi
ls "$PWD"/zorvelin_*.deb
