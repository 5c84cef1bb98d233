#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of label tsan
# under ThreadSanitizer: the input tests, those of patchloft-cli receive (which hands the input
# thread's data to its own, and takes Ctrl-C on a thread of its own), the controller dialogue
# (the same, with the simulated controller's threads) and the tests of a port closed on one
# thread while another uses it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# PipeWire does not wait for a client that misses its cycle (jackd -S does): on a machine busy
# with a whole parallel test run (the kernel tests' emulators among it) its servers drop what a
# starved client writes. Its tests run after the others, fewer at a time (and not under the
# sanitizers, which slow every client down: see tests/system/CMakeLists.txt).
pwjobs=$(( jobs < 4 ? jobs : 4 ))

# A stage whose tests fail does not stop the others: every build and every test runs, and the
# script ends with the list of stages that failed (a build that fails ends it at once).
failed=()
stage() {
  local name=$1
  shift
  "$@" || failed+=("$name")
}

scripts/build.sh build
stage "normal build" ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900 -LE pipewire
stage "normal build, PipeWire" ctest --test-dir build --output-on-failure -j"$pwjobs" --timeout 900 -L pipewire
stage "package check" scripts/package-check.sh build   # the .deb installed for real with apt-get, run, purged

scripts/build.sh build-asan -DPATCHLOFT_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
stage "AddressSanitizer" env ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 -LE kernel

scripts/build.sh build-tsan -DPATCHLOFT_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DPATCHLOFT_GUI=OFF
stage "ThreadSanitizer" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -L tsan

if [ "${#failed[@]}" -ne 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every stage passed"
