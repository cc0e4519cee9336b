#!/bin/sh
# Installs what the project needs, builds it and runs every test; then builds
# and tests the core once more without the windows, which must never need them.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then ./scripts/install-deps.sh; else sudo ./scripts/install-deps.sh; fi
./scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900)

cmake -S . -B build-nogui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXD_WITH_GUI=OFF -DJXD_BUILD_BENCH=OFF >/dev/null
cmake --build build-nogui -j"$(nproc)"
(cd build-nogui && ctest --output-on-failure -j"$(nproc)" --timeout 900)
