#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   tools/deps.sh native    the native build and its tests
#   tools/deps.sh all       both builds, the Wine tests, the benchmarks and tools/lint.sh
set -euo pipefail

native=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pytest liblnk-utils)
windows=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb x11-apps icoutils python3-pefile procps time locales)
lint=(shellcheck flake8)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${lint[@]}") ;;
  *) echo "usage: $0 [native|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
apt-get install -y -q "${missing[@]}" >&2
