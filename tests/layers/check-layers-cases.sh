#!/bin/sh
# check-layers.sh against a small tree of its own: a clean tree passes, and
# each kind of include that crosses a room is reported by file and line.
set -eu
checker=$(dirname "$0")/check-layers.sh
tree=$(mktemp -d "${TMPDIR:-/tmp}/layers-XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/libs/kvqw" "$tree/src/platform/qt" "$tree/src/common" "$tree/src/core/publish" \
         "$tree/src/gui" "$tree/src/jxd" "$tree/tools"
printf '#include "KVQw.h"\n#include "platform/Paths.h"\n' > "$tree/libs/kvqw/Build.cpp"
printf '#include "common/Text.h"\n#include <string>\n' > "$tree/src/platform/Paths.cpp"
printf '#include <QMessageBox>\n#include "platform/MessageBox.h"\n' > "$tree/src/platform/qt/Boxes.cpp"
printf '#include "platform/Paths.h"\n#include "KVQwBlocks.h"\n' > "$tree/src/core/publish/Engine.cpp"
printf '#include "core/publish/Engine.h"\n#include <QWidget>\n' > "$tree/src/gui/Window.cpp"
printf '#include "core/publish/Engine.h"\n' > "$tree/src/jxd/Main.cpp"
printf '#include "platform/Paths.h"\n' > "$tree/tools/Server.cpp"
sh "$checker" "$tree" || { echo "check-layers-cases: a clean tree was refused" >&2; exit 1; }

fail=0
# expect FILE LINE: after adding LINE to FILE the check fails and names FILE
# and the line.
expect() {
    file=$1 line=$2
    cp "$tree/$file" "$tree/$file.orig"
    printf '%s\n' "$line" >> "$tree/$file"
    if out=$(sh "$checker" "$tree" 2>&1); then
        echo "check-layers-cases: not refused: $line in $file" >&2; fail=1
    elif ! printf '%s\n' "$out" | grep -q "^$file:[0-9]*:.*$line"; then
        echo "check-layers-cases: $line in $file reported as: $out" >&2; fail=1
    fi
    mv "$tree/$file.orig" "$tree/$file"
}
expect libs/kvqw/Build.cpp '#include "core/publish/BuildLibrary.h"'
expect libs/kvqw/Build.cpp '#include "gui/widgets/ElidedLabel.h"'
expect src/platform/Paths.cpp '#include "core/server/OrvanServer.h"'
expect src/platform/Paths.cpp '#include <QString>'
expect src/core/publish/Engine.cpp '#include <QtCore/QString>'
expect src/core/publish/Engine.cpp '#include "gui/mainwindow/MainWindow.h"'
expect src/core/publish/Engine.cpp '#include "ui_MainWindow.h"'
expect src/core/publish/Engine.cpp '  #  include "jxd/Output.h"'
expect src/jxd/Main.cpp '#include <QCoreApplication>'
expect src/jxd/Main.cpp '#include "gui/WriterApplication.h"'
expect src/gui/Window.cpp '#include "jxd/Command.h"'
expect src/platform/qt/Boxes.cpp '#include "core/publish/Engine.h"'
expect tools/Server.cpp '#include "core/server/OrvanServer.h"'
exit $fail
