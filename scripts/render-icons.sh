#!/bin/sh
# Renders the scalable icon data/icons/jxdwriter.svg into the PNG sizes of the
# hicolor theme (data/icons/<size>/jxdwriter.png). Run it after changing the
# SVG and commit the PNG files with it; the build installs them as they are.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    rsvg-convert -w "$size" -h "$size" jxdwriter.svg -o "${size}x${size}/jxdwriter.png"
done
