#!/bin/sh
# Installs what the project needs, builds it and runs the main job.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then ./scripts/install-deps.sh; else sudo ./scripts/install-deps.sh; fi
./scripts/build.sh
./build/bin/jxdwriter
