#!/bin/sh
# Installs what the project needs, builds it and runs every test; builds the
# Debian package and checks it installed on this machine; then builds and tests
# the core once more without the windows, which must never need them.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then ./scripts/install-deps.sh; else sudo ./scripts/install-deps.sh; fi

# Everything below runs with a temporary folder of its own, which must be empty
# again at the end: a test that leaves a file or folder behind fails the run.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/jxdci-XXXXXX")
export TMPDIR="$run_tmp"
# The three builds below compile much of the same code with the same flags: a
# compiler cache serves the repeats (and the next run's unchanged files).
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER-ccache}"
export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER-ccache}"
# Tests and benchmarks on, whatever an earlier demo build left in the cache.
./scripts/build.sh -DJXD_BUILD_TESTS=ON -DJXD_BUILD_BENCH=ON
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900)

# The package: lintian, install, run, purge.
./scripts/check-package.sh

cmake -S . -B build-nogui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXD_WITH_GUI=OFF -DJXD_BUILD_BENCH=OFF >/dev/null
cmake --build build-nogui -j"$(nproc)"
(cd build-nogui && ctest --output-on-failure -j"$(nproc)" --timeout 900)

# The window tests that wait on the server, under the address and
# undefined-behaviour sanitizers; only what they need is built.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXD_SANITIZE=address,undefined \
    -DJXD_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target test_gui_server_wait
(cd build-asan && QT_QPA_PLATFORM=offscreen \
    LSAN_OPTIONS="suppressions=$(pwd)/../tests/gui/leak-suppressions.txt" \
    ctest --output-on-failure -R '^ServerWaitTest\.' --timeout 900)

./scripts/fuzz-ci.sh  # every fuzz target for 30 s under the sanitizers

if [ -n "$(ls -A "$run_tmp")" ]; then
    echo "test.sh: the run left these in its temporary folder $run_tmp:" >&2
    find "$run_tmp" -mindepth 1 -maxdepth 3 | head -n 50 >&2
    exit 1
fi
rmdir "$run_tmp"
