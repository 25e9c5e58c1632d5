#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (the native-sanitize preset: clang,
# libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for
# SECONDS (60 by default) on a copy of its seed corpus, one after the other.
# Fails on the first target that finds a fault; the input that shows it is
# left in build/native-sanitize/fuzz/ and named in the output.
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset native-sanitize >/dev/null
cmake --build --preset native-sanitize -j "$(nproc)" --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  mkdir "$work/$name"
  cp -R "$seeds." "$work/$name/"
  echo "== $name: $seconds s"
  build/native-sanitize/fuzz/"$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build/native-sanitize/fuzz/"$name"- "$work/$name" 2>"$work/$name.log" || {
    cat "$work/$name.log" >&2
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+.*DONE)' "$work/$name.log" || true
done
