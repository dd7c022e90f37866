#!/usr/bin/env bash
# The demo session under wine, as scripts/demo and the demo_session test run it:
#   demo/session-under-wine.sh BIN_DIR PREFIX
# In the wine prefix PREFIX (made the first time): registers BIN_DIR/ExdiVesk.dll with regsvr32,
# runs the demo debugger BIN_DIR/ExdiVeskDemo.exe, unregisters the DLL and ends every wine
# process of the prefix. Exits non-zero, saying what failed, when any of it fails.
set -uo pipefail
if (($# != 2)); then
  echo "usage: $0 BIN_DIR PREFIX" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd) || exit 1
mkdir -p "$(dirname "$2")" || exit 1
prefix="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"

# One session at a time in a prefix: the registration is the prefix's.
lock="$prefix.session.lock"
if [[ ${EXDIVESK_DEMO_SESSION_LOCKED:-} != "$lock" ]]; then
  EXDIVESK_DEMO_SESSION_LOCKED=$lock exec flock --close "$lock" "$0" "$@"
fi

export WINEPREFIX=$prefix
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
dll="$bin/ExdiVesk.dll"
demo="$bin/ExdiVeskDemo.exe"
for file in "$dll" "$demo"; do
  [[ -f $file ]] || { echo "demo: FAILED: $file is missing (build it first)"; exit 1; }
done
# wine's own drive Z: is the root of the file system.
windows_dll="Z:${dll//\//\\}"

status=0
fail() {
  echo "demo: FAILED: $*"
  status=1
}
log=$(mktemp) || exit 1
# regsvr32 and reg through plain wine, their output kept aside: they print nothing the session
# needs.
regsvr32() {
  wine regsvr32 /s "$@" "$windows_dll" </dev/null >"$log" 2>&1
}
reg() {
  wine reg "$@" </dev/null >"$log" 2>&1
}
# The DLL registers its type library under its own locale (0x409); wine's automation marshaler,
# through which the server's notification thread reaches it, looks only under the neutral one
# (0). The type library's identifier and version as the IDL states them.
read -r libid version < <(awk '
  { if (match($0, /uuid\([0-9A-Fa-f-]+\)/)) id = substr($0, RSTART + 5, RLENGTH - 6)
    if (match($0, /version\([0-9.]+\)/)) v = substr($0, RSTART + 8, RLENGTH - 9) }
  /^[ \t]*library[ \t]+ExdiVESKLib/ { print id, v; exit }' "$root/platform/exdi/ExdiVesk.idl")
if [[ -z ${libid:-} || -z ${version:-} ]]; then
  echo "demo: FAILED: no type library identifier and version in platform/exdi/ExdiVesk.idl"
  exit 1
fi
neutral_key="HKLM\\Software\\Classes\\TypeLib\\{$libid}\\$version\\0"

# Interrupted: the prefix's processes end all the same.
trap 'rm -f "$log"; "$root/cmake/wine-end.sh" "$prefix"; exit 130' INT TERM

echo "=== demo: wine prefix $prefix"
# Makes the prefix the first time (about 10 s) and starts its wine server.
if ! "$root/cmake/wine-run.sh" cmd /c exit 0 >"$log" 2>&1; then
  fail "wine did not run in $prefix:"
  cat "$log"
else
  echo "=== demo: regsvr32 $dll"
  regsvr32
  rc=$?
  if ((rc != 0)); then
    fail "regsvr32 did not register $dll (exit $rc):"
    cat "$log"
  else
    echo "=== demo: wine: the type library also under the neutral locale, where wine looks"
    if ! reg add "$neutral_key\\win64" /ve /d "$windows_dll" /f; then
      fail "the type library's neutral-locale key was not written:"
      cat "$log"
    else
      echo "=== demo: the demo debugger"
      "$root/cmake/wine-run.sh" "$demo" || fail "the demo debugger (exit $?)"
      reg delete "$neutral_key" /f || { fail "the neutral-locale key stayed:"; cat "$log"; }
    fi
    echo "=== demo: regsvr32 /u $dll"
    regsvr32 /u || { fail "regsvr32 /u did not unregister $dll (exit $?):"; cat "$log"; }
  fi
fi
rm -f "$log"
echo "=== demo: ending the wine processes of the prefix"
"$root/cmake/wine-end.sh" "$prefix" || fail "wine processes of $prefix were left running"
exit $status
