#!/usr/bin/env bash
# Draws a screen-like 3840x2160 picture (desktop gradient, windows with text,
# toolbars, shapes, a photo-like noisy area) into $1 as PNG.
set -euo pipefail
out=$1
IM=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
lorem="The quick brown fox jumps over the lazy dog. 0123456789 Screenshots, annotations, recordings."
text_block() {
  local lines=()
  for i in $(seq 1 "$1"); do lines+=("$i  $lorem"); done
  printf '%s\n' "${lines[@]}"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
text_block 40 >"$tmp/a.txt"
text_block 28 >"$tmp/b.txt"
"$IM" -seed 1 -size 3840x2160 gradient:'#203a5c-#7fb8c9' \
  \( -size 1800x1300 xc:'#fafafa' -fill '#e4e4e4' -draw 'rectangle 0,0 1800,56' \
     -fill '#d33' -draw 'circle 30,28 40,28' -fill '#fb3' -draw 'circle 62,28 72,28' -fill '#3b3' -draw 'circle 94,28 104,28' \
     -font "$font" -pointsize 26 -fill '#222' -annotate +40+110 "$(cat "$tmp/a.txt")" \) -geometry +160+140 -composite \
  \( -size 1500x1100 xc:'#1e1e1e' -fill '#333' -draw 'rectangle 0,0 1500,48' \
     -font "$font" -pointsize 22 -fill '#9cdcfe' -annotate +30+90 "$(cat "$tmp/b.txt")" \) -geometry +2140+260 -composite \
  \( -size 900x600 plasma:fractal -blur 0x1 \) -geometry +2400+1450 -composite \
  -fill '#ff6b6b' -stroke '#222' -strokewidth 6 -draw 'rectangle 300,1600 900,1950' \
  -fill none -stroke '#ffd166' -strokewidth 10 -draw 'ellipse 1500,1750 300,180 0,360' \
  -stroke '#06d6a0' -strokewidth 14 -draw 'line 1900,1500 2300,2000' \
  -fill '#2b2b2b' -stroke none -draw 'rectangle 0,2100 3840,2160' \
  -font "$font" -pointsize 30 -fill white -annotate +3600+2142 '12:34' \
  -depth 8 -alpha off "$out"
