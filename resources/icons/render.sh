#!/bin/sh
# Renders the Boxwright tool-bar and window icons from their SVG sources.
# Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts
# (fonts-dejavu-core) for the lettering of the format icons.
# The generated PNGs are committed, so the build itself never runs this.
set -eu
cd "$(dirname "$0")"

# alias  width  height
SIZES='
app 256 256
new 22 22
copy 24 24
done 48 48
edit 24 24
file 22 22
help 32 32
hide 20 20
next 298 264
open 32 32
open_dir 32 32
save_dir 32 32
prev 298 264
quit 32 32
save 32 32
undo 48 48
zoom 24 24
close 48 48
color 22 22
zoom-in 24 24
format_voc 60 60
fit-window 24 24
zoom-out 24 24
color_line 48 48
delete 32 32
expert 48 48
light_lighten 24 24
labels 48 48
fit-width 24 24
verify 48 48
format_yolo 60 60
save-as 48 48
light_reset 24 24
format_createml 60 60
light_darken 24 24
resetall 48 48
'

echo "$SIZES" | while read -r alias w h; do
    [ -n "$alias" ] || continue
    rsvg-convert --width="$w" --height="$h" --format=png \
        --output="$alias.png" "src/$alias.svg"
    echo "$alias.png ${w}x${h}"
done
