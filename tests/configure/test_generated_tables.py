"""The tables the installer's sources hold as written by tools/: each is
what its script writes now from the data Debian ships."""
import os
import subprocess
import sys

import pytest

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))

# the script in tools/ (given the file to write) and the table it writes
TABLES = [
    pytest.param("unseen_characters.py", "installer/platform/unseen_ranges.inc",
                 id="unseen_characters_from_the_unicode_character_database"),
]


@pytest.mark.parametrize("script, table", TABLES)
def test_table(script, table, tmp_path):
    written = tmp_path / os.path.basename(table)
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools", script), str(written)], check=True)
    with open(os.path.join(SOURCE, table), encoding="utf-8") as f:
        checked_in = f.read()
    assert written.read_text(encoding="utf-8") == checked_in, f"{table} is not what tools/{script} writes"
