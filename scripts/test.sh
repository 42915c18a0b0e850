#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build (all
# tests, widget tests offscreen, then the widget tests once more on an X
# server), an ASan+UBSan build of every test (the desk's and the simulator's
# widget tests offscreen and on an X server too), a ThreadSanitizer build of
# the threaded tests, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

echo "== normal build"
configure build/release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --no-tests=error -LE fuzz

echo "== widget tests on an X server (Xvfb)"
# Focus, key release and shortcut order are the X server's here. One test
# at a time: they share the server's keyboard focus.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/release --output-on-failure --no-tests=error -L qt
echo "pictures of the forms: build/release/screenshots/"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# With the programs: the desk's and the simulator's tests run here too.
configure build/asan -DKP_SANITIZE=address -DKP_BUILD_PROGRAMS=ON -DKP_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: widget tests on an X server (Xvfb)"
# The X libraries' reports, from one file: its leak lines for LeakSanitizer,
# the others for AddressSanitizer.
awk '/^leak:/' scripts/x11-sanitizers.supp >build/asan/x11-lsan.supp
awk '!/^#/ && !/^leak:/ && NF' scripts/x11-sanitizers.supp >build/asan/x11-asan.supp
ASAN_OPTIONS="$ASAN_OPTIONS:suppressions=$PWD/build/asan/x11-asan.supp" \
  LSAN_OPTIONS="suppressions=$PWD/build/asan/x11-lsan.supp" \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/asan --output-on-failure --no-tests=error -L qt

echo "== ThreadSanitizer (threaded tests)"
configure build/tsan -DKP_SANITIZE=thread -DKP_BUILD_PROGRAMS=OFF -DKP_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
# TSan needs a fixed address layout on kernels with high mmap randomisation.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -j "$jobs" --output-on-failure --no-tests=error -L threaded

echo "== fuzz targets (bounded time)"
configure build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKP_SANITIZE=address -DKP_BUILD_FUZZERS=ON \
  -DKP_BUILD_TESTS=OFF -DKP_BUILD_PROGRAMS=OFF -DKP_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure --no-tests=error -L fuzz
