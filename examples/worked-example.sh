#!/usr/bin/env bash
# A worked example of the suite: it makes a small data set, runs it through
# the chain a tomography user runs, and checks every result against what awk
# computes from the data the script made.
#
#   examples/worked-example.sh [BINDIR]
#
# BINDIR (or $BIN) holds the programs; the default is build/bin of this
# checkout. Every step prints one line: "ok" or "FAIL", what the program gave
# and what was expected. The exit status is 1 when any step disagrees.
#
# The data: detector frames of 32 x 24 pixels. A dark frame (no beam), a flat
# frame (beam, no sample) and two sample frames: the sample is a soft oval
# blob, and between the two frames it moved by (DX, DY) pixels.
set -euo pipefail

BIN=${1:-${BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}}
dir=$(cd "$BIN" 2>/dev/null && pwd) || { echo "$BIN : no such directory" >&2; exit 1; }
BIN=$dir
for p in vornack lornet velkor mirvane istrel pelsk yoltam brandoc ulmarde jalbort tembrik harvix; do
  [ -x "$BIN/$p" ] || { echo "$BIN/$p : no such program (build the suite first, or give its bin directory)" >&2; exit 1; }
done
# The programs named below are those of BIN, whatever else is on the PATH.
PATH=$BIN:$PATH
export LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A program that fails ends the run here, after its own message.
trap 'echo "FAIL  line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$work"

W=32 H=24      # frame size
DX=3 DY=-2     # how far the sample moved between the two frames
failures=0

# report STEP OK GOT EXPECTED: one line per step; OK is 1 when they agree.
report() {
  if [ "$2" = 1 ]; then
    printf 'ok    %-8s %s | expected %s\n' "$1" "$3" "$4"
  else
    printf 'FAIL  %-8s %s | expected %s\n' "$1" "$3" "$4"
    failures=$((failures + 1))
  fi
}

# near A B TOL: prints 1 when |A - B| <= TOL, else 0. near_rel A B TOL: the
# same with TOL times max(1, |B|), for numbers printed to six digits.
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; print (d <= t && -d <= t) ? 1 : 0 }'; }
near_rel() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (b > 1) t *= b; if (b < -1) t *= -b
  print (d <= t && -d <= t) ? 1 : 0 }'; }
# same_range GOT EXPECTED: two min/max texts that agree to 2e-6.
same_range() { local a b c d; read -r a b <<<"$1"; read -r c d <<<"$2"; [ "$(near "$a" "$c" 2e-6)$(near "$b" "$d" 2e-6)" = 11 ]; }

# The suite writes every TIFF little-endian with its 32-bit float samples in
# one strip at byte 8, row 0 first, so od can show them. tiff_values prints
# "width height" and then one sample a line.
tiff_values() {
  local ifd w h
  ifd=$(od -A n -t u4 -j 4 -N 4 "$1")
  w=$(od -A n -t u4 -j $((ifd + 10)) -N 4 "$1")   # first entry: ImageWidth
  h=$(od -A n -t u4 -j $((ifd + 22)) -N 4 "$1")   # second entry: ImageLength
  echo $w $h
  od -A n -v -t f4 -j 8 -N $((w * h * 4)) "$1" | tr -s ' ' '\n' | grep -v '^$'
}

# compare TIFF EXPECTED TOL: the image against a text file of the same form
# as tiff_values prints ("skip" where a value may go either way). Prints 1
# and a summary when every value is within TOL times (1 + |expected|).
compare() {
  tiff_values "$1" | awk -v tol="$3" '
    NR == FNR { e[FNR] = $0; n = FNR; next }
    FNR == 1 { split(e[1], sz, " "); if ($0 != e[1]) { bad = "size " $0 " instead of " e[1] }; next }
    !bad && e[FNR] != "skip" {
      d = $1 - e[FNR]; if (d < 0) d = -d
      a = e[FNR] < 0 ? -e[FNR] : e[FNR]
      if (d > tol * (1 + a)) bad = sprintf("pixel (%d, %d) is %s, not %s", (FNR - 2) % sz[1], int((FNR - 2) / sz[1]), $1, e[FNR])
      if (d > worst) worst = d
      ++checked
    }
    END {
      if (FNR != n && !bad) bad = sprintf("%d values instead of %d", FNR - 1, n - 1)
      split(e[1], sz, " ")
      if (bad) print 0, bad
      else printf "1 %dx%d, %d values, off by at most %.0e\n", sz[1], sz[2], checked, worst
    }' "$2" -
}

# What each image should hold is kept in text files: "W H", then the values
# row by row, one a line. image_awk loads one into an array (x, y from 0).
image_awk='function load(f, a,   line, n, k) { getline line < f; split(line, n, " ")
  a["w"] = n[1]; a["h"] = n[2]; k = 0; while ((getline line < f) > 0) a[k++] = line + 0; close(f) }
function px(a, x, y) { return a[y * a["w"] + x] }'

# ---------------------------------------------------------------------------
# The data: per pixel the dark value d, the flat value i and the two sample
# values t1 and t2, 16-bit integers as a detector gives them. In frame 1 the
# blob is centred at (14, 12) (pixel x spans x to x + 1) with the attenuation
# 1.2; it falls off with the spreads 3.2 and 1.9 pixels along axes turned 30
# degrees from the rows (down to the right).
awk -v W=$W -v H=$H -v DX=$DX -v DY=$DY '
  function blob(x, y, cx, cy,   u, v) {
    x += 0.5 - cx; y += 0.5 - cy   # pixel centre, from the blob centre
    u = x * c + y * s; v = -x * s + y * c
    return 1.2 * exp(-0.5 * (u * u / (3.2 * 3.2) + v * v / (1.9 * 1.9)))
  }
  BEGIN {
    c = cos(atan2(1, 1) * 4 / 6); s = sin(atan2(1, 1) * 4 / 6)
    for (y = 0; y < H; y++) for (x = 0; x < W; x++) {
      d = 100 + (3 * x + 5 * y) % 11          # fixed-pattern offset
      i = d + 3000 + 30 * x - 20 * y           # uneven beam
      t1 = d + int((i - d) * exp(-blob(x, y, 14, 12)) + 0.5)
      t2 = d + int((i - d) * exp(-blob(x, y, 14 + DX, 12 + DY)) + 0.5)
      print d, i, t1, t2
    }
  }' >pixels.txt

# IMG files, byte by byte: "IM", comment length 0, width, height, 4 unused
# bytes, type 2 (16-bit), 50 reserved bytes, then the pixels, all numbers
# 16-bit with the low byte first.
make_img() {
  printf "$(awk -v col="$1" -v W=$W -v H=$H '
    function le(v) { return sprintf("\\x%02x\\x%02x", v % 256, int(v / 256)) }
    BEGIN { printf "IM%s%s%s%s%s%s", le(0), le(W), le(H), le(0), le(0), le(2)
            for (k = 0; k < 50; k++) printf "\\x00" }
    { printf "%s", le($col) }' pixels.txt)" >"$2"
}
make_img 1 dark.img
make_img 2 flat.img
make_img 3 sample1.img
make_img 4 sample2.img

# What each frame should become: transmission T = (t - d)/(i - d) and
# attenuation A = -ln T, from the integers themselves.
for f in 1 2; do
  awk -v W=$W -v H=$H -v f=$f 'BEGIN { print W, H > ("T" f ".txt"); print W, H > ("A" f ".txt") }
    { T = ($(2 + f) - $1) / ($2 - $1)
      printf "%.10g\n", T > ("T" f ".txt"); printf "%.10g\n", -log(T) > ("A" f ".txt") }' pixels.txt
done
# range FILE: the min/max text such a file should give.
range() { awk 'NR > 1 && $1 != "skip" { if (!n || $1 < lo) lo = $1; if (!n || $1 > hi) hi = $1; n++ }
  END { printf "%.6f\t%.6f\n", lo, hi }' "$1"; }
# span "MIN<tab>MAX": the two as "MIN to MAX".
span() { echo "${1%%$'\t'*} to ${1#*$'\t'}"; }

# ---------------------------------------------------------------------------
# 1. Flat-field correction: the sample frame divided by the beam, each less
#    the dark frame, gives the fraction of the beam that went through.
mkdir trans
got1=$(vornack dark.img flat.img sample1.img trans/frame1.tif)
got2=$(vornack dark.img flat.img sample2.img trans/frame2.tif)
c1=$(compare trans/frame1.tif T1.txt 1e-6)
c2=$(compare trans/frame2.tif T2.txt 1e-6)
ok=0
same_range "$got1" "$(range T1.txt)" && same_range "$got2" "$(range T2.txt)" && [ "${c1%% *}" = 1 ] && [ "${c2%% *}" = 1 ] && ok=1
report vornack $ok "frame 1 $(span "$got1"), frame 2 $(span "$got2"); ${c1#* }" \
  "$(span "$(range T1.txt)"), $(span "$(range T2.txt)")"

# 2. Attenuation: -ln of the transmission is what the sample absorbed along
#    each ray, the quantity a reconstruction works on. The series form
#    converts every slice of trans/ into a slice of the same name in att/.
mkdir att
lornet trans/ - att/
c1=$(compare att/frame1.tif A1.txt 1e-6)
c2=$(compare att/frame2.tif A2.txt 1e-6)
ok=0
[ "${c1%% *}" = 1 ] && [ "${c2%% *}" = 1 ] && ok=1
report lornet $ok "frame 1 ${c1#* }; frame 2 ${c2#* }" "-ln T of every pixel"

# 3. Alignment: the sample moved between the frames. velkor compares frame 2
#    placed at every offset from -6 to 6 on both axes over frame 1 and
#    reports the offset with the smallest RMS difference: where frame 2 must
#    go to line up, so (-DX, -DY). The search is kept to plausible moves: over
#    the default range (every overlap) an offset where the frames share only
#    a corner of empty background matches perfectly too, and would win.
out=$(velkor att/frame1.tif att/frame2.tif -6 -6 6 6)
read -r ox oy vrmsd <<<"$(sed -n 1p <<<"$out")"
read -r sx sy _ <<<"$(sed -n 2p <<<"$out")"   # the sub-pixel estimate
# The RMS difference at the true offset, over the pixels both frames have.
want_rmsd=$(awk -v DX=$DX -v DY=$DY "$image_awk"'
  BEGIN { load("A1.txt", a); load("A2.txt", b)
    for (y = 0; y < a["h"]; y++) for (x = 0; x < a["w"]; x++) {
      u = x + DX; v = y + DY
      if (u < 0 || v < 0 || u >= b["w"] || v >= b["h"]) continue
      d = px(a, x, y) - px(b, u, v); s += d * d; n++ }
    printf "%.6e\n", sqrt(s / n) }')
ok=0
[ "$ox" = $((-DX)) ] && [ "$oy" = $((-DY)) ] && [ "$(near "$vrmsd" "$want_rmsd" 1e-6)" = 1 ] &&
  [ "$(near "$sx" $((-DX)) 0.1)" = 1 ] && [ "$(near "$sy" $((-DY)) 0.1)" = 1 ] && ok=1
report velkor $ok "offset ($ox, $oy), RMSD there $vrmsd, sub-pixel ($sx, $sy)" \
  "($((-DX)), $((-DY))), $want_rmsd, within 0.1"

# 4. Mean of the two frames lined up: frame 2 goes at the offset velkor
#    found. Averaging aligned frames lowers the noise. Where only one frame
#    covers, its value stands; where none does, the output gets -1.
got=$(mirvane att/frame1.tif 0 0 att/frame2.tif "$ox" "$oy" -1 mean.tif)
awk -v DX=$DX -v DY=$DY "$image_awk"'
  BEGIN { load("A1.txt", a); load("A2.txt", b)
    x0 = DX > 0 ? -DX : 0; y0 = DY > 0 ? -DY : 0       # union box corner
    w = a["w"] + (DX < 0 ? -DX : DX); h = a["h"] + (DY < 0 ? -DY : DY)
    print w, h
    for (y = y0; y < y0 + h; y++) for (x = x0; x < x0 + w; x++) {
      n = s = 0
      if (x >= 0 && y >= 0 && x < a["w"] && y < a["h"]) { s += px(a, x, y); n++ }
      u = x + DX; v = y + DY
      if (u >= 0 && v >= 0 && u < b["w"] && v < b["h"]) { s += px(b, u, v); n++ }
      printf "%.10g\n", n ? s / n : -1 } }' >mean.txt
c=$(compare mean.tif mean.txt 1e-6)
ok=0
[ "${c%% *}" = 1 ] && same_range "$got" "$(range mean.txt)" && ok=1
report mirvane $ok "$(span "$got"); ${c#* }" "$(span "$(range mean.txt)")"

# 5. Crop to the part that both frames cover, so that no pixel of the mean
#    comes from one frame alone. mean.tif is |DX| columns wider and |DY| rows
#    higher than a frame; the first and the last |DX| columns (and |DY| rows)
#    have one frame only, so the crop starts at column |DX|, row |DY|, and
#    ends at the frame's last column and row.
cx=$((ox < 0 ? -ox : ox)) cy=$((oy < 0 ? -oy : oy))
istrel mean.tif $cx $cy $((W - 1)) $((H - 1)) crop.tif
# Expected from the frames directly: the mean of A1 at p and A2 at p + move.
awk -v DX=$DX -v DY=$DY "$image_awk"'
  BEGIN { load("A1.txt", a); load("A2.txt", b)
    x1 = DX < 0 ? -DX : 0; y1 = DY < 0 ? -DY : 0
    x2 = DX < 0 ? a["w"] - 1 : a["w"] - 1 - DX; y2 = DY < 0 ? a["h"] - 1 : a["h"] - 1 - DY
    print x2 - x1 + 1, y2 - y1 + 1
    for (y = y1; y <= y2; y++) for (x = x1; x <= x2; x++)
      printf "%.10g\n", (px(a, x, y) + px(b, x + DX, y + DY)) / 2 }' >crop.txt
c=$(compare crop.tif crop.txt 1e-6)
report istrel "${c%% *}" "columns $cx-$((W - 1)), rows $cy-$((H - 1)): ${c#* }" \
  "$(head -1 crop.txt | tr ' ' x), the mean of both frames at every pixel"

# 6a. Rotation of an image, e.g. to set the sample's axis upright. The
#     transfer matrix maps input to output positions, here a turn by 30
#     degrees (h = x cos - y sin, v = x sin + y cos). Without an output file
#     pelsk prints the grid that holds the whole turned image; with one it
#     fills that grid by bilinear interpolation, and with -1 where it lies
#     outside the input.
co=$(awk 'BEGIN { printf "%.17g", cos(atan2(1, 1) * 4 / 6) }') si=0.5
grid=$(pelsk crop.tif "$co" -$si $si "$co")
got=$(pelsk crop.tif "$co" -$si $si "$co" -1 rot.tif)
awk -v c="$co" -v s=$si "$image_awk"'
  function interp(a, x, y,   fx, fy, i, j, i1, j1) {
    x -= 0.5; y -= 0.5   # from pixel centres
    if (x < 0) x = 0; if (x > a["w"] - 1) x = a["w"] - 1
    if (y < 0) y = 0; if (y > a["h"] - 1) y = a["h"] - 1
    i = int(x); j = int(y); fx = x - i; fy = y - j
    i1 = i + 1 < a["w"] ? i + 1 : i; j1 = j + 1 < a["h"] ? j + 1 : j
    return (1 - fy) * ((1 - fx) * px(a, i, j) + fx * px(a, i1, j)) + fy * ((1 - fx) * px(a, i, j1) + fx * px(a, i1, j1))
  }
  BEGIN { load("crop.txt", a); w = a["w"]; h = a["h"]
    # The grid: the turned corners of the input rectangle, extents rounded.
    hmin = hmax = vmin = vmax = 0
    split(w " 0 " w " 0", X); split("0 " h " " h " 0", Y)
    for (k = 1; k <= 3; k++) {
      hh = c * X[k] - s * Y[k]; vv = s * X[k] + c * Y[k]
      if (hh < hmin) hmin = hh; if (hh > hmax) hmax = hh
      if (vv < vmin) vmin = vv; if (vv > vmax) vmax = vv }
    nh = int(hmax - hmin + 0.5); nv = int(vmax - vmin + 0.5)
    printf "%f\t%f\t%d\t%d\n", hmin, vmin, nh, nv > "grid.txt"
    print nh, nv
    for (j = 0; j < nv; j++) for (i = 0; i < nh; i++) {
      hh = hmin + i + 0.5; vv = vmin + j + 0.5
      x = c * hh + s * vv; y = -s * hh + c * vv     # back into the input
      if (x > -1e-9 && x < 1e-9 || x > w - 1e-9 && x < w + 1e-9 ||
          y > -1e-9 && y < 1e-9 || y > h - 1e-9 && y < h + 1e-9) print "skip"
      else if (x < 0 || x >= w || y < 0 || y >= h) print -1
      else printf "%.10g\n", interp(a, x, y) } }' >rot.txt
c=$(compare rot.tif rot.txt 1e-6)
ok=0
[ "$grid" = "$(cat grid.txt)" ] && [ "${c%% *}" = 1 ] && same_range "$got" "$(range rot.txt)" && ok=1
report pelsk $ok "grid ${grid//$'\t'/ }, $(span "$got"); ${c#* }" "grid $(tr '\t' ' ' <grid.txt), $(span "$(range rot.txt)")"

# 6b. Rotation of a volume, e.g. to reslice a reconstruction along the
#     sample's own axes. The volume is a series of 5 slices of 8 x 6 pixels,
#     each voxel holding 0.5 x + 0.25 y + z (its column, row and slice). brandoc
#     turns it by 30 degrees about the y axis (h = x cos - z sin, v = y,
#     d = x sin + z cos). Trilinear interpolation reproduces such a linear
#     ramp exactly, so every voxel inside can be checked against the ramp.
mkdir vol rvol
awk 'BEGIN { print 8, 6, 5; for (z = 0; z < 5; z++) for (y = 0; y < 6; y++) for (x = 0; x < 8; x++) print 0.5 * x + 0.25 * y + z }' |
  yoltam - vol/%d.tif >/dev/null
m="$co 0 -$si  0 1 0  $si 0 $co"
grid=$(brandoc vol/ --n $m)
brandoc vol/ --n $m -1 rvol/ >brandoc.out
awk -v c="$co" -v s=$si 'function clamp(v, n) { v -= 0.5; return v < 0 ? 0 : v > n - 1 ? n - 1 : v }
  function edge(v, n) { return v > -1e-9 && v < 1e-9 || v > n - 1e-9 && v < n + 1e-9 }
  BEGIN { W = 8; H = 6; D = 5
    # The turned corners of the box; y is unchanged.
    hmin = hmax = dmin = dmax = 0
    split(W " 0 " W, X); split("0 " D " " D, Z)
    for (k = 1; k <= 3; k++) {
      hh = c * X[k] - s * Z[k]; dd = s * X[k] + c * Z[k]
      if (hh < hmin) hmin = hh; if (hh > hmax) hmax = hh
      if (dd < dmin) dmin = dd; if (dd > dmax) dmax = dd }
    nh = int(hmax - hmin + 0.5); nd = int(dmax - dmin + 0.5)
    printf "%f\t%f\t%f\t%d\t%d\t%d\n", hmin, 0, dmin, nh, H, nd > "grid.txt"
    for (k = 0; k < nd; k++) {
      f = "rvol" k ".txt"; print nh, H > f
      for (j = 0; j < H; j++) for (i = 0; i < nh; i++) {
        hh = hmin + i + 0.5; dd = dmin + k + 0.5
        x = c * hh + s * dd; y = j + 0.5; z = -s * hh + c * dd
        if (edge(x, W) || edge(z, D)) print "skip" > f
        else if (x < 0 || x >= W || z < 0 || z >= D) print -1 > f
        else printf "%.10g\n", 0.5 * clamp(x, W) + 0.25 * clamp(y, H) + clamp(z, D) > f } } }'
read -r _ _ _ _ _ nd <grid.txt
ok=0
[ "$grid" = "$(cat grid.txt)" ] && [ "$(wc -l <brandoc.out)" = "$nd" ] && ok=1
checked=0 good=0 last=$((nd - 1))
for ((k = 0; k < nd; k++)); do
  # Slices are numbered with as many digits as the last number has.
  c=$(compare "rvol/$(printf "%0${#last}d" $k).tif" rvol$k.txt 1e-5)
  # brandoc printed "k<tab>min<tab>max" for each slice.
  line=$(sed -n "$((k + 1))p" brandoc.out)
  if [ "${c%% *}" = 1 ] && [ "${line%%$'\t'*}" = $k ] && same_range "${line#*$'\t'}" "$(range rvol$k.txt)"; then
    checked=$((checked + $(awk '{ print $2 }' <<<"${c#* }")))
    good=$((good + 1))
  else
    ok=0
    echo "      slice $k: ${c#* }; printed: $line"
  fi
done
report brandoc $ok "grid ${grid//$'\t'/ }, $good of $nd slices agree ($checked voxels, and the min/max printed)" "grid $(tr '\t' ' ' <grid.txt)"

# 7. Statistics of a region of interest, e.g. the mean attenuation of one
#    material: count, mean and spread of the values in a box around the blob
#    in the cropped mean. ulmarde reads the images to pool from standard
#    input.
got=$(echo crop.tif | ulmarde 5 4 20 15)
want=$(awk "$image_awk"'BEGIN { load("crop.txt", a)
  for (y = 4; y <= 15; y++) for (x = 5; x <= 20; x++) { v = px(a, x, y); n++; s += v; q += v * v }
  m = s / n; printf "%d\t%.6f\t%.6f\n", n, m, sqrt(q / n - m * m) }')
read -r gn gm gs <<<"$got"
read -r wn wm ws <<<"$want"
ok=0
[ "$gn" = "$wn" ] && [ "$(near "$gm" "$wm" 2e-6)" = 1 ] && [ "$(near "$gs" "$ws" 2e-6)" = 1 ] && ok=1
report ulmarde $ok "count $gn, mean $gm, SD $gs" "$wn, $wm, $ws"

# 8. Joint histogram: how two quantities of the same pixels relate (two
#    scans, two energies; here A against T). Each pixel of the two frames
#    counts in the column of its attenuation and the row of its transmission
#    (bins of 1/8 from 0 on both; row 0 holds the lowest T). The base is the
#    centre of bin 0 and a top edge is outside its bin, so the rows reach
#    9/8 to count T = 1. Each bin holds log2(count) + 1, 0 when empty. The
#    counts lie on the curve T = exp(-A); the empty background (A = 0,
#    T = 1) fills the bin in column 0, row 8.
got=$(jalbort att/ - 0.0625 0.125 11 trans/ - 0.0625 0.125 9 hist.tif)
awk "$image_awk"'BEGIN { for (f = 1; f <= 2; f++) { load("A" f ".txt", a); load("T" f ".txt", t)
    for (k = 0; k < a["w"] * a["h"]; k++) {
      i = a[k] / 0.125; j = t[k] / 0.125     # the lower edges are 0
      if (i >= 0 && i < 11 && j >= 0 && j < 9) n[int(j) * 11 + int(i)]++ } }
  print 11, 9
  for (k = 0; k < 99; k++) printf "%.10g\n", n[k] ? log(n[k]) / log(2) + 1 : 0 }' >hist.txt
c=$(compare hist.tif hist.txt 1e-6)
ok=0
[ "${c%% *}" = 1 ] && same_range "$got" "$(range hist.txt)" && ok=1
report jalbort $ok "$(span "$got"); ${c#* }" "$(span "$(range hist.txt)")"

# 9. Where the sample is and how it lies, e.g. to centre it on the rotation
#    axis: from the attenuation of frame 1, each pixel weighing its value.
#    tembrik prints the size, the total weight and the centre; harvix also
#    the angle of the long axis (from the top towards the right; the blob
#    was drawn at 120) and the two semi-axes of the even oval with the same
#    spread.
got=$(tembrik att/frame1.tif | tr '\n' ' ')
hgot=$(harvix att/frame1.tif | tr '\n' ' ')
want=$(awk "$image_awk"'BEGIN { load("A1.txt", a); pi = atan2(0, -1)
  for (y = 0; y < a["h"]; y++) for (x = 0; x < a["w"]; x++) {
    t = px(a, x, y); S += t; Sx += x * t; Sy += y * t; Sxx += x * x * t; Syy += y * y * t; Sxy += x * y * t }
  cx = Sx / S; cy = Sy / S
  # Variances of the weight, each pixel spread over its square (1/12 more).
  vx = Sxx / S - cx * cx + 1 / 12; vy = Syy / S - cy * cy + 1 / 12; cv = Sxy / S - cx * cy
  l1 = (vx + vy) / 2 + sqrt((vx - vy) ^ 2 / 4 + cv * cv); l2 = vx + vy - l1
  # Long axis from the x axis towards +y; from the top it is 90 degrees more.
  ang = atan2(l1 - vx, cv) * 180 / pi + 90; if (ang >= 180) ang -= 180; if (ang < 0) ang += 180
  # An even oval of semi-axis r has the variance r^2 / 4 along it.
  printf "%d %d %.6f %.6g %.6g %.6g %.6g %.6g\n", a["w"], a["h"], S, cx + 0.5, cy + 0.5, ang, 2 * sqrt(l2), 2 * sqrt(l1) }')
read -r ww wh wS wx wy wa wmin wmaj <<<"$want"
read -r gw gh gS gx gy <<<"$got"
ok=0
[ "$gw $gh" = "$ww $wh" ] && [ "$(near_rel "$gS" "$wS" 2e-5)$(near_rel "$gx" "$wx" 2e-5)$(near_rel "$gy" "$wy" 2e-5)" = 111 ] && ok=1
report tembrik $ok "weight $gS, centre ($gx, $gy)" "$wS, ($wx, $wy)"
read -r _ _ hS hx hy ha hmin hmaj <<<"$hgot"
ok=1
for pair in "$hS $wS" "$hx $wx" "$hy $wy" "$ha $wa" "$hmin $wmin" "$hmaj $wmaj"; do
  [ "$(near_rel $pair 2e-5)" = 1 ] || ok=0
done
report harvix $ok "centre ($hx, $hy), angle $ha, semi-axes $hmin, $hmaj" "($wx, $wy), $wa, $wmin, $wmaj"

if [ $failures -gt 0 ]; then
  echo "$failures step(s) disagree"
  exit 1
fi
echo "every step agrees"
