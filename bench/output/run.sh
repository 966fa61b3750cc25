#!/usr/bin/env bash
# Output benchmark: finish_region's hold of the UI thread, the full-screen save
# against scrot and maim, and overlay_pixels into the page, all in one run.
#   bench/output/run.sh [BUILD_DIR]   (default build-test; builds brenvik and bench_finish_region there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test}
cmake --build "$build" --target brenvik bench_finish_region >/dev/null
bench=$(find "$build" -name bench_finish_region -type f -perm -u+x | head -1)
[ -n "$bench" ] && [ -x "$build/brenvik" ] || { echo "brenvik or bench_finish_region not built in $build"; exit 1; }
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/bench/capture/make_picture.sh" "$work/picture.png"
/usr/bin/convert "$work/picture.png" -alpha on -depth 8 "rgba:$work/picture.rgba"
"$bench" "$work/picture.rgba" 3840 2160 "$runs"
BRENVIK_BIN="$build/brenvik" BRENVIK_BUILD="$build" /usr/bin/python3 "$root/bench/output/bench_output.py" "$work/picture.png" "$runs"
