#!/usr/bin/env bash
# Measures the installer against its performance targets and prints a table
# of medians, also written to build/bench/results.md:
#   1 pacing       output time of a full install dialogue / the pauses it is
#                  meant to take (native, and the Windows build under Wine)
#   2 size         the Windows installer minus its payload, and where it goes
#   3 reproducible three clean builds of one tree in three folders, two as
#                  ./test.sh builds and one alone; both forms
#   4 embedding    time and peak memory to assemble the payload unit for
#                  synthetic payloads of 2,447,360 bytes, 25 MiB and 100 MiB
#   5 start-up     process start to the first character on standard output,
#                  and the same through ./run.sh on a built tree
#   6 install I/O  writing the two images through the payload stream / cp and sync
#
#   bench/run.sh            everything (about 6 minutes on 2 cores)
#   bench/run.sh --quick    fewer rounds and no reproducibility builds
#
# Builds what it needs under build/bench/ (the windows preset's configuration
# with the benchmark programs added, and the same for the native preset) and
# uses temporary folders under ${TMPDIR:-/tmp} for the rest. The Wine
# measurements run inside tests/wine/with-wine.sh, a throw-away Wine prefix.
# No timing is asserted: the exit status is 0 whenever every measurement ran.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/bench"
raw="$out/raw"
logs="$out/logs"
jobs=$(nproc)

quick=
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
if [ -n "$quick" ]; then
  pacing_rounds=2 startup_samples=10 wine_startup_samples=4 io_rounds=10 embed_runs=2
else
  pacing_rounds=5 startup_samples=30 wine_startup_samples=10 io_rounds=40 embed_runs=7
fi

say() { echo "bench: $*" >&2; }
# Runs a command with its output in a log; shows the log if it fails.
logged() {
  local log="$logs/$1.log"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "failed: $* (log: $log)"
    return 1
  fi
}

cd "$root"
mkdir -p "$raw" "$logs"
rm -f "$raw"/*

say "checking packages"
logged deps tools/deps.sh all
for tool in /usr/bin/time cmp sha256sum x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm python3; do
  if ! command -v "$tool" >/dev/null; then
    say "$tool is missing (Debian package: $(case $tool in /usr/bin/time) echo time ;; *) echo "see tools/deps.sh" ;; esac))"
    exit 1
  fi
done

{
  echo "date $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "nproc $(nproc)"
  echo "cpu $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "memory $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "kernel $(uname -sr)"
  echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "wine $(wine --version 2>/dev/null || echo none)"
  echo "gcc $(gcc -dumpfullversion) / mingw-w64 $(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
  echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo none)$(git -C "$root" status --porcelain 2>/dev/null | grep -q . && echo ' (with uncommitted changes)')"
} >"$raw/machine.txt"

# --- Builds ------------------------------------------------------------------------

say "building the native and the Windows forms with the benchmark programs"
logged configure-native cmake --preset native -B "$out/native" -DZORP_BUILD_BENCH=ON -DZORP_BUILD_TESTS=OFF
logged build-native cmake --build "$out/native" -j "$jobs"
logged configure-windows cmake --preset windows -B "$out/windows" -DZORP_BUILD_BENCH=ON -DZORP_BUILD_TESTS=OFF
logged build-windows cmake --build "$out/windows" -j "$jobs"

native_bin="$out/native/bench"
windows_bin="$out/windows/bench"
app_payload=$(sed -n 's/^ZORP_APP_PAYLOAD:[A-Z]*=//p' "$out/windows/CMakeCache.txt")
icon_payload=$(sed -n 's/^ZORP_ICON_PAYLOAD:[A-Z]*=//p' "$out/windows/CMakeCache.txt")

# --- 2 Size -------------------------------------------------------------------------

say "size: relinking the Windows installer without -s for its map and symbols"
# The installer's own link command, as CMake wrote it, without the strip and
# the import library, with a map file.
relink() {
  (cd "$out/windows/installer" && python3 - "$windows_bin" <<'EOF'
import shlex, subprocess, sys
bench = sys.argv[1]
lines = open("CMakeFiles/zorp_installer.dir/link.txt").read().splitlines()
args = shlex.split(next(line for line in lines if " -o " in line))
command, skip = [], False
for arg in args:
    if skip:
        skip = False
    elif arg == "-s" or arg.startswith("-Wl,--out-implib"):
        continue
    elif arg == "-o":
        command += ["-o", bench + "/ZORP2.2INS-unstripped.exe", "-Wl,-Map=" + bench + "/ZORP2.2INS.map"]
        skip = True
    else:
        command.append(arg)
subprocess.run(command, check=True)
EOF
  )
}
logged relink relink
python3 bench/size_report.py "$out/windows/ZORP2.2INS.exe" "$windows_bin/ZORP2.2INS-unstripped.exe" \
  "$windows_bin/ZORP2.2INS.map" "$app_payload" "$icon_payload" "$raw/size.txt" "$raw/size.md"

# --- 1 Pacing, native -----------------------------------------------------------------

say "pacing, native: $pacing_rounds rounds of a full install dialogue"
"$native_bin/bench_pacing" "$pacing_rounds" </dev/null >/dev/null 2>"$raw/pacing-native.txt"

# --- 5 Start-up, native -----------------------------------------------------------------

# ./run.sh's first warm-up builds its own build folder where it is not built
# yet; the runs measured find it built.
say "start-up, native: $startup_samples runs each, the installer, the floor and ./run.sh"
"$native_bin/bench_startup" "$startup_samples" 3 installer "$out/native/ZORP2.2INS" \
  --- floor "$native_bin/bench_first_char" --- run.sh "$root/run.sh" >"$raw/startup-native.txt"

# --- 6 Install I/O ----------------------------------------------------------------------

say "install I/O: payload stream, cp and sync, and cp alone in turn, $io_rounds rounds"
io_dir="$out/io"
rm -rf "$io_dir"
"$native_bin/bench_install_io" "$io_rounds" "$io_dir" "$app_payload" "$icon_payload" >"$raw/io.txt"
rm -rf "$io_dir"

# --- 4 Embedding ------------------------------------------------------------------------

say "embedding: assembling the payload unit for synthetic payloads"
embed_dir="$out/embed"
rm -rf "$embed_dir"
mkdir -p "$embed_dir"
embed_sizes=(2447360 26214400 104857600)
for size in "${embed_sizes[@]}"; do
  head -c "$size" /dev/urandom >"$embed_dir/app-$size.bin"
done
# The unit exactly as the build makes it: the generated payload.s with the
# application's file swapped for a synthetic one, assembled by the build's own
# command (compiler and flags from the build tree).
declare -A embed_compiler embed_flags
for form in native windows; do
  tree="$out/$form"
  embed_compiler[$form]=$(sed -n 's/^set(CMAKE_ASM_COMPILER "\(.*\)")$/\1/p' "$tree"/CMakeFiles/*/CMakeASMCompiler.cmake | head -n 1)
  embed_flags[$form]=$(sed -n 's/^ASM_FLAGS = //p' "$tree/payload/CMakeFiles/zorp_payload.dir/flags.make")
  real_app=$(sed -n 's/^[[:space:]]*\.incbin "\(.*\)"$/\1/p' "$tree/payload/payload.s" | head -n 1)
  for size in "${embed_sizes[@]}"; do
    unit="$embed_dir/$form-$size.s"
    sed "s|\"$real_app\"|\"$embed_dir/app-$size.bin\"|" "$tree/payload/payload.s" >"$unit"
    grep -q "app-$size.bin" "$unit" || { say "could not point $unit at the synthetic payload"; exit 1; }
  done
done
# The sizes and the two toolchains take turns, so that a change in the
# machine's load touches them all alike; the first pass fills the page cache
# and is not counted.
for ((run = 0; run <= embed_runs; run++)); do
  for form in native windows; do
    read -r -a flags <<<"${embed_flags[$form]}"
    for size in "${embed_sizes[@]}"; do
      unit="$embed_dir/$form-$size.s"
      start=$EPOCHREALTIME
      /usr/bin/time -f '%M' -o "$embed_dir/rss" "${embed_compiler[$form]}" "${flags[@]}" -o "$unit.o" -c "$unit"
      end=$EPOCHREALTIME
      rm -f "$unit.o"
      [ "$run" -eq 0 ] && continue
      echo "embed $form $size $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1e6 }') $(cat "$embed_dir/rss")" >>"$raw/embed.txt"
    done
  done
done
rm -rf "$embed_dir"

# --- Under Wine: 1 pacing and 5 start-up --------------------------------------------------

say "under Wine: pacing ($pacing_rounds rounds) and start-up ($wine_startup_samples runs)"
wine_part="$out/wine-part.sh"
cat >"$wine_part" <<EOF
#!/usr/bin/env bash
# Written by bench/run.sh; runs inside tests/wine/with-wine.sh.
set -euo pipefail
wine "$windows_bin/bench_pacing.exe" "$pacing_rounds" </dev/null >/dev/null 2>"$raw/pacing-wine.raw"
# On Windows the shell's desktop is always there; under Wine the first COM
# apartment of a session starts it (explorer.exe /desktop), and it ends a
# little after the last program on it. A program kept open holds it, as a
# Windows session would.
wine notepad.exe </dev/null >/dev/null 2>&1 &
keeper=\$!
for _ in \$(seq 100); do
  pgrep -f 'explorer.exe /desktop' >/dev/null && break
  sleep 0.2
done
"$native_bin/bench_startup" "$wine_startup_samples" 2 installer wine "$out/windows/ZORP2.2INS.exe" \
  --- floor wine "$windows_bin/bench_first_char.exe" >"$raw/startup-wine.txt"
kill \$keeper 2>/dev/null || true
EOF
chmod +x "$wine_part"
if [ -x tests/wine/with-wine.sh ]; then
  if logged wine tests/wine/with-wine.sh "$wine_part"; then
    grep '^pacing ' "$raw/pacing-wine.raw" >"$raw/pacing-wine.txt" || true
  else
    say "the Wine measurements failed; their rows say so"
  fi
  rm -f "$raw/pacing-wine.raw"
else
  say "tests/wine/with-wine.sh is missing: no Wine measurements"
fi

# --- 3 Reproducible build -------------------------------------------------------------------

if [ -z "$quick" ]; then
  say "reproducible build: three clean copies of the tree, both forms each (several minutes)"
  repro=$(mktemp -d "${TMPDIR:-/tmp}/zorp-repro.XXXXXX")
  trap 'rm -rf "$repro"' EXIT
  # The same tree (tracked and untracked files, no build output) in three
  # folders whose paths differ in length too. One snapshot, unpacked three
  # times, so that the copies are the same tree even while someone edits the
  # working one. No SOURCE_DATE_EPOCH: the suite sets none, and builds made
  # minutes apart show that no time reaches the output.
  git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' | tar --null -T - -cf "$repro/tree.tar"
  # As ./test.sh builds (the two are kept alike): the three presets side by
  # side, with the tests, the Windows one with twice as many jobs as there are
  # cores and the native ones with one job each. Each preset's output goes to
  # a log of its own.
  build_as_suite() {
    local copy=$1 name=$2 pids=() status=0 preset
    for preset in windows native native-sanitize; do
      local preset_jobs=1
      [ "$preset" = windows ] && preset_jobs=$((2 * jobs))
      (cd "$copy" && tools/build.sh -j "$preset_jobs" "$preset") >"$logs/repro-$name-$preset.log" 2>&1 &
      pids+=($!)
    done
    for preset in windows native native-sanitize; do
      if ! wait "${pids[0]}"; then
        tail -n 40 "$logs/repro-$name-$preset.log" >&2
        say "failed: building $preset in $copy (log: $logs/repro-$name-$preset.log)"
        status=1
      fi
      pids=("${pids[@]:1}")
    done
    return $status
  }
  # Alone: one form after the other, without the tests, on all cores.
  build_alone() {
    local copy=$1 name=$2 form
    for form in windows native; do
      logged "repro-$name-$form" bash -c "cd '$copy' && cmake --preset $form -DZORP_BUILD_TESTS=OFF && cmake --build --preset $form -j $jobs" ||
        return 1
    done
  }
  builds=("a/zorp suite" "second-copy/zorp-installer suite" "third/z alone")
  for build in "${builds[@]}"; do
    read -r folder how <<<"$build"
    copy="$repro/$folder"
    mkdir -p "$copy"
    tar -xf "$repro/tree.tar" -C "$copy"
    case $how in
      suite) say "reproducible build: $folder, as ./test.sh builds"; build_as_suite "$copy" "${folder%%/*}" ;;
      alone) say "reproducible build: $folder, alone"; build_alone "$copy" "${folder%%/*}" ;;
    esac
    echo "build $folder $how" >>"$raw/repro.txt"
  done
  read -r first _ <<<"${builds[0]}"
  for pair in "windows build/windows/ZORP2.2INS.exe" "native build/native/ZORP2.2INS"; do
    read -r form file <<<"$pair"
    for build in "${builds[@]}"; do
      read -r folder _ <<<"$build"
      echo "file $form $folder $(sha256sum "$repro/$folder/$file" | cut -d' ' -f1)" \
        "$(cmp -l "$repro/$first/$file" "$repro/$folder/$file" 2>/dev/null | wc -l)" >>"$raw/repro.txt"
    done
  done
  # Where two builds differ, the build folder usually shows up inside.
  for build in "${builds[@]}"; do
    read -r folder _ <<<"$build"
    copy="$repro/$folder"
    echo "paths $folder $(grep -c -a -F "$copy" "$copy/build/native/ZORP2.2INS" || true)" \
      "$(grep -c -a -F "$copy" "$copy/build/windows/ZORP2.2INS.exe" || true)" >>"$raw/repro.txt"
  done
  rm -rf "$repro"
  trap - EXIT
fi

# --- Table ----------------------------------------------------------------------------------

echo "load_end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw/machine.txt"
python3 bench/report.py "$raw" "$out/results.md"
say "written to build/bench/results.md"
