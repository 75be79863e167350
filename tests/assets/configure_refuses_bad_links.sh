#!/usr/bin/env bash
# Configuring refuses a donation link that is empty or would break out of the
# string it lands in, and an update address without a host to name the
# AppStream component after; each refusal names its variable.
# Usage: configure_refuses_bad_links.sh <source dir>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

refused() {
  local variable=$1 value=$2
  rm -rf "$scratch/build"
  local output status=0
  output=$(cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DQUORVEEN_BUILD_TESTS=OFF \
    -DQUORVEEN_BUILD_BENCHMARKS=OFF "-D$variable=$value" 2>&1) || status=$?
  if ((status != 0)) && [[ $output == *"$variable must be"* ]]; then
    echo "ok   $variable='$value' refused"
  else
    echo "FAIL $variable='$value': status $status"
    echo "$output" | tail -n 5
    failures=$((failures + 1))
  fi
}

refused QUORVEEN_DONATION_LINK_Z ''
refused QUORVEEN_DONATION_LINK_F 'https://example.org/"; system("rm -rf ~"); "'
refused QUORVEEN_UPDATE_URL 'example.org/quorveen'
((failures == 0))
