#!/bin/sh
# Builds the fuzz configuration (every fuzz target with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer, and the rest of its programs) in
# build-fuzz, and runs each for FUZZ_SECONDS (30) on a copy of
# its seed corpus (fuzz/corpus/<name>), so the seeds stay as they are. A crash,
# a leak or a failed property check fails the script and leaves the input in
# build-fuzz/fuzz-findings/.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
cc=${FUZZ_CC:-clang}
cxx=${FUZZ_CXX:-clang++}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DJXD_BUILD_FUZZ=ON -DJXD_WITH_GUI=OFF -DJXD_BUILD_TESTS=OFF -DJXD_BUILD_BENCH=OFF >/dev/null
# The default target: every program of this configuration builds, not only
# the fuzz targets.
cmake --build build-fuzz -j"$(nproc)"

findings="$(pwd)/build-fuzz/fuzz-findings"
scratch="$(pwd)/build-fuzz/fuzz-scratch"
mkdir -p "$findings"
export LSAN_OPTIONS="suppressions=$(pwd)/fuzz/leak-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=""
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    program="build-fuzz/bin/fuzz_$name"
    if [ ! -x "$program" ]; then
        echo "fuzz-ci: no program $program for the corpus $corpus" >&2
        failed="$failed $name"
        continue
    fi
    rm -rf "${scratch:?}/$name"
    mkdir -p "$scratch/$name"
    cp "$corpus"* "$scratch/$name/"
    echo "fuzz-ci: fuzz_$name for $seconds s"
    # The files a target writes go to a folder of the run's own.
    mkdir -p "$scratch/$name.files"
    if ! (cd "$scratch" && JXD_FUZZ_SCRATCH="$scratch/$name.files" "../bin/fuzz_$name" "$scratch/$name" \
            -max_total_time="$seconds" -timeout=60 -artifact_prefix="$findings/$name-" -print_final_stats=1 \
            >"$name.log" 2>&1); then
        echo "fuzz-ci: fuzz_$name failed; the input is in $findings, its log in $scratch/$name.log" >&2
        tail -n 40 "$scratch/$name.log" >&2
        failed="$failed $name"
    else
        grep -h "stat::number_of_executed_units" "$scratch/$name.log" | sed "s/^/fuzz-ci: fuzz_$name /"
    fi
    rm -rf "${scratch:?}/$name.files"
done
if [ -n "$failed" ]; then
    echo "fuzz-ci: failed:$failed" >&2
    exit 1
fi
echo "fuzz-ci: every target ran $seconds s without a finding"
