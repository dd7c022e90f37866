# shellcheck shell=bash
# Debian packages for the scripts (sourced): install_packages NAME... installs those that are
# missing with apt-get (through sudo unless root). What apt is doing and how far it got is shown
# as it goes; its whole output is kept in a log file, whose end is shown when it fails.

# Reads apt-get's output with its status lines (APT::Status-Fd=1): shows the download and the
# installation in steps of about 10 %, and writes every other line to the log file $1.
apt_progress() {
  awk -v logFile="$1" '
    /^(dlstatus|pmstatus):/ {
      phase = ($0 ~ /^dlstatus:/) ? "downloading" : "installing"
      rest = substr($0, index($0, ":") + 1)
      rest = substr(rest, index(rest, ":") + 1)
      percent = int(substr(rest, 1, index(rest, ":") - 1))
      text = substr(rest, index(rest, ":") + 1)
      if (phase != shownPhase || percent >= shownPercent + 10) {
        printf "    %s %3d%%  %s\n", phase, percent, text
        fflush()
        shownPhase = phase
        shownPercent = percent - percent % 10
      }
      next
    }
    /^(pmerror|pmconffile|media-change):/ { print "    " $0; fflush() }
    { print > logFile }'
}

install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/apt.XXXXXX")
  echo "=== packages: installing ${missing[*]} (apt's output in $log)"
  echo "    updating the package lists"
  if ! "${as_root[@]}" apt-get update -q >"$log" 2>&1; then
    tail -n 20 "$log"
    echo "=== packages: apt-get update failed (its output: $log)"
    return 1
  fi
  # env inside sudo: sudo would drop the variable.
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      -o APT::Status-Fd=1 "${missing[@]}" 2>&1 | apt_progress "$log"; then
    tail -n 30 "$log"
    echo "=== packages: apt-get install failed (its output: $log)"
    return 1
  fi
  echo "    installed"
  rm -f "$log"
}
