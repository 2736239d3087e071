#!/usr/bin/env bash
# make_seeds.sh MAKE_SEEDS DIRECTORY: the fuzz seeds, fresh: what MAKE_SEEDS
# writes, and LZW, PackBits and predictor variants of the reader's seeds
# where tiffcp is there to make them.
set -euo pipefail
make_seeds=$1
dir=$2
rm -rf "$dir"
"$make_seeds" "$dir"
if command -v tiffcp >/dev/null; then
  for f in "$dir"/reader/*.tif; do
    base=${f%.tif}
    tiffcp -c lzw "$f" "$base.lzw.tif" 2>/dev/null || true
    tiffcp -c packbits -f lsb2msb "$f" "$base.mpb2.tif" 2>/dev/null || true
    case $base in
      *f32*|*f64*) tiffcp -c lzw -f lsb2msb -r 2 "$f" "$base.lzw2.tif" 2>/dev/null || true ;;
      *) tiffcp -c lzw:2 -r 2 "$f" "$base.pred.tif" 2>/dev/null || true ;;
    esac
  done
fi
