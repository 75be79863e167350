#!/usr/bin/env bash
# scripts/run builds the game and its data folder and starts the game inside
# that folder: it finds image/ and sound/ there, creates no folder but its
# configuration's, and shows its window.
# Usage: run_script_starts_in_the_data_folder.sh <source dir> <build dir>
set -uo pipefail
root=$1
build=$(realpath "$2")
scratch=$(mktemp -d)
xvfb_pid= game_pid=
cleanup() {
  [[ -n $game_pid ]] && kill "$game_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $scratch/display ]] && break
  sleep 0.1
done
[[ -s $scratch/display ]] || { echo "Xvfb did not start"; exit 1; }
display=:$(cat "$scratch/display")

mkdir -m 700 -p "$scratch/home" "$scratch/runtime"
# A bus address where nothing listens: without one, libdbus starts a bus of
# its own for the display, which outlives the game.
env -u XDG_CONFIG_HOME HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" DISPLAY="$display" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/runtime/no-bus" \
  QUORVEEN_BUILD_DIR="$build" "$root/scripts/run" >"$scratch/out" 2>"$scratch/err" &
game_pid=$!

if ! DISPLAY=$display timeout 120 xdotool search --sync --onlyvisible --pid "$game_pid" --name '^Quorveen ' >/dev/null; then
  fail "no window within 120 s: $(cat "$scratch/err")"
fi
cwd=$(readlink "/proc/$game_pid/cwd")
[[ $cwd == "$build/share/quorveen" ]] || fail "the game runs in '$cwd', not in $build/share/quorveen"
for file in sound/right_sound.wav sound/wrong_sound.wav sound/failed_sound.wav sound/success_sound.wav \
  image/z.png image/f.png; do
  [[ -s $cwd/$file ]] || fail "no $file where the game runs"
done
created=$(grep 'build complete!$' "$scratch/out")
[[ $created == "the config root dir is build complete!" ]] || fail "folders created: '$created'"
((failures == 0)) && echo "ok: scripts/run starts the game in $cwd"
exit $((failures > 0))
