#!/usr/bin/env bash
# Decoding the largest PNG the decoder takes (2^28 pixels, a 1 GiB buffer), plain and
# interlaced, and a 4K screen: the peak resident memory decoding adds beside the
# buffer it answers (the goal: at most 1.2 times that buffer). Pillow decoding the
# same files into RGBA is the peer. Then the running program with the largest one:
# copy_png and edit_png through the test build's control socket, the main process's
# peak and settled resident memory (app_memory.py; a GTK copy is the peer).
#   bench/png/run.sh [BUILD_DIR]   (default build-test, a test build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test}
cmake --build "$build" --target bench_decode_peak brenvik >/dev/null
bench=$build/bench/png/bench_decode_peak
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peer() {
  /usr/bin/python3 - "$1" <<'PY'
import resource, sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.monotonic()
im = Image.open(sys.argv[1])
im.load()
if im.mode != "RGBA":
    im = im.convert("RGBA")
ms = (time.monotonic() - t) * 1000
added = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
buf = im.width * im.height * 4 / 2**20
print(f"  peer (Pillow): peak added {added:.1f} MiB ({added / buf:.3f} x the buffer), {ms:.0f} ms")
PY
}
status=0
for c in "16384 16384" "16384 16384 interlaced" "16000 16000" "3840 2160"; do
  keep=$work/p.png
  [ "$c" = "16384 16384" ] && keep=$work/largest.png
  # shellcheck disable=SC2086
  "$bench" $c --keep "$keep" || status=$?
  peer "$keep"
done
echo "the running program:"
BRENVIK_BIN="$build/brenvik" BRENVIK_BUILD="$build" /usr/bin/python3 "$root/bench/png/app_memory.py" "$work/largest.png" ||
  status=$?
exit $status
