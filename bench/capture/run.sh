#!/usr/bin/env bash
# Capture and PNG benchmark: prints one table of times, sizes and ratios, all
# measured in this run on this machine.
#   bench/capture/run.sh [BUILD_DIR]   (default build-test; builds bench_capture and brenvik-grab there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test}
cmake --build "$build" --target bench_capture brenvik-grab >/dev/null
bench=$(find "$build" -name bench_capture -type f -perm -u+x | head -1)
grab=$(find "$build" -name brenvik-grab -type f -perm -u+x | head -1)
[ -n "$bench" ] && [ -n "$grab" ] || { echo "bench_capture or brenvik-grab not built in $build"; exit 1; }
runs=${RUNS:-7}
W=3840 H=2160

work=$(mktemp -d)
xvfb=
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$root/bench/capture/make_picture.sh" "$work/picture.png"
/usr/bin/convert "$work/picture.png" -alpha on -depth 8 "rgba:$work/picture.rgba"

# A free display of our own, never a fixed number.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 ${W}x${H}x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
display -window root "$work/picture.png" || true

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Wall time of a whole command in ms, median of $runs.
time_cmd() {
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
  done | median
}

declare -A v
while read -r k val; do v[$k]=$val; done < <("$bench" encode "$work/picture.rgba" $W $H "$runs")
while read -r k val; do v[$k]=$val; done < <("$bench" grab "$runs")
v[convert_ms]=$(time_cmd /usr/bin/convert -size ${W}x${H} -depth 8 "rgba:$work/picture.rgba" "$work/im.png")
/usr/bin/convert -size ${W}x${H} -depth 8 "rgba:$work/picture.rgba" "$work/im.png"
v[convert_bytes]=$(stat -c %s "$work/im.png")
v[ours_proc_ms]=$(time_cmd "$grab" shot "$work/ours.png")
v[scrot_ms]=$(time_cmd scrot -o "$work/scrot.png")
v[maim_ms]=$(time_cmd maim "$work/maim.png")
v[ours_bytes]=$(stat -c %s "$work/ours.png")
v[scrot_bytes]=$(stat -c %s "$work/scrot.png")
v[maim_bytes]=$(stat -c %s "$work/maim.png")

r() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fastest=$(printf '%s\n' "${v[scrot_ms]}" "${v[maim_ms]}" | sort -n | head -1)
echo "capture benchmark, ${W}x${H}, medians of $runs runs, load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
printf '%-44s %10s %12s %s\n' "measure" "ms" "bytes" "ratio"
printf '%-44s %10s %12s %s\n' "grab, cold (first in process)" "${v[grab_cold_ms]}" "" ""
printf '%-44s %10s %12s %s\n' "grab, warm" "${v[grab_warm_ms]}" "" ""
printf '%-44s %10s %12s %s\n' "encode_png" "${v[encode_ms]}" "${v[encode_bytes]}" "1.00"
printf '%-44s %10s %12s %s\n' "encode_png, first call in process" "${v[encode_first_ms]}" "" ""
printf '%-44s %10s %12s %s\n' "libpng, level 1, adaptive filters" "${v[libpng1_ms]}" "${v[libpng1_bytes]}" \
  "time x$(r "${v[libpng1_ms]}" "${v[encode_ms]}") of ours, size ours/libpng $(r "${v[encode_bytes]}" "${v[libpng1_bytes]}")"
printf '%-44s %10s %12s %s\n' "  processor time, ours / libpng level 1" "${v[encode_cpu_ms]} / ${v[libpng1_cpu_ms]}" "" \
  "(all cores; ours spreads it over up to 8 threads)"
printf '%-44s %10s %12s %s\n' "ImageMagick convert (whole process)" "${v[convert_ms]}" "${v[convert_bytes]}" \
  "time x$(r "${v[convert_ms]}" "${v[encode_ms]}") of ours"
printf '%-44s %10s %12s %s\n' "brenvik-grab shot (grab+encode+write)" "${v[ours_proc_ms]}" "${v[ours_bytes]}" \
  "$(r "${v[ours_proc_ms]}" "$fastest") of the fastest other"
printf '%-44s %10s %12s\n' "scrot" "${v[scrot_ms]}" "${v[scrot_bytes]}"
printf '%-44s %10s %12s\n' "maim" "${v[maim_ms]}" "${v[maim_bytes]}"
