#!/usr/bin/env bash
# scripts/run without a display must say so in one line, name what to do on a
# fresh machine (the package that brings a virtual display, or a desktop
# session), and fail before building anything.
set -uo pipefail
root=$1
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/scripts/run" 2>&1)
status=$?
fail() {
  echo "$1: $output"
  exit 1
}
((status != 0)) || fail "scripts/run succeeded without a display"
(($(wc -l <<<"$output") == 1)) || fail "scripts/run said more than one line"
[[ $output == *"no display"* ]] || fail "scripts/run did not name the missing display"
[[ $output == *"apt-get install xvfb"* ]] || fail "scripts/run did not name the package to install"
[[ $output == *"xvfb-run -a scripts/run"* ]] || fail "scripts/run did not say how to run it then"
[[ $output == *"desktop session"* ]] || fail "scripts/run did not name the desktop session"
exit 0
