#!/usr/bin/env bash
# scripts/run without a display must say so and fail before building anything.
set -uo pipefail
root=$1
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/scripts/run" 2>&1)
status=$?
if ((status == 0)); then
  echo "scripts/run succeeded without a display"
  exit 1
fi
if [[ "$output" != *"no display"* ]]; then
  echo "scripts/run did not name the missing display: $output"
  exit 1
fi
exit 0
