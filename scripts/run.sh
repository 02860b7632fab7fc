#!/usr/bin/env bash
# Installs what is missing, builds the toolkit (the program, its libraries,
# the card probe and the samples; scripts/test.sh builds the rest) and starts
# it with a sample kernel on a sample image. Without a display it runs the
# toolkit under Xvfb in its debug mode, saves a screenshot of the whole
# window and prints where it is.
#   VNT_RUN_SKIP_BUILD=1  skip installing and building (the build exists)
#   VNT_BUILD_DIR=...     the build folder (default build/default)
#   VNT_SCREENSHOT=...    take the headless screenshot into this file, also
#                         when a display is there
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VNT_BUILD_DIR:-$root/build/default}
if [ -z "${VNT_RUN_SKIP_BUILD:-}" ]; then
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target vantor_toolkit cardprobe
fi
exe="$build/bin/vantor_toolkit"
kernel="$build/bin/vantor files/HorizontalBlur.vnk"
image="$build/bin/sample images/bars.png"
for f in "$exe" "$kernel" "$image"; do
  if [ ! -e "$f" ]; then
    echo "missing: $f (build first: scripts/run.sh without VNT_RUN_SKIP_BUILD)" >&2
    exit 1
  fi
done

if [ -n "${DISPLAY:-}" ] && [ -z "${VNT_SCREENSHOT:-}" ]; then
  exec "$exe" -i "$image" "$kernel"
fi

shot=${VNT_SCREENSHOT:-$build/artefacts/vantor_toolkit/run-screenshot.png}
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
# software OpenGL: Xvfb has no graphics card, so the toolkit runs the kernel
# on the CPU and says so in its status line; it closes itself one second
# after start-up (debug mode) and takes the screenshot first
status=0
VNT_SCREENSHOT="$shot" LIBGL_ALWAYS_SOFTWARE=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" -d -i "$image" "$kernel" || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$shot" ]; then
  echo "the toolkit did not run to its end under Xvfb (exit code $status)" >&2
  exit 1
fi
echo "No display here: the toolkit ran under Xvfb and rendered $(basename "$kernel") on $(basename "$image")."
echo "Screenshot of its window: $shot"
echo "On a desktop (with a display) run scripts/run.sh again to open the window, or start it yourself:"
echo "  \"$exe\" -i \"$image\" \"$kernel\""
