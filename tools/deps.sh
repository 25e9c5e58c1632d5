#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   tools/deps.sh run       the native installer alone, as ./run.sh builds it
#   tools/deps.sh native    the native build and its tests
#   tools/deps.sh all       both builds, the Wine tests, the benchmarks, signing
#                           (tools/sign.sh), tools/lint.sh and the busy-machine
#                           check
set -euo pipefail

# The installer built without its tests needs no Python: the build's Python
# scripts are the Windows form's.
run=(cmake make g++)
# clang and its runtimes (libclang-rt-dev: the sanitizers' and libFuzzer's)
# build the native-sanitize preset and the fuzz targets; unicode-data is the
# database the checked-in table of unseen characters is checked against.
native=("${run[@]}" unicode-data libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pytest python3-pytest-xdist
        python3-pytest-timeout python3-pexpect liblnk-utils clang libclang-rt-dev)
windows=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb x11-apps icoutils python3-pefile python3-pil procps time locales
         osslsigncode openssl)
# Taken from Debian 12's backports: the signing is checked with osslsigncode
# 2.9 from there, not bookworm's own 2.5.
backports=(osslsigncode)
lint=(shellcheck flake8 clang-format)
# The busy machine the test run must hold on (docs/testing.md, What a run costs).
load=(stress-ng)

case "${1:-all}" in
  run) wanted=("${run[@]}") ;;
  native) wanted=("${native[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${lint[@]}" "${load[@]}") ;;
  *) echo "usage: $0 [run|native|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  echo "(osslsigncode from bookworm-backports on Debian 12: sudo apt-get install -t bookworm-backports osslsigncode)" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
from_backports=()
from_release=()
for package in "${missing[@]}"; do
  if [[ " ${backports[*]} " == *" $package "* ]]; then from_backports+=("$package"); else from_release+=("$package"); fi
done
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ ${#from_backports[@]} -gt 0 ] && [ "$codename" = bookworm ] &&
   ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # Backports come from the mirror the machine already takes bookworm from.
  mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk '/^URIs:/ { print $2; exit } /^deb .* bookworm / { print $2; exit }')
  if [ -n "$mirror" ]; then
    echo "Enabling bookworm-backports for: ${from_backports[*]}" >&2
    printf '%s\n' "Types: deb" "URIs: $mirror" "Suites: bookworm-backports" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >/etc/apt/sources.list.d/bookworm-backports.sources
  fi
fi
apt-get update -q >&2
[ ${#from_release[@]} -eq 0 ] || apt-get install -y -q "${from_release[@]}" >&2
if [ ${#from_backports[@]} -gt 0 ]; then
  if grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    apt-get install -y -q -t bookworm-backports "${from_backports[@]}" >&2
  else
    apt-get install -y -q "${from_backports[@]}" >&2
  fi
fi
