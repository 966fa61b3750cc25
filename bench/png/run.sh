#!/usr/bin/env bash
# Decoding the largest PNG the decoder takes (2^28 pixels, a 1 GiB buffer), plain and
# interlaced, and a 4K screen: the peak resident memory decoding adds beside the
# buffer it answers (the goal: at most 1.2 times that buffer). Pillow decoding the
# same files into RGBA is the peer.
#   bench/png/run.sh [BUILD_DIR]   (default build-test)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test}
cmake --build "$build" --target bench_decode_peak >/dev/null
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
  # shellcheck disable=SC2086
  "$bench" $c --keep "$work/p.png" || status=$?
  peer "$work/p.png"
done
exit $status
