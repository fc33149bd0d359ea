#!/usr/bin/env bash
# The package's udev rule: udevadm verify where udev has it, a format check of every line, and the
# rule evaluated against sample devices: the displays' USB device nodes (vendor 0xffa1, the vendor
# class 0x0exx and the printer class 0x02xx) and usblp nodes get the operator group; another vendor,
# another product range, an interface or another usbmisc node get nothing.
# udev_rule_test.sh RULE_FILE GROUP
set -euo pipefail
rules=$1
group=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$rules" || fail "udevadm verify rejects $rules"
else
  echo "udevadm verify not available: format check only"
fi

# One rule per line: comma-separated KEY[{NAME}] OPERATOR "VALUE" tokens, matches before assignments.
token_re='^([A-Z]+)(\{([A-Za-z_]+)\})?(==|!=|=|\+=|:=)"([^"]*)"$'
match_keys=" SUBSYSTEM KERNEL DEVTYPE ENV ATTR ATTRS "
assign_keys=" GROUP MODE OWNER TAG "
declare -a parsed_rules=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
  IFS=',' read -r -a tokens <<<"$line"
  seen_assign=0 seen_match=0 rule=""
  for t in "${tokens[@]}"; do
    t=${t#"${t%%[![:space:]]*}"}
    t=${t%"${t##*[![:space:]]}"}
    if [[ ! $t =~ $token_re ]]; then
      fail "line $lineno: malformed token '$t'"
      continue
    fi
    key=${BASH_REMATCH[1]} op=${BASH_REMATCH[4]}
    if [[ $op == "==" || $op == "!=" ]]; then
      [[ $match_keys == *" $key "* ]] || fail "line $lineno: unknown match key $key"
      [ $seen_assign -eq 0 ] || fail "line $lineno: a match after an assignment"
      seen_match=1
    else
      [[ $assign_keys == *" $key "* ]] || fail "line $lineno: unknown assignment key $key"
      seen_assign=1
    fi
    rule+="$t"$'\n'
  done
  [ $seen_match -eq 1 ] && [ $seen_assign -eq 1 ] || fail "line $lineno: needs matches and an assignment"
  parsed_rules+=("$rule")
done <"$rules"
[ ${#parsed_rules[@]} -gt 0 ] || fail "no rules in $rules"

# The group and mode the rules give a device (lines of KEY{NAME}=VALUE; ATTRS are the device's or a
# parent's), or "none".
evaluate() {
  declare -A device=()
  local entry
  while IFS= read -r entry; do
    [ -n "$entry" ] && device[${entry%%=*}]=${entry#*=}
  done <<<"$1"
  local result=none rule t
  for rule in "${parsed_rules[@]}"; do
    local matched=1 assigned=""
    while IFS= read -r t; do
      [ -n "$t" ] || continue
      [[ $t =~ $token_re ]]
      local name=${BASH_REMATCH[1]}${BASH_REMATCH[2]} op=${BASH_REMATCH[4]} value=${BASH_REMATCH[5]}
      case $op in
        "==") [[ -v device[$name] && ${device[$name]} == $value ]] || matched=0 ;;
        "!=") [[ -v device[$name] && ${device[$name]} == $value ]] && matched=0 ;;
        *) assigned+="${BASH_REMATCH[1]}=$value " ;;
      esac
    done <<<"$rule"
    [ $matched -eq 1 ] && result=${assigned% }
  done
  echo "$result"
}

usb_device() { # vendor product [devtype]
  printf 'SUBSYSTEM=usb\nENV{DEVTYPE}=%s\nATTR{idVendor}=%s\nATTR{idProduct}=%s\nATTRS{idVendor}=%s\nATTRS{idProduct}=%s\nKERNEL=1-2\n' \
    "${3:-usb_device}" "$1" "$2" "$1" "$2"
}
usbmisc_node() { # kernel-name vendor product
  printf 'SUBSYSTEM=usbmisc\nKERNEL=%s\nATTRS{idVendor}=%s\nATTRS{idProduct}=%s\n' "$1" "$2" "$3"
}

granted="GROUP=$group MODE=0660"
check() { # description expected device
  local got
  got=$(evaluate "$3")
  [ "$got" = "$2" ] || fail "$1: expected '$2', got '$got'"
}
check "vendor-class display 0e10" "$granted" "$(usb_device ffa1 0e10)"
check "vendor-class display 0eff" "$granted" "$(usb_device ffa1 0eff)"
check "printer-class display 0202" "$granted" "$(usb_device ffa1 0202)"
check "printer-class display's usblp node" "$granted" "$(usbmisc_node lp0 ffa1 0202)"
check "printer-class display's usblp node lp12" "$granted" "$(usbmisc_node lp12 ffa1 02a0)"
check "another vendor, same product" none "$(usb_device 04b8 0202)"
check "another vendor, vendor-class product" none "$(usb_device 04b8 0e10)"
check "another vendor's usblp node" none "$(usbmisc_node lp0 04b8 0202)"
check "vendor 0xffa1, another product range" none "$(usb_device ffa1 0301)"
check "vendor 0xffa1, product 0x0e in the low byte" none "$(usb_device ffa1 010e)"
check "an interface of a display, not its device node" none "$(usb_device ffa1 0e10 usb_interface)"
check "another usbmisc node of a display" none "$(usbmisc_node hiddev0 ffa1 0202)"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "udev rule: ${#parsed_rules[@]} rules, every case as expected"
