#!/bin/sh
# Installs the Debian packages listed in tools/packages.txt that are missing.
# When another apt-get or dpkg holds the package lock, it waits for it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
packages=$(grep -v '^#' "$here/packages.txt" | grep -v '^$' | tr '\n' ' ')
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Wait up to ten minutes for a lock another apt run holds.
wait_for_lock="-o DPkg::Lock::Timeout=600"
echo "Installing:$missing"
# The package lists' lock is not covered by the timeout: try again a few times.
tries=0
until $sudo apt-get $wait_for_lock update -qq; do
  tries=$((tries + 1))
  [ "$tries" -lt 20 ] || exit 1
  echo "apt-get update failed (another apt run?); trying again in 30 s" >&2
  sleep 30
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get $wait_for_lock install -y -qq $missing >/dev/null
