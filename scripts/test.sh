#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh              default build (what CI runs)
#   scripts/test.sh --sanitize   also the AddressSanitizer/UBSan and ThreadSanitizer builds
# Every preset runs even when one before it failed (a build that fails counts
# as a failed preset), each one's result is printed at the end, and the exit
# status is non-zero when any failed.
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

summaries=()
failed=0

# Builds and tests one preset; its summary line goes to `summaries`. Never
# ends the script: the presets after it still run.
run_preset() {
  local preset=$1 start=$SECONDS log="build/$1/ctest.log" status=0 summary
  echo "== preset $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    summary="$preset: BUILD FAILED, no test ran"
  else
    # GUI tests need an X display; Xvfb gives one to the whole run. Without
    # -noreset the server resets whenever its last client leaves, and a test
    # connecting in that moment finds no display.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 600 2>&1 | tee "$log" ||
      status=$?
    # ctest's own count: "100% tests passed, 0 tests failed out of 1734"
    local count
    count=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    local total=${count##* } bad
    bad=$(sed -E -n 's/^[0-9]+% tests passed, ([0-9]+) tests? failed.*/\1/p' <<<"$count")
    if [ -z "$count" ]; then
      summary="$preset: FAILED, ctest ended without its count (exit status $status)"
    elif [ "$bad" = 0 ] && [ "$status" = 0 ]; then
      summary="$preset: $total/$total tests passed"
    elif [ "$bad" = 0 ]; then
      summary="$preset: FAILED, $total/$total tests passed but ctest exited with status $status"
    else
      summary="$preset: $((total - bad))/$total tests passed, $bad failed:"
      # the names only, from ctest's list "  12 - name (Failed)"
      local names
      names=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
        sed -E -n 's/^[[:space:]]*[0-9]+ - (.*)$/    \1/p' | tr -d '\r')
      summary+=$'\n'"$names"
    fi
  fi
  case "$summary" in
    *" tests passed") ;;
    *) failed=1 ;;
  esac
  local minutes=$(((SECONDS - start + 30) / 60))
  summaries+=("${summary/#$preset:/$preset ($minutes min):}")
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
  # Reports whose racing accesses lie in the system's libraries are not ours: see the file.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" run_preset tsan
fi

echo
echo "== summary"
for s in "${summaries[@]}"; do echo "$s"; done
if [ "$failed" != 0 ]; then
  echo "FAILED: at least one preset did not pass"
  exit 1
fi
echo "every preset passed"
