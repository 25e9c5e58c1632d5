#!/usr/bin/env bash
# Checks the scripts, the Python and the C and C++ layout: shellcheck over
# every shell script, flake8 (settings in .flake8) over every Python file,
# clang-format (the tree's .clang-format) over every C and C++ file, each of
# the tree, tracked or new. Hand-laid tables of cases are fenced with
# "// clang-format off" and "// clang-format on". Quiet and status 0 when all
# are clean.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in shellcheck flake8 clang-format; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: $tool is not installed (tools/deps.sh all installs it)" >&2
    exit 1
  fi
done

shell_scripts=()
python_files=()
c_files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case "$file" in
    *.py) python_files+=("$file") ;;
    *.sh) shell_scripts+=("$file") ;;
    *.c | *.cpp | *.h) c_files+=("$file") ;;
    *)
      # Scripts without an extension, by their first line.
      if head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$'; then
        shell_scripts+=("$file")
      elif head -n 1 "$file" | grep -qE '^#!.*python3?$'; then
        python_files+=("$file")
      fi
      ;;
  esac
done < <(git ls-files -z --cached --others --exclude-standard)

status=0
shellcheck "${shell_scripts[@]}" || status=1
flake8 "${python_files[@]}" || status=1
clang-format --dry-run -Werror "${c_files[@]}" || status=1
exit $status
