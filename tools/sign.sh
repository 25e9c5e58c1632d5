#!/usr/bin/env bash
# Signs the Windows installer with Authenticode (SHA-256), for a release:
#   tools/sign.sh --pkcs12 FILE --password-file FILE [--timestamp URL] INPUT OUTPUT
# FILE is the publisher's PKCS#12 container (certificate, its chain and the
# private key); the password is read from --password-file by osslsigncode
# itself, so it appears on no command line, in no output and in no log. The
# signing time is SOURCE_DATE_EPOCH, else the time of the last commit, so the
# same inputs give the same signed bytes. A time-stamp server (--timestamp,
# RFC 3161) keeps the signature valid after the certificate expires; its
# answer carries its own time, so a time-stamped file is not reproducible.
# INPUT is left as it is. Check the result with:
#   osslsigncode verify -in OUTPUT [-CAfile the publisher's root]
set -euo pipefail

usage() {
  echo "usage: $0 --pkcs12 FILE --password-file FILE [--timestamp URL] INPUT OUTPUT" >&2
  exit 2
}

pkcs12=
password_file=
timestamp=
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12) [ $# -ge 2 ] || usage; pkcs12=$2; shift 2 ;;
    --password-file) [ $# -ge 2 ] || usage; password_file=$2; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "sign: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
if [ ${#positional[@]} -ne 2 ] || [ -z "$pkcs12" ] || [ -z "$password_file" ]; then
  usage
fi
input=${positional[0]}
output=${positional[1]}

if ! command -v osslsigncode >/dev/null; then
  echo "sign: osslsigncode is not installed (tools/deps.sh all installs it)" >&2
  exit 1
fi
for file in "$pkcs12" "$password_file" "$input"; do
  if [ ! -f "$file" ]; then
    echo "sign: no file $file" >&2
    exit 1
  fi
done

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  signing_time=$SOURCE_DATE_EPOCH
elif ! signing_time=$(git -C "$(dirname "$0")" log -1 --format=%ct 2>/dev/null) || [ -z "$signing_time" ]; then
  echo "sign: no SOURCE_DATE_EPOCH and no commit to take the signing time from" >&2
  exit 1
fi
case "$signing_time" in
  ''|*[!0-9]*) echo "sign: the signing time must be seconds since 1970, not '$signing_time'" >&2; exit 1 ;;
esac

# Written beside OUTPUT and moved over it once whole: a failed signing
# leaves no half-written file under the release's name.
partial=$(mktemp "$(dirname "$output")/.sign.XXXXXX")
trap 'rm -f "$partial"' EXIT
rm -f "$partial"  # osslsigncode creates its output itself

command=(osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "ZORP2.2" -time "$signing_time")
[ -n "$timestamp" ] && command+=(-ts "$timestamp")
command+=(-in "$input" -out "$partial")
if ! "${command[@]}" >/dev/null; then
  echo "sign: osslsigncode could not sign $input" >&2
  exit 1
fi
mv -f "$partial" "$output"
trap - EXIT
echo "signed: $output (signing time $(date -u -d "@$signing_time" '+%Y-%m-%d %H:%M:%S UTC'))"
