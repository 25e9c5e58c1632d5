#!/usr/bin/env bash
# Makes a release: the Windows installer built from the tree's last commit
# and signed by tools/sign.sh:
#   tools/release.sh --pkcs12 FILE --password-file FILE [--timestamp URL]
#                    [--app-payload FILE] [--icon-payload FILE] OUTPUT
# The tree must be clean: a git checkout where `git status --porcelain`
# lists nothing (no change to a tracked file, staged or not, and no file git
# does not ignore), so that what is built is the last commit and nothing
# else. The installer is then built in a new folder, build/release, with the
# `windows` preset (the payload files as given, else the tree's placeholder),
# and the tree is checked again: a commit made or a file changed meanwhile
# refuses the release. The signing time is the last commit's (unless
# SOURCE_DATE_EPOCH is set), so a release can be made again, byte for byte.
set -euo pipefail

usage() {
  echo "usage: $0 --pkcs12 FILE --password-file FILE [--timestamp URL] [--app-payload FILE] [--icon-payload FILE] OUTPUT" >&2
  exit 2
}

sign_options=()
configure_options=()
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12|--password-file|--timestamp) [ $# -ge 2 ] || usage; sign_options+=("$1" "$2"); shift 2 ;;
    # Absolute: the configure runs in the tree, not where this was started.
    --app-payload) [ $# -ge 2 ] || usage; configure_options+=("-DZORP_APP_PAYLOAD=$(realpath -m "$2")"); shift 2 ;;
    --icon-payload) [ $# -ge 2 ] || usage; configure_options+=("-DZORP_ICON_PAYLOAD=$(realpath -m "$2")"); shift 2 ;;
    -h|--help) usage ;;
    -*) echo "release: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 1 ] || usage
output=$(realpath -m "${positional[0]}")
root=$(cd "$(dirname "$0")/.." && pwd)

# The commit the tree is at, or a refusal saying what is not clean.
clean_commit() {
  local changes
  if ! changes=$(git -C "$root" status --porcelain 2>/dev/null); then
    echo "release: $root is no git checkout: there is no commit to release" >&2
    return 1
  fi
  if [ -n "$changes" ]; then
    echo "release: the tree is not clean; commit or remove these first:" >&2
    echo "$changes" >&2
    return 1
  fi
  git -C "$root" rev-parse HEAD
}

commit=$(clean_commit)
echo "release: building commit $commit in build/release" >&2
rm -rf "$root/build/release"
(cd "$root" && cmake --preset windows -B build/release -DZORP_BUILD_TESTS=OFF "${configure_options[@]}" >&2 &&
  cmake --build build/release -j "$(nproc)" >&2)

if ! after=$(clean_commit) || [ "$after" != "$commit" ]; then
  echo "release: the tree changed during the build (now at ${after:-no clean commit}); nothing signed" >&2
  exit 1
fi
"$root/tools/sign.sh" "${sign_options[@]}" "$root/build/release/ZORP2.2INS.exe" "$output"
