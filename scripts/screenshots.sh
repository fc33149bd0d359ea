#!/usr/bin/env bash
# Renders the program's windows offscreen into PNG files: screenshots.sh [BUILD_DIR]
# Pictures at 100 % scale go to BUILD_DIR/screenshots, at 200 % to BUILD_DIR/screenshots/2x, on a
# virtual 1920 x 1080 desktop (message boxes size themselves by the screen).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/build.ninja" ] || scripts/build.sh "$build" >/dev/null
cmake --build "$build" --target qvr_screenshots >/dev/null
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cat > "$root/screen.json" <<'JSON'
{ "screens": [ { "name": "Desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }
JSON
export QT_QPA_PLATFORM="offscreen:configfile=$root/screen.json" QVR_ROOT=$root XDG_RUNTIME_DIR=$root
"$build/bin/qvr_screenshots" "$build/screenshots"
QT_SCALE_FACTOR=2 "$build/bin/qvr_screenshots" "$build/screenshots/2x"
