#!/bin/sh
# Each room of the source tree includes only the rooms below it
# (docs/architecture.md): the libraries nothing of the program, the core and
# jxd no window and no Qt, the platform layer nothing above it. Prints every
# include that breaks the rule and fails when there is one.
set -eu
root=${1:-$(dirname "$0")/../..}
cd "$root"
status=0

# refuse ROOM PATTERN WHY: no source under ROOM has an #include matching PATTERN.
refuse() {
    room=$1 pattern=$2 why=$3
    found=$(grep -rnHE --include='*.h' --include='*.cpp' --include='*.c' --include='*.inc' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$room" || true)
    if [ -n "$found" ]; then
        printf '%s\n' "$found" | sed "s|\$|   <- $why|" >&2
        status=1
    fi
}

qt='Q[A-Za-z]*[>/]|Qt[A-Za-z]*/|ui_'
refuse libs "core/|gui/|jxd/|tools/" "a document library includes the program"
refuse src/platform/qt "core/|gui/|jxd/" "the Qt platform layer includes a room above it"
for room in src/platform src/common; do
    # The Qt implementations are the one part of the platform layer that may use Qt.
    found=$(find "$room" -path src/platform/qt -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print)
    for file in $found; do
        refuse "$file" "core/|gui/|jxd/|platform/qt/|$qt" "the base layer includes a room above it, or Qt"
    done
done
refuse src/core "gui/|jxd/|platform/qt/|$qt" "the core includes a window, jxd or Qt"
refuse src/jxd "gui/|platform/qt/|$qt" "jxd includes a window or Qt"
refuse src/gui "jxd/" "a window includes jxd"
refuse tools "core/|gui/|jxd/" "the reference server includes the program"
exit $status
