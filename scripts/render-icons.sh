#!/bin/sh
# Renders the scalable icons of data/icons/ into the PNG sizes of the hicolor
# theme (data/icons/<size>/<name>.png): the writer's icon jxdwriter.svg and
# the icon of its protected documents application-x-jxd.svg. Run it after
# changing an SVG and commit the PNG files with it; the build installs them as
# they are. Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    for icon in jxdwriter application-x-jxd; do
        rsvg-convert -w "$size" -h "$size" "$icon.svg" -o "${size}x${size}/$icon.png"
    done
done
