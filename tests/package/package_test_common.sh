# Sourced by the tests of the unpacked package: finding the package, a scratch folder that goes
# away with the test (and the qvrsim it started), and the failure report.

# package_of_build BUILD_DIR NEWEST_FILE sets deb to the one package scripts/package.sh left in
# BUILD_DIR, or ends the test as skipped (exit 77) when there is none or when it is older than
# NEWEST_FILE (the build changed after the package was made).
package_of_build() {
  local debs
  shopt -s nullglob
  debs=("$1"/qvr-utility_*.deb)
  shopt -u nullglob
  if [ ${#debs[@]} -ne 1 ]; then
    echo "no package in $1: run scripts/package.sh first"
    exit 77
  fi
  if [ "$2" -nt "${debs[0]}" ]; then
    echo "${debs[0]} is older than the build: run scripts/package.sh again"
    exit 77
  fi
  deb=${debs[0]}
}

# make_scratch sets scratch to a new folder; at exit the folder is removed and the qvrsim whose
# process id the test put into sim is ended.
make_scratch() {
  scratch=$(mktemp -d)
  sim=
  trap cleanup_scratch EXIT
}
cleanup_scratch() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
