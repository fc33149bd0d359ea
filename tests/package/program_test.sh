#!/usr/bin/env bash
# The windowed program of the package that scripts/package.sh made, unpacked into a scratch root and
# started from there offscreen, its windows driven by the test's window driver plugin (a Qt generic
# plugin the program loads through QT_PLUGIN_PATH; the program itself is unchanged):
#   - an administrator sees the port dialog, cancels it, and the program ends with its stopper;
#   - an administrator who is not root (nobody with the group sudo) chooses German in the language
#     dialog; the choice lands in that user's settings file and the next start is in German;
#   - a user without administrator rights gets the refusal and no port dialog;
#   - with the port switch and the unpacked qvrsim as the display, the main window comes up with the
#     pages of all six page libraries from the program folder;
#   - on X11 (a virtual X server, when xvfb-run is installed) the port dialog comes up too: the X11
#     platform plugin and what it needs are installed with the package's dependencies.
# program_test.sh BUILD_DIR DRIVER_PLUGIN; exit 77 (skipped) without a package of the current build,
# or when not run as root (the users are switched with setpriv).
set -euo pipefail
build=$1
driver=$2

# shellcheck source=package_test_common.sh
source "$(dirname "$0")/package_test_common.sh"
package_of_build "$build" "$build/bin/QVRUtility"
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the program is run as other users through setpriv"
  exit 77
fi

make_scratch
chmod 755 "$scratch"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/QVRUtility
# The plugin where every user can read it, in the folder layout Qt searches.
mkdir -p "$scratch/plugins/generic"
cp "$driver" "$scratch/plugins/generic/"
chmod -R a+rX "$scratch/plugins"

nobody=$(id -u nobody)
nogroup=$(id -g nobody)
# The administrators' group the program accepts: sudo, or wheel where the system has that instead.
admin_group=$({ getent group sudo wheel || true; } | head -n 1 | cut -d: -f3)
[ -n "$admin_group" ] || fail "the system has neither the group sudo nor wheel"

# A machine root, a home and a runtime folder for each user, owned by that user.
machine_for() { # NAME UID GID
  local dir=$scratch/users/$1
  mkdir -p "$dir/machine" "$dir/home" "$dir/xdg-run"
  chmod 700 "$dir/xdg-run"
  chown -R "$2:$3" "$dir"
}
machine_for root 0 0
machine_for nobody "$nobody" "$nogroup"
machine_for refused "$nobody" "$nogroup"
machine_for device 0 0
machine_for x11 0 0

# run NAME STEPS [ARGUMENTS...] [-- setpriv options...]: starts the unpacked program with the
# arguments as that user in its machine root with the driver's steps, offscreen, or on a virtual X
# server when platform=xcb; sets status (the exit status) and report (what the driver saw).
run() {
  local name=$1 steps=$2
  shift 2
  local arguments=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    arguments+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  local dir=$scratch/users/$name
  local log=$dir/report-$((++runs))
  install -m 666 /dev/null "$log"
  local as=()
  [ $# -eq 0 ] || as=(setpriv "$@" --)
  local screen=(env -i QT_QPA_PLATFORM=offscreen)
  if [ "${platform:-offscreen}" = xcb ]; then
    # shellcheck disable=SC2016 # expanded by the shell that xvfb-run starts
    screen=(xvfb-run -a -s "-nolisten tcp" sh -c \
      'exec env -i DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" QT_QPA_PLATFORM=xcb "$@"' sh)
  fi
  status=0
  "${screen[@]}" PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg-run" QVR_ROOT="$dir/machine" \
    QT_PLUGIN_PATH="$scratch/plugins" QT_QPA_GENERIC_PLUGINS=qvrwindowdriver \
    QVR_WINDOW_DRIVER_STEPS="$steps" QVR_WINDOW_DRIVER_REPORT="$log" QVR_BROADCAST_ADDR=127.255.255.255 \
    timeout 60 "${as[@]}" "$program" "${arguments[@]}" >"$dir/output" 2>&1 || status=$?
  report=$(<"$log")
  [ "$status" -ne 124 ] || fail "$name: the program did not end; it saw: $report; it wrote: $(<"$dir/output")"
}
runs=0
port_dialog=qvr::ports::CSelectPortDlg
languages=qvr::lang::CSelectLanguageDlg

before=$(cd "$root" && find . -printf '%p %m %s %T@\n' | sort)

# The administrator (root here): the port dialog comes up in English and Cancel ends the program.
run root "$port_dialog report;$port_dialog reject"
[ "$status" -eq 1 ] || fail "root: exit status $status, not 1; it wrote: $(<"$scratch/users/root/output")"
[[ $report == *"window $port_dialog|"* ]] || fail "root: no port dialog: $report"
[[ $report == *"label Language: English"* ]] || fail "root: the port dialog is not in English: $report"
# The stopper the program started has removed its pipe when the program ended.
for ((i = 0; i < 200; i++)); do
  [ -e "$scratch/users/root/machine/run/KavelStopService" ] || break
  sleep 0.05
done
[ ! -e "$scratch/users/root/machine/run/KavelStopService" ] || fail "root: the stopper's pipe is still there"

# An administrator who is not root chooses German, then cancels the port dialog.
admin=(--reuid="$nobody" --regid="$nogroup" --groups="$admin_group")
run nobody "$port_dialog click 1007;$languages select 1101 0x407;$languages accept;$port_dialog report;$port_dialog reject" \
  -- "${admin[@]}"
[ "$status" -eq 1 ] || fail "nobody: exit status $status, not 1; it wrote: $(<"$scratch/users/nobody/output")"
[[ $report == *"label Sprache: Deutsch"* ]] || fail "nobody: the chosen language is not shown: $report"
settings=$scratch/users/nobody/machine/home/.local/share/KAVEL/qvr-utility/Settings.Ini
[ -f "$settings" ] || fail "nobody: no settings file at $settings"
[ "$(stat -c %u "$settings")" = "$nobody" ] || fail "nobody: the settings file does not belong to the user"
grep -qx 'LANGID=407' "$settings" || fail "nobody: the settings file lacks LANGID=407: $(<"$settings")"
# The next start of the same user is in German from the first window on.
run nobody "$port_dialog report;$port_dialog reject" -- "${admin[@]}"
[ "$status" -eq 1 ] || fail "nobody, second start: exit status $status"
[[ $report == *"label Sprache: Deutsch"* ]] || fail "nobody, second start: not in German: $report"

# A user without administrator rights is refused before any port dialog.
run refused "QMessageBox report;QMessageBox accept" -- --reuid="$nobody" --regid="$nogroup" --clear-groups
[ "$status" -eq 1 ] || fail "refused: exit status $status"
[[ $report == *"label You must have Administrator rights to run this software."* ]] ||
  fail "refused: no refusal: $report"
[[ $report != *"$port_dialog"* ]] || fail "refused: the port dialog came up: $report"
[ ! -e "$scratch/users/refused/machine/home/.local/share/KAVEL" ] || fail "refused: the program wrote user data"

# The unpacked qvrsim plays a QV-R70 behind COM9; with the port switch the port dialog is skipped and
# the main window lists the pages of every page library once the start-up connection is done.
links=$scratch/users/device/machine/var/lib/KAVEL/dosdevices
mkdir -p "$links"
exec 3< <(exec env QVR_ROOT="$scratch/users/device/machine" "$root/usr/bin/qvrsim" --pty "$links/com9" --model QV-R70)
sim=$!
while :; do
  IFS= read -r -t 30 -u 3 line || fail "qvrsim did not get ready"
  [[ $line == "qvrsim ready"* ]] && break
done
main_window=qvr::mainframe::CMainFrame
run device "$main_window report;$main_window close" -pCOM,COM9
[ "$status" -eq 1 ] || fail "device: exit status $status; it wrote: $(<"$scratch/users/device/output")"
for text in "label Model: QV-R70 Ver.1.00" "label Port: COM9" "item Image Registration" "item Slideshow" \
  "item Background Frame" "item Display Settings" "item Backup and Restore" "item Operation Check"; do
  [[ $report == *"$text"* ]] || fail "device: the main window lacks \"${text#* }\": $report"
done

if command -v xvfb-run >/dev/null; then
  platform=xcb run x11 "$port_dialog report;$port_dialog reject"
  [ "$status" -eq 1 ] || fail "x11: exit status $status; it wrote: $(<"$scratch/users/x11/output")"
  [[ $report == *"window $port_dialog|"* ]] || fail "x11: no port dialog: $report"
else
  echo "xvfb-run is not installed: the start on X11 is not tried"
fi

after=$(cd "$root" && find . -printf '%p %m %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "the runs changed the unpacked package: $(diff <(echo "$before") <(echo "$after"))"
echo "program: started from $(basename "$deb") as root, as a non-root administrator (twice), as a refused user, on qvrsim and on X11"
