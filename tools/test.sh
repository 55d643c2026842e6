#!/usr/bin/env bash
# Installs what is missing, checks the sources' format (first: a slip fails in seconds), builds
# Typhalor and runs every test: the normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build with mingw-w64 (tools/windows-test.sh: Qt and
# the text renderer's libraries built for it once, its tests, the window and the installer
# under Wine), and a short run of each fuzz
# target. Set TYPHALOR_FUZZ_SECONDS to fuzz longer (default 30 per target); the runs use the
# fixed seed TYPHALOR_FUZZ_SEED (default 1) so that a run can be repeated, 0 for a fresh seed
# each. Prints the time of each stage with the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/stages.sh
source tools/stages.sh
stage "install what is missing"
bash tools/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage "format check"
bash tools/format.sh --check

stage "build and test"
bash tools/configure.sh
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --timeout 600 --output-on-failure | tee build/ctest.log

stage "the Debian package: build, install with apt, run the installed programs"
bash tools/package-test.sh build ../shared/fixtures/psd

stage "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTYPHALOR_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# The cross-checks with the Python readers (psd-tools, fontTools) ran in the normal build and
# would compare the same output again: they are skipped here (the C++ side of those tests runs).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TYPHALOR_SKIP_CROSS_CHECKS=1 ctest --test-dir build-asan -j "$jobs" --timeout 1200 --output-on-failure | tee build-asan/ctest.log

stage "the Windows build (mingw-w64, Qt and the renderer's libraries from Debian's source): tests, the window and the installer under Wine"
bash tools/windows-test.sh build-mingw

stage "fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYPHALOR_FUZZ=ON
cmake --build build-fuzz -j "$jobs"
seconds=${TYPHALOR_FUZZ_SECONDS:-30}
seed=${TYPHALOR_FUZZ_SEED:-1}
mkdir -p build-fuzz/findings
fuzzed=0
while read -r target seeds; do
    [[ -z "$target" ]] && continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    existing=()
    for s in $seeds; do [[ -e "$s" ]] && existing+=("$s"); done
    # The text parsers and the text renderer must stay within a few hundred MB whatever their
    # input: a larger peak or a single larger allocation is a finding.
    case "$name" in
        psd_descriptor_fuzzer | psd_engine_data_fuzzer | text_render_fuzzer)
            memory=(-rss_limit_mb=512 -malloc_limit_mb=256) ;;
        *) memory=(-rss_limit_mb=2048) ;;
    esac
    echo "-- $name for ${seconds}s, seed $seed (seeds: ${existing[*]:-none})"
    # A failing input lands in build-fuzz/findings; fuzz/README.md says how it becomes a test.
    "$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 "${memory[@]}" \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name-" \
        "$corpus" "${existing[@]}" 2>&1 | tail -n 12
    rm -rf "$corpus"
    fuzzed=$((fuzzed + 1))
done < build-fuzz/fuzzers.txt
echo "fuzz targets run: $fuzzed"

stage ""
echo "== summary"
stage_times
echo "normal build:    $(grep -E 'tests passed' build/ctest.log)"
echo "sanitizer build: $(grep -E 'tests passed' build-asan/ctest.log)"
echo "Windows build under Wine: $(grep -E 'tests passed' build-mingw/ctest.log)"
echo "fuzz targets run without a crash: $fuzzed"
# One closing line over the three ctest runs: passed, failed, skipped.
total=0 failed=0 skipped=0
for log in build/ctest.log build-asan/ctest.log build-mingw/ctest.log; do
    line=$(grep -E 'tests failed out of' "$log")
    total=$((total + $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")))
    skipped=$((skipped + $(grep -c '(Skipped)' "$log" || true)))
done
echo "tests: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
