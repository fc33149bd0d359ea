#!/usr/bin/env bash
# The package's desktop entry, as unpacked from the .deb that scripts/package.sh made:
# desktop-file-validate accepts it, its command is on the package's PATH, and its icon is an SVG
# document in the hicolor theme's scalable folder.
# desktop_entry_test.sh BUILD_DIR; exit 77 (skipped) without a package or without desktop-file-validate.
set -euo pipefail
build=$1

# shellcheck source=package_test_common.sh
source "$(dirname "$0")/package_test_common.sh"
package_of_build "$build" "$build/bin/QVRUtility"
if ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate is not installed (desktop-file-utils)"
  exit 77
fi
make_scratch
root=$scratch/root
dpkg-deb -x "$deb" "$root"

entries=("$root"/usr/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "not exactly one desktop entry: ${entries[*]}"
entry=${entries[0]}
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate has remarks: $out"

value() { sed -n "s/^$1=//p" "$entry"; }
exec_line=$(value Exec)
command=${exec_line%% *}
[ -L "$root/usr/bin/$command" ] && [ -x "$root/usr/bin/$(readlink "$root/usr/bin/$command")" ] ||
  fail "Exec=$exec_line: no $command on the package's PATH"
icon=$(value Icon)
svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || fail "Icon=$icon: no $svg"
svg_text=$(<"$svg")
[[ $svg_text == '<?xml '* && $svg_text == *'<svg xmlns="http://www.w3.org/2000/svg"'*'viewBox="'*'</svg>'* ]] ||
  fail "$svg is not an SVG document with a view box"
echo "desktop entry: $(basename "$entry") valid, Exec=$command, Icon=$icon"
