#!/bin/sh
# Ends every wine process of one prefix (the wine server, wine's service processes and any program
# left) and waits until they are gone: wine-end.sh PREFIX. Exits non-zero, naming them, when some
# are still there after the wait.
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
# wine takes only an absolute prefix, and its processes carry it that way.
case $1 in
  /*) prefix=${1%/} ;;
  *) prefix=$PWD/${1%/} ;;
esac
# No server: nothing of the prefix runs; both calls then return at once.
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
WINEPREFIX=$prefix timeout 30 wineserver -w >/dev/null 2>&1

# Wine's processes (their executable is one of wine's) carry their prefix in their environment;
# so may the shells that started them, which are not counted.
prefix_processes() {
  for environment in /proc/[0-9]*/environ; do
    pid=${environment#/proc/}
    pid=${pid%/environ}
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in
      */wine*) ;;
      *) continue ;;
    esac
    if tr '\0' '\n' 2>/dev/null <"$environment" | grep -qxF "WINEPREFIX=$prefix"; then
      printf '%s %s\n' "$pid" "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    fi
  done
}
left=$(prefix_processes)
if [ -n "$left" ]; then
  echo "wine-end: processes of $prefix still running:"
  echo "$left"
  exit 1
fi
exit 0
