#!/usr/bin/env bash
# Renders the program icons from their sources and writes every copy the
# build and the page use. Run it after changing icons/icon.svg or
# icons/icon-small.svg, and commit what it writes:
#
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 pixels)
#   icons/icon.ico            16, 24, 32, 48, 64 and 256 pixels
#   src/assets/32x32.png      the page's copy of the 32 pixel icon
#   src/assets/icon.png       512 pixels
#
# The 16 and 24 pixel images come from icon-small.svg, the rest from
# icon.svg. Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$root/icons"
assets="$root/src/assets"

command -v rsvg-convert >/dev/null || { echo "error: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
if command -v magick >/dev/null; then
    im=(magick)
elif command -v convert >/dev/null; then
    im=(convert)
else
    echo "error: ImageMagick is missing (imagemagick)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

render() {  # render SOURCE SIZE OUTPUT
    rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png --output "$3" "$1"
}

for size in 16 24; do render "$icons/icon-small.svg" "$size" "$work/$size.png"; done
for size in 32 48 64 128 256 512; do render "$icons/icon.svg" "$size" "$work/$size.png"; done

mkdir -p "$assets"
cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"
cp "$work/32.png" "$assets/32x32.png"
cp "$work/512.png" "$assets/icon.png"

"${im[@]}" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
    "$icons/icon.ico"

echo "wrote the icons in $icons and $assets"
