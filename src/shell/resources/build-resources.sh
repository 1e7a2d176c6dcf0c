#!/usr/bin/env bash
# Redraws splash.png and cursor.png from drawresources.cpp.
set -euo pipefail
cd "$(dirname "$0")"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -fPIC -O1 drawresources.cpp -o "$out/drawresources" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$out/drawresources" .
