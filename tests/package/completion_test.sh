#!/usr/bin/env bash
# The bash completion of qvrctl, run as bash-completion runs it: global options, commands,
# sub-commands after options, port types, option values and files (also after KEY= of a picture).
# completion_test.sh COMPLETION_FILE; exit 77 (skipped) without bash-completion.
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "bash-completion is not installed"
  exit 77
fi
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$1"
# Outside an interactive completion compopt only complains; what it sets is not under test.
compopt() { :; }

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/logo.png" "$files/till1.BAK"

failures=0
# check LINE EXPECTED...: completing the last word of LINE offers exactly EXPECTED (sorted).
check() {
  local line=$1
  shift
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qvrctl qvrctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got expected
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line': expected '$expected', got '$got'" >&2
    failures=$((failures + 1))
  fi
}

check "qvrctl ima" images
check "qvrctl i" identify images info
check "qvrctl --json --timeout 500 sl" slideshow
check "qvrctl --port COM,COM9 images " set add delete clear --help
check "qvrctl --port " COM, LPT, USB, NET, BT,
check "qvrctl --port N" NET,
check "qvrctl --j" --json
check "qvrctl ports " serial parallel usb net bt --help
check "qvrctl current-settings n" next
check "qvrctl images set AA=$files/lo" "AA=$files/logo.png"
check "qvrctl backup $files/ti" "$files/till1.BAK"
check "qvrctl restore $files/ti" "$files/till1.BAK"
check "qvrctl slideshow set --interval 5 --autoplay o" on off
check "qvrctl slideshow set --a" --autoplay
check "qvrctl net set 127.0.0.5 --m" --mask --mode
check "qvrctl identify " # a command without arguments offers nothing

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "completion: every case as expected"
