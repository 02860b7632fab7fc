#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh              default build (what CI runs)
#   scripts/test.sh --sanitize   also the AddressSanitizer/UBSan and ThreadSanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for a in "$@"; do
  case "$a" in
    --sanitize) sanitize=1 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
jobs=$(nproc)

run_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # GUI tests need an X display; Xvfb gives one to the whole run. Without
  # -noreset the server resets whenever its last client leaves, and a test
  # connecting in that moment finds no display.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 600
}

run_preset default
if [ "$sanitize" = 1 ]; then
  # Leaks that the desktop libraries keep for the process are not ours (the
  # file names only those libraries); test discovery runs under it too.
  # The leak checker's walk of dynamic thread-local blocks reads a stale entry
  # left by a driver loaded at run time and crashes its own tracer after the
  # tests have passed: it does not follow those blocks.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" run_preset asan
  # Reports from inside the system's OpenGL driver are not ours: see the file.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" run_preset tsan
fi
