#!/usr/bin/env bash
# The Debian package that scripts/package.sh made, unpacked into a scratch root with dpkg-deb: its
# layout, its computed dependencies, and its programs run from there through the links on the PATH,
# including a qvrctl session against the unpacked qvrsim on a pseudo-terminal. The session uses the
# program folder's data files and libraries and writes nothing into it.
# package_test.sh BUILD_DIR SOURCE_DIR; exit 77 (skipped) when the build folder holds no package of
# the current build.
set -euo pipefail
build=$1
src=$2

# shellcheck source=package_test_common.sh
source "$(dirname "$0")/package_test_common.sh"
package_of_build "$build" "$build/bin/qvrctl"

make_scratch

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/lib/qvr-utility

# Layout: programs, libraries and data in the program folder; links, manuals, completion, the udev
# rule and the package documents in their places; nothing the programs write.
for f in usr/lib/qvr-utility/qvrctl usr/lib/qvr-utility/qvrsim usr/lib/qvr-utility/libPortLink.so \
  usr/lib/qvr-utility/librkcccapi.so usr/lib/qvr-utility/AppInfo.ini usr/lib/qvr-utility/MenuItem.dat \
  usr/lib/qvr-utility/ModelInfo_QV-R70.json usr/lib/qvr-utility/LANG/0409.DAT \
  usr/lib/qvr-utility/LANG/0407.DAT usr/share/man/man1/qvrctl.1.gz usr/share/man/man1/qvrsim.1.gz \
  usr/share/bash-completion/completions/qvrctl usr/share/doc/qvr-utility/copyright \
  usr/share/doc/qvr-utility/changelog.gz usr/lib/qvr-utility/QVRUtility usr/lib/qvr-utility/qvr-stopper \
  usr/lib/qvr-utility/qvr-btconnect usr/share/man/man1/QVRUtility.1.gz usr/share/man/man1/qvr-btconnect.1.gz; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
# Every page library the menu names, in the program folder the program loads them from.
pages=$(sed -n 's/^USE_DLL_NAME=//p' "$program/MenuItem.dat" | tr -d '\r' | sort -u)
[ "$(wc -l <<<"$pages")" -eq 6 ] || fail "the menu does not name six page libraries: $pages"
for page in $pages; do
  [ -f "$program/$page" ] || fail "the menu's $page is not in the program folder"
done
# Each program and library finds every library it needs (its own folder through $ORIGIN).
for f in "$program"/*; do
  [[ -f $f && $(head -c 4 "$f") == $'\x7fELF' ]] || continue
  libraries=$(ldd "$f")
  [[ $libraries != *"not found"* ]] || fail "$(basename "$f") misses libraries: $libraries"
done
for c in qvrctl qvrsim QVRUtility qvr-btconnect; do
  [ "$(readlink "$root/usr/bin/$c")" = "../lib/qvr-utility/$c" ] || fail "usr/bin/$c is not a relative link to the program folder"
done
rules=$(find "$root" -path '*/udev/rules.d/*.rules')
[ -n "$rules" ] || fail "no udev rule in the package"
written=$(find "$root" -iname Settings.Ini -o -name PortLink.ini -o -name dosdevices -o -name KAVEL)
[ -z "$written" ] || fail "the package holds files the programs write: $written"

# Dependencies are computed from the binaries (the C library at least); the private libraries are
# not asked of other packages.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *adduser* ]] || fail "Depends lacks libc6 or adduser: $depends"
# The windowed program: Qt's widget library computed, the platform plugins' package by hand.
[[ $depends == *libqt6widgets6* && $depends == *qt6-qpa-plugins* ]] ||
  fail "Depends lacks libqt6widgets6 or qt6-qpa-plugins: $depends"
[[ $depends != *PortLink* && $depends != *rkccc* ]] || fail "Depends names a private library: $depends"
dpkg-deb -e "$deb" "$scratch/control"
grep -q 'addgroup --system' "$scratch/control/postinst" || fail "postinst does not make the operator group"

# The unpacked programs find their libraries in their own folder.
# (Outputs are taken whole before they are searched: grep -q would end a pipe early.)
libraries=$(ldd "$program/qvrctl")
[[ $libraries == *"libPortLink.so => $program/libPortLink.so"* ]] ||
  fail "qvrctl does not load libPortLink.so from its program folder: $libraries"

help=$("$root/usr/bin/qvrctl" --help) && [[ $help == "usage: qvrctl"* ]] || fail "qvrctl --help"
help=$("$root/usr/bin/qvrsim" --help) && [[ $help == "Usage: qvrsim"* ]] || fail "qvrsim --help"
# Without a display server: both answer before any window system is needed.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/QVRUtility" --help) && [[ $help == "usage: QVRUtility"* ]] ||
  fail "QVRUtility --help"
help=$("$root/usr/bin/qvr-btconnect" --help) && [[ $help == "usage: qvr-btconnect"* ]] || fail "qvr-btconnect --help"

# A short session: qvrsim plays a QV-R70 behind COM9 in a scratch machine root.
export QVR_ROOT=$scratch/machine
links=$QVR_ROOT/var/lib/KAVEL/dosdevices
mkdir -p "$links"
before=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
exec 3< <(exec "$root/usr/bin/qvrsim" --pty "$links/com9" --state "$scratch/state.json")
sim=$!
while :; do
  IFS= read -r -t 30 -u 3 line || fail "qvrsim did not get ready"
  [[ $line == "qvrsim ready"* ]] && break
done
qvrctl() { "$root/usr/bin/qvrctl" --port COM,COM9 "$@"; }
out=$(qvrctl identify) && [[ $out == *QV-R70* ]] || fail "identify does not name the QV-R70: $out"
# qvrsim rewrites its state after each command it has handled, which may be after qvrctl is done.
wait_for_state() { # text-in-the-state what-failed
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -f $scratch/state.json && $(<"$scratch/state.json") == *"$1"* ]] && return
    sleep 0.05
  done
  fail "$2: $(cat "$scratch/state.json" 2>/dev/null)"
}
qvrctl images set AA="$src/data/samples/logo.png" >/dev/null || fail "images set (model information from the program folder)"
wait_for_state '"AA"' "the display holds no picture AA"
out=$(qvrctl msw list) && [ -n "$out" ] || fail "msw list (texts from the program folder)"
qvrctl text "Installed" >/dev/null || fail "text"
wait_for_state '"Installed"' "the display does not show the text"
after=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "the session changed the unpacked package: $(diff <(echo "$before") <(echo "$after"))"
echo "package: $(basename "$deb") unpacked and run"
