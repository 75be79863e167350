# Checks shared by the install-tree and the Debian package tests: the files
# that put the program on the PATH and into a desktop's menu, with its icon
# and manual page. Source it, then call check_installed_files <prefix>; it
# prints one line per check and counts failures in $failures.

failures=${failures:-0}

pass() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The value of a key in the [Desktop Entry] group of a desktop file.
desktop_value() {
  awk -F= -v key="$2" '
    /^\[/ { in_entry = ($0 == "[Desktop Entry]") }
    in_entry && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

check_installed_files() {
  local prefix=$1
  local program=$prefix/bin/quorveen
  local entry=$prefix/share/applications/quorveen.desktop
  local manual=$prefix/share/man/man6/quorveen.6.gz
  local docs=$prefix/share/doc/quorveen

  if [[ -f $program && -x $program ]]; then pass "executable $program"; else fail "no executable $program"; fi

  # The sound layer is a module of its own, loaded after the first frame: the
  # program itself must not pull in the audio libraries before its window. The
  # sound module plays WAV itself through the sound server's client library,
  # libpulse, and loads FFmpeg's module, beside it, only for other formats, so
  # libpulse and FFmpeg come in separately.
  local folders=("$prefix"/lib/quorveen "$prefix"/lib/*/quorveen)
  local folder=
  for candidate in "${folders[@]}"; do [[ -f $candidate/quorveen-sound.so ]] && folder=$candidate; done
  if [[ -n $folder ]]; then
    pass "sound module $folder/quorveen-sound.so"
    local sound_needs ffmpeg_needs program_needs
    sound_needs=$(readelf -d "$folder/quorveen-sound.so" 2>&1 | grep NEEDED)
    program_needs=$(readelf -d "$program" 2>&1 | grep NEEDED)
    [[ $sound_needs == *libpulse.so* && $sound_needs != *libSDL2* && $sound_needs != *libav* && $sound_needs != *libsw* ]] \
      && pass "the sound module links libpulse, and neither SDL2 nor FFmpeg" \
      || fail "the sound module's NEEDED are not libpulse without SDL2 and FFmpeg: $sound_needs"
    if [[ -f $folder/quorveen-ffmpeg.so ]]; then
      pass "FFmpeg module $folder/quorveen-ffmpeg.so"
      ffmpeg_needs=$(readelf -d "$folder/quorveen-ffmpeg.so" 2>&1 | grep NEEDED)
      [[ $ffmpeg_needs == *libavformat* && $ffmpeg_needs == *libavcodec* && $ffmpeg_needs != *libSDL2* \
        && $ffmpeg_needs != *libpulse* ]] \
        && pass "the FFmpeg module links FFmpeg and no audio output library" \
        || fail "the FFmpeg module's NEEDED are not FFmpeg alone: $ffmpeg_needs"
    else
      fail "no FFmpeg module beside the sound module in $folder"
    fi
    [[ $program_needs != *libSDL2* && $program_needs != *libpulse* && $program_needs != *libav* \
      && $program_needs != *libsw* ]] \
      && pass "the program links neither libpulse, SDL2 nor FFmpeg" \
      || fail "the program links audio libraries: $program_needs"
  else
    fail "no sound module in $prefix/lib/quorveen or $prefix/lib/*/quorveen"
  fi

  if [[ ! -f $entry ]]; then
    fail "no desktop entry $entry"
  else
    local complaints
    complaints=$(desktop-file-validate "$entry" 2>&1) && [[ -z $complaints ]] \
      && pass "desktop-file-validate accepts $entry" \
      || fail "desktop-file-validate: ${complaints:-exit status non-zero}"

    local name comment exec icon categories
    name=$(desktop_value "$entry" Name)
    comment=$(desktop_value "$entry" Comment)
    exec=$(desktop_value "$entry" Exec)
    icon=$(desktop_value "$entry" Icon)
    categories=$(desktop_value "$entry" Categories)
    [[ $name == Quorveen ]] && pass "Name=$name" || fail "Name is '$name'"
    [[ $comment == 注意力训练工具 ]] && pass "Comment=$comment" || fail "Comment is '$comment'"
    [[ ";$categories" == *";Game;"* ]] && pass "Categories=$categories" || fail "Categories '$categories' lack Game"
    # The menu starts the program by name, so it must be the installed command.
    [[ $exec == quorveen && -x $prefix/bin/$exec ]] && pass "Exec=$exec is installed" \
      || fail "Exec '$exec' is not the installed program"
    # ... and in the data folder, whose image/ and sound/ it then reads.
    local path
    path=$(desktop_value "$entry" Path)
    [[ $path == "$prefix/share/quorveen" ]] && pass "Path=$path" || fail "Path is '$path', not $prefix/share/quorveen"

    local theme_icon=$prefix/share/icons/hicolor/256x256/apps/$icon.png
    local kind
    kind=$(file -b "$theme_icon" 2>&1)
    [[ $kind == "PNG image data, 256 x 256, 8-bit/color RGBA"* ]] \
      && pass "Icon=$icon is a 256x256 RGBA PNG in the hicolor theme" \
      || fail "Icon=$icon: $theme_icon is '$kind'"
  fi

  local cue kind
  for cue in right wrong failed success; do
    kind=$(file -b "$prefix/share/quorveen/sound/${cue}_sound.wav" 2>&1)
    [[ $kind == "RIFF (little-endian) data, WAVE audio, Microsoft PCM, 16 bit, mono"* ]] \
      && pass "cue sound/${cue}_sound.wav" || fail "sound/${cue}_sound.wav is '$kind'"
  done
  for picture in z f; do
    kind=$(file -b "$prefix/share/quorveen/image/$picture.png" 2>&1)
    [[ $kind == "PNG image data, 200 x 200,"* ]] && pass "donation picture image/$picture.png" \
      || fail "image/$picture.png is '$kind'"
  done

  # Named by the component ID, which ends in the product's name.
  local metainfo=("$prefix"/share/metainfo/*.quorveen.metainfo.xml)
  if [[ ${#metainfo[@]} == 1 && -f ${metainfo[0]} ]]; then
    local verdict
    verdict=$(appstreamcli validate --no-net --strict "${metainfo[0]}" 2>&1) \
      && pass "appstreamcli accepts ${metainfo[0]}" || fail "appstreamcli validate: $verdict"
    grep -q '<launchable type="desktop-id">quorveen.desktop</launchable>' "${metainfo[0]}" \
      && pass "the metainfo launches quorveen.desktop" || fail "the metainfo names no quorveen.desktop"
  else
    fail "not one AppStream metainfo file in $prefix/share/metainfo: ${metainfo[*]}"
  fi

  if gzip -t "$manual" 2>/dev/null; then
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
    [[ -z $warnings ]] && pass "manual page $manual" || fail "manual page warnings: $warnings"
  else
    fail "no gzip-compressed manual page $manual"
  fi

  [[ $(head -n 1 "$docs/copyright" 2>/dev/null) == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] \
    && grep -qx 'License: GPL-3+' "$docs/copyright" \
    && pass "machine-readable copyright file, GPL-3+" || fail "$docs/copyright is not a DEP-5 file under GPL-3+"
  gzip -t "$docs/changelog.gz" 2>/dev/null && pass "changelog" || fail "no gzip-compressed $docs/changelog.gz"
}
