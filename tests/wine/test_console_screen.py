"""The Windows installer's output on the console itself, under Wine.

The other suites pass standard output through a pipe; here it is the
console: the Win32 driver runs the installer there (driver screen) and keeps
a file holding the text the console shows, which is compared with the
transcript as the user sees it (the typed word echoed by the console, lines
without their trailing blanks). The console shows characters of its own
code page (437 under Wine) and the installer's texts are in the ANSI code
page, yet a folder named beyond ASCII must show as it is named: in a
single-byte code page (1252) and in a double-byte one (932, whose kanji can
end in the byte of a backslash). Run inside tests/wine/with-wine.sh.
"""
import os
import shutil
import subprocess

import pytest

from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from wine import session
from wine.session import (DIALOG_TITLE, FOLDER, WAIT_LIMIT, Keys, Pick, Session, check_no_record, install_run,
                          recorded_uninstall_run)
from wine.test_end_to_end import check_installed


class ScreenSession(Session):
    """One run of the installer with the console as its standard output;
    `dialog_title` is the folder dialog's title in this Wine's language, or
    "*" for any."""

    driver_mode = "screen"
    output_suffix = ".screen"

    def __init__(self, world, name, dialog_title=DIALOG_TITLE):
        super().__init__(world, name)
        self.dialog_title = dialog_title

    def expected_bytes(self):
        return "\n".join(line.rstrip(" ") for line in self.expected.split("\n")).encode("utf-8")

    def step(self, step):
        if isinstance(step, Pick):
            self.drive("pick", self.dialog_title, step.folder)
            return
        super().step(step)
        # The console echoes a word as the line read takes it; single keys
        # are read unechoed.
        if isinstance(step, Keys) and step.keys[-1:] == ("Enter",):
            self.expected += "".join(step.keys[:-1]) + "\n"


def play(world, name, steps, **options):
    session.play(world, name, steps, ScreenSession, **options)


def check_removed(world):
    for name in (APP_NAME, ICON_NAME):
        assert not os.path.lexists(os.path.join(world.folder, name)), "%s was not removed" % name
    assert not os.path.lexists(os.path.join(world.desktop, SHORTCUT_NAME)), "the shortcut was not removed"
    check_no_record()


def in_folder_named(world, name):
    """The chosen folder becomes one called `name` on the desktop."""
    world.folder = os.path.join(world.desktop, name)
    os.mkdir(world.folder)
    world.folder_path = world.folder_path.rsplit("\\", 1)[0] + "\\" + name


def code_page_writing(world, name):
    """This Wine's ANSI code page; skips unless it can write `name`."""
    codepage = world.driver("codepage")
    try:
        name.encode("cp" + codepage)
    except (LookupError, UnicodeEncodeError):
        pytest.skip("the ANSI code page %s of this Wine cannot write %r" % (codepage, name))
    return codepage


def install_then_uninstall(world, pick=FOLDER, **options):
    """Into the world's folder, chosen in the dialog as `pick`."""
    play(world, "install", install_run(world.folder_path, pick=pick), **options)
    for name, image in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
        with open(os.path.join(world.folder, name), "rb") as f:
            assert f.read() == image, "%s was not installed whole" % name
    play(world, "uninstall", recorded_uninstall_run(world.folder_path + "\\"), **options)
    check_removed(world)


def japanese_locale(world, monkeypatch):
    """A Japanese locale of the case's own, compiled into its work folder (the
    machine's locales stay as they are), for every Wine process from here on:
    the character type, and with it the ANSI code page, Japanese; messages
    and file names as before."""
    source = "/usr/share/i18n/locales/ja_JP"
    if not shutil.which("localedef") or not os.path.isfile(source):
        pytest.skip("no Japanese locale to run Wine with: localedef or %s (Debian's locales package) is missing"
                    % source)
    folder = os.path.join(world.work_dir, "locales")
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(folder, "ja_JP.UTF-8")],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
    if not os.path.isdir(os.path.join(folder, "ja_JP.UTF-8")):
        pytest.skip("the Japanese locale could not be compiled: %s" % made.stderr.decode("latin-1").strip())
    monkeypatch.setenv("LOCPATH", folder)
    monkeypatch.delenv("LC_ALL", raising=False)
    monkeypatch.setenv("LC_CTYPE", "ja_JP.UTF-8")


def ascii_install_uninstall(world, monkeypatch):
    """The same transcript as through the pipe."""
    play(world, "install", install_run(world.folder_path))
    check_installed(world)
    play(world, "uninstall", recorded_uninstall_run(world.folder_path + "\\"))
    check_removed(world)


def beyond_ascii_1252(world, monkeypatch):
    """The confirmation and the progress lines show the folder as it is named."""
    name = "J\u00fcrgen-\u00e9"
    codepage = code_page_writing(world, name)
    assert codepage == "1252", "this Wine's ANSI code page is %s, not 1252" % codepage
    in_folder_named(world, name)
    install_then_uninstall(world, pick=name)


def double_byte_932(world, monkeypatch):
    """Katakana, and a kanji whose second byte is that of a backslash."""
    japanese_locale(world, monkeypatch)
    name = "\u30b2\u30fc\u30e0\u8868"
    codepage = code_page_writing(world, name)
    if codepage != "932":
        pytest.skip("Wine runs with the ANSI code page %s, not 932, in the Japanese locale" % codepage)
    in_folder_named(world, name)
    # The dialog speaks Japanese too.
    install_then_uninstall(world, pick=name, dialog_title="*")


CASES = [ascii_install_uninstall, beyond_ascii_1252, double_byte_932]


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=case.__name__) for case in CASES])
def test_case(case, world, monkeypatch):
    case(world, monkeypatch)
