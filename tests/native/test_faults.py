"""Faults and hostile input for the native installer, played in a terminal
(cases.py): links, read-only files, a key with a subkey, a full disk, a
file-size limit, records no installer would write, closed standard streams,
a relative HOME, no desktop folder and an application still held. The full-disk case mounts a
small tmpfs in a mount namespace of the test process's own.
"""
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

from harness import dialogue
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from native.cases import (CHECK_AGAIN, DIALOG_TITLE, FIRST_PROMPT, FOLDER_PROMPT, NO_RECORD, OLDER_APPLICATION,
                          OLDER_ICON, UNINSTALL_BANNER, UNINSTALL_HEADING, Case, check_folder,
                          check_record_and_shortcut, check_uninstalled, confirm, dialog_shown, install_output,
                          install_run, record_case, run_case, table, uninstall_run, untouched)
from native.terminal import RunPlan, key, out, shown, tty
from native.world import UNDER_STRACE, World, hold, plant_record, private_tmpfs, read, write


def plant_links(world):
    """Whatever is found at the footprint's names is replaced, nothing
    written through it: links to a file outside at the application and the
    shortcut, and the record's value with another type."""
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    os.symlink(os.path.join(world.root, "outside"), world.installed(APP_NAME))
    os.symlink(os.path.join(world.root, "outside"), world.shortcut)
    plant_record(world, "REG_DWORD", b"\x01\0\0\0")


def plant_install_with_links(world):
    world.plant_install()
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    for path in (world.installed(APP_NAME), world.installed(ICON_NAME), world.shortcut):
        os.unlink(path)
        os.symlink(os.path.join(world.root, "outside"), path)


def check_outside_untouched(world, before):
    outside = os.path.join(world.root, "outside")
    assert read(outside) == b"outside the footprint", "the file outside was written through a link"
    assert stat.S_IMODE(os.stat(outside).st_mode) == 0o444, "the mode of the file outside changed"


def plant_read_only_install(world):
    world.plant_install()
    os.chmod(world.installed(APP_NAME), 0o444)
    os.chmod(world.shortcut, 0o444)


def check_read_only_shortcut_kept(world, before):
    assert os.listdir(world.folder) == ["saves.dat"], "left in the folder"
    assert os.path.exists(world.shortcut), "the read-only shortcut was removed"
    assert read(world.shortcut) == b"an earlier shortcut", "the read-only shortcut changed"
    assert not os.path.lexists(world.key), "the record key is still there"


def install_over_read_only_application(world):
    plan = install_run(world)
    plan.stdout = install_output(world, failed={APP_NAME})
    plan.after = None
    return [plan]


def check_read_only_application_kept(world, before):
    assert read(world.installed(APP_NAME)) == OLDER_APPLICATION, "the read-only application was replaced"
    assert read(world.installed(ICON_NAME)) == read(world.icon), "the icon differs from the payload input"
    assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "files in the folder"


def plant_install_with_subkey(world):
    world.plant_install()
    os.mkdir(os.path.join(world.key, "Extra"))


def check_key_kept(world, before):
    assert os.path.isdir(os.path.join(world.key, "Extra")), "the subkey went"
    assert os.path.exists(world.record), "the record value of a key with a subkey went"


def plant_install_with_immutable_parent(world):
    """The record key's parent folder immutable (chattr +i, as root on a
    file system that keeps the flag): the key's folder cannot be removed."""
    world.plant_install()
    parent = os.path.dirname(world.key)
    if os.geteuid() != 0:
        pytest.skip("only root can make a folder immutable")
    made = subprocess.run(["chattr", "+i", parent], capture_output=True)
    if made.returncode != 0:
        pytest.skip("chattr +i refused here: " + made.stderr.decode(errors="replace").strip())
    world.cleanups.append(lambda: subprocess.run(["chattr", "-i", parent], check=True))


def check_key_whole(world, before):
    assert os.listdir(world.key) == ["InstallPath.REG_SZ"], "the key's values changed"
    assert read(world.record) == world.install_directory().encode() + b"\0", "the record value changed"
    assert os.listdir(os.path.dirname(world.key)) == [os.path.basename(world.key)], "beside the key"


def folder_text_of_length(world, length):
    """An absolute folder's text, `length` characters with its trailing
    separator, inside the world."""
    prefix = world.root + "/long/"
    budget = length - len(prefix)  # each part costs its length and a separator
    parts = []
    while budget > 0:
        size = budget - 1 if budget - 1 <= 200 else min(200, budget - 3)
        assert size > 0, f"no folder of {length} characters fits under {world.root}"
        parts.append("d" * size)
        budget -= size + 1
    text = prefix + "/".join(parts) + "/"
    assert len(text) == length, f"folder text of {len(text)} characters, wanted {length}"
    return text


LONGEST_RECORD = b"/" + b"a" * 253 + b"/"  # 255 characters: the read limit with its terminator
RECORD_CASES = [
    # Read: the path is shown; "exit" leaves it alone (the folder is not there).
    Case("record of 255 characters", lambda w: [RunPlan(
        [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, LONGEST_RECORD, b"exit\r"),
        FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + LONGEST_RECORD + CHECK_AGAIN)],
        setup=lambda w: plant_record(w, "REG_SZ", LONGEST_RECORD + b"\0"), check=untouched, fault=True),
    record_case("record of 256 characters", "REG_SZ", lambda w: folder_text_of_length(w, 256).encode() + b"\0", None,
                decoys=lambda w: [folder_text_of_length(w, 256)]),
    record_case("record of 33,000 characters", "REG_SZ", lambda w: folder_text_of_length(w, 33000).encode() + b"\0",
                None),
    record_case("record without its terminating zero", "REG_SZ", lambda w: w.install_directory().encode(),
                lambda w: w.install_directory().encode()),
    record_case("expandable record", "REG_EXPAND_SZ", lambda w: b"%HOME%/" + os.path.basename(w.folder).encode()
                + b"/\0", lambda w: w.home.encode() + b"/" + os.path.basename(w.folder).encode() + b"/",
                folder_name="home/games"),
    # Expanded, it climbs: no install wrote it.
    record_case("expandable record that climbs", "REG_EXPAND_SZ", lambda w: b"%HOME%/../decoys/\0", None,
                decoys=lambda w: [w.root + "/decoys/"]),
    # A name that is not set stays as written, and leaves a relative path.
    record_case("expandable record that stays relative", "REG_EXPAND_SZ", lambda w: b"%ZORP_UNSET%/games/\0", None,
                decoys=lambda w: ["%ZORP_UNSET%/games/"]),
    # A reader that ignored the type would take these bytes for a folder.
    record_case("record of type DWORD", "REG_DWORD", lambda w: w.root.encode() + b"/dword/\0", None,
                decoys=lambda w: [w.root + "/dword/"]),
    record_case("empty record", "REG_SZ", lambda w: b"\0", None),
    record_case("relative record", "REG_SZ", lambda w: b"games/\0", None, decoys=lambda w: ["games/"]),
    record_case("record without the separator", "REG_SZ", lambda w: w.folder.encode() + b"\0", None,
                decoys=lambda w: [w.folder]),
    # Only the form the folder dialog gives: a name for each level.
    record_case("record that climbs", "REG_SZ", lambda w: w.folder.encode() + b"/../decoys/\0", None,
                decoys=lambda w: [os.path.dirname(w.folder) + "/decoys/"]),
    record_case("record with a part that stays", "REG_SZ",
                lambda w: os.path.dirname(w.folder).encode() + b"/./decoys/\0", None,
                decoys=lambda w: [os.path.dirname(w.folder) + "/decoys/"]),
    record_case("record with an empty part", "REG_SZ", lambda w: os.path.dirname(w.folder).encode() + b"//decoys/\0",
                None, decoys=lambda w: [os.path.dirname(w.folder) + "/decoys/"]),
    record_case("record from two separators", "REG_SZ", lambda w: b"/" + w.root.encode() + b"/decoys/\0", None,
                decoys=lambda w: [w.root + "/decoys/"]),
]


# --- Disk full ---------------------------------------------------------------------


def fill_the_disk(world):
    """The install folder on a file system that holds older versions of both
    files and the user's own file, a page each, and room for one more copy
    of the application and no more: the new application fits beside its
    older version before it replaces it, and the icon then finds only the
    older application's page free."""
    page = os.sysconf("SC_PAGE_SIZE")
    app_pages = -(-os.path.getsize(world.app) // page)
    if os.path.getsize(world.icon) <= page:
        pytest.skip(f"the icon payload fits in one page ({page} bytes), so no file system can take the "
                    "application and then refuse the icon")
    own = read(world.other_file)
    os.unlink(world.other_file)
    private_tmpfs(world, world.folder, (3 + app_pages) * page)
    write(world.other_file, own)
    write(world.installed(APP_NAME), OLDER_APPLICATION)
    write(world.installed(ICON_NAME), OLDER_ICON)


def install_on_a_full_disk(world):
    plan = install_run(world)
    plan.stdout = install_output(world, failed={ICON_NAME})
    plan.after = None
    return [plan]


def check_icon_kept_on_a_full_disk(world, before):
    check_folder(world, icon=OLDER_ICON)
    check_record_and_shortcut(world)


# --- Found by trying it as a user would ---------------------------------------------


def closed_input_and_output(world):
    """Started with <&- >&-: the word cannot be read, so the run leaves at
    the confirmation; nothing the installer opened took descriptor 0 or 1."""
    steps = [key(b"y"), key(b"y"), tty(DIALOG_TITLE), key(world.folder.encode() + b"\r"),
             shown(dialog_shown(world.folder.encode()))]
    return [RunPlan(steps, b"", closed=(0, 1))]


def install_under_a_file_size_limit(world):
    """The application fits under the limit, the icon does not: its write
    fails as any other, and the rest of the install goes on."""
    plan = install_run(world)
    plan.stdout = install_output(world, failed={ICON_NAME})
    plan.file_size_limit = (os.path.getsize(world.app) + os.path.getsize(world.icon)) // 2
    plan.after = lambda w: check_record_and_shortcut(w)
    return [plan]


def check_icon_not_written(world, before):
    assert read(world.installed(APP_NAME)) == read(world.app), "the application differs from the payload input"
    assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, "saves.dat"]), "files in the folder"


def limit_between_the_images(world):
    if not os.path.getsize(world.app) < os.path.getsize(world.icon):
        pytest.skip("the application payload is not smaller than the icon, so no limit lets one through alone")


def plant_key_as_link(world):
    """The record's key is a link to another folder that holds files of its
    own, a record among them."""
    elsewhere = os.path.join(world.root, "elsewhere")
    os.makedirs(elsewhere)
    write(os.path.join(elsewhere, "InstallPath.REG_SZ"), world.install_directory().encode() + b"\0")
    write(os.path.join(elsewhere, "notes.txt"), b"someone else's notes")
    os.makedirs(os.path.dirname(world.key))
    os.symlink(elsewhere, world.key)


def uninstall_through_a_linked_key(world):
    """No record is read or deleted through the link: the key counts as
    missing, the folder is asked for, and N leaves."""
    steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT)]


def relative_home(world):
    """HOME names a folder relative to the current one, and no XDG variable
    is set but the desktop's: there is no configuration folder, so no record
    is written, and nothing appears under the current folder."""
    world.env["HOME"] = "relative-home"
    del world.env["XDG_CONFIG_HOME"]
    plan = install_run(world)
    directory = world.install_directory()
    plan.stdout = (dialogue.install_up_to_confirmation(world.folder) + dialogue.START_INSTALL
                   + dialogue.installing(directory + APP_NAME) + dialogue.installing(directory + ICON_NAME)
                   + dialogue.SHORTCUT_CREATED + dialogue.NO_RECORD + dialogue.INSTALL_CLOSING).encode()
    plan.after = None
    return [plan]


def remove_the_desktop(world):
    """No desktop folder where the stand-in looks last, $HOME/Desktop."""
    del world.env["XDG_DESKTOP_DIR"]
    os.rmdir(world.desktop)


def install_without_a_desktop(world):
    """The whole install's output, "creating shortcut on desktop" included;
    the files installed and recorded, and neither a shortcut nor a desktop
    for it made."""
    def check(w):
        check_folder(w)
        assert read(w.record) == w.install_directory().encode() + b"\0", "the record's value"
        assert not os.path.lexists(w.desktop), "a desktop was made"
    plan = install_run(world)
    plan.after = check
    return [plan]


def uninstall_with_the_application_held(world):
    """The application cannot be deleted (the game still running): the
    uninstall says so in the install's words and keeps the record, and once
    the application is let go, the same uninstall run again removes it."""
    let_go = hold(world, world.installed(APP_NAME))
    first = uninstall_run(world, dialogue.RECORD_KEPT)
    application = world.installed(APP_NAME)
    first.stdout = first.stdout.replace(dialogue.RECORD_KEPT.encode(),
                                        dialogue.cant_delete(application).encode() + dialogue.RECORD_KEPT.encode())

    def kept_then_let_go(w):
        assert sorted(os.listdir(w.folder)) == sorted([APP_NAME, "saves.dat"]), "files in the folder"
        assert read(application) == read(w.app), "the held application changed"
        assert not os.path.lexists(w.shortcut), "the shortcut is still there"
        assert read(w.record) == w.install_directory().encode() + b"\0", "the record was not kept"
        let_go()
    first.after = kept_then_let_go
    return [first, uninstall_run(world)]


# --- Temporary files the system will not delete ------------------------------------------

def append_only_folder(world):
    """The install folder, with older versions of both files, takes new
    files but lets none be renamed or deleted (chattr +a)."""
    write(world.installed(APP_NAME), OLDER_APPLICATION)
    write(world.installed(ICON_NAME), OLDER_ICON)
    if not shutil.which("chattr") or subprocess.run(["chattr", "+a", world.folder], capture_output=True).returncode:
        pytest.skip("the folder cannot be made append-only here: chattr +a takes root and a file system that has it "
                    "(tmpfs has not)")
    world.cleanups.append(lambda: subprocess.run(["chattr", "-a", world.folder], capture_output=True))


def install_into_an_append_only_folder(world):
    """Neither file can take its name: "Can't write" for both, the older
    ones kept, and of each file's temporary files the one the system would
    not delete stays, no more."""
    plan = install_run(world)
    plan.stdout = install_output(world, failed={APP_NAME, ICON_NAME})
    plan.leaves_temporary = 2

    def check(w):
        left = set(os.listdir(w.folder)) - {APP_NAME, ICON_NAME, "saves.dat"}
        assert left <= {"~ORP2.2.ex0", "~I.ic0"}, f"left in the folder: {sorted(left)}"
        assert read(w.installed(APP_NAME)) == OLDER_APPLICATION and read(w.installed(ICON_NAME)) == OLDER_ICON, \
            "an older file changed"
        assert read(w.record) == w.install_directory().encode() + b"\0", "the record's value"
    plan.after = check
    return [plan]


def failing_once(world, refused):
    """The command that runs the installer with the first deletion of the
    application's temporary file failing, and each of the `refused` calls
    on it (strace's fault injection); skipped without strace."""
    if not shutil.which("strace"):
        pytest.skip("no strace here to fail a system call")
    temporary = "~ORP2.2.ex0"  # as the calls name it, within the held folder
    outside = tempfile.mkdtemp(prefix="zorp-inject-")
    world.cleanups.append(lambda: shutil.rmtree(outside))
    through = os.path.join(outside, "failing")
    injections = " ".join(f"-e inject={calls}:error=EPERM{when}"
                          for calls, when in (("unlink,unlinkat", ":when=1"), (refused, "")))
    with open(through, "w") as f:
        f.write(UNDER_STRACE + f'exec strace -f -qq -o /dev/null -P {temporary} -e trace=unlink,unlinkat,{refused} '
                f'{injections} "$@"\n')
    os.chmod(through, 0o755)
    return through


def install_with_a_failed_deletion(world):
    """The application's move is refused and the first deletion of its
    temporary file fails: it is deleted again, and nothing of it stays; the
    icon installs."""
    plan = install_run(world)
    plan.stdout = install_output(world, failed={APP_NAME})
    plan.through = failing_once(world, "rename,renameat,renameat2")

    def check(w):
        assert sorted(os.listdir(w.folder)) == sorted([ICON_NAME, "saves.dat"]), "files in the folder"
        assert read(w.record) == w.install_directory().encode() + b"\0", "the record's value"
    plan.after = check
    return [plan]


def check_nothing_under_the_current_folder(world, before):
    assert not os.path.lexists(os.path.join(world.home, "relative-home")), "a tree under the current folder"
    check_folder(world)
    assert os.listdir(world.desktop) == [SHORTCUT_NAME], "unexpected desktop"


CASES = [
    Case("install over links and a record of another type", lambda w: [install_run(w)], setup=plant_links,
         check=check_outside_untouched, fault=True),
    Case("uninstall removes a link itself", lambda w: [uninstall_run(w)],
         setup=plant_install_with_links,
         check=lambda w, before: (check_uninstalled(w), check_outside_untouched(w, before)), fault=True),
    Case("install over a read-only application", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), OLDER_APPLICATION, mode=0o444),
         check=check_read_only_application_kept, fault=True),
    Case("install over a read-only application without unnamed files", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), OLDER_APPLICATION, mode=0o444),
         check=check_read_only_application_kept, fault=True, without_unnamed_files=True),
    Case("uninstall of read-only files", lambda w: [uninstall_run(w)], setup=plant_read_only_install,
         check=check_read_only_shortcut_kept, fault=True),
    Case("uninstall of a key with a subkey", lambda w: [uninstall_run(w, dialogue.RECORD_KEPT)],
         setup=plant_install_with_subkey, check=check_key_kept),
    Case("uninstall with the key's parent immutable keeps the key whole", lambda w: [uninstall_run(w, dialogue.RECORD_KEPT)],
         setup=plant_install_with_immutable_parent, check=check_key_whole, fault=True),
    Case("install on a full disk", install_on_a_full_disk, setup=fill_the_disk,
         check=check_icon_kept_on_a_full_disk, fault=True),
    Case("target in use", lambda w: [], fault=True,
         skip="POSIX has no share modes: a file that another process holds open can still be replaced and "
              "deleted, so no install or uninstall here is ever refused on that account"),
    Case("paths too long for the system", lambda w: [], fault=True,
         skip="the folder prompt refuses a folder whose installed files' paths pass 259 UTF-16 units, so an "
              "installed path is at most 259 units, 1,036 bytes of UTF-8, within PATH_MAX (4096), and the names "
              "added to the folder "
              "(ZORP2.2.exe, HI.ico and temporaries no longer than them) far within NAME_MAX (255): no path the "
              "installer forms can go past what the system can create"),
    Case("closed standard input and output", closed_input_and_output, check=untouched, fault=True),
    Case("install under a file-size limit", install_under_a_file_size_limit, setup=limit_between_the_images,
         check=check_icon_not_written, fault=True),
    Case("uninstall with the record's key a link", uninstall_through_a_linked_key, setup=plant_key_as_link,
         check=untouched, fault=True),
    Case("install without a desktop folder", install_without_a_desktop, setup=remove_the_desktop, fault=True),
    Case("relative HOME", relative_home, check=check_nothing_under_the_current_folder, fault=True),
    Case("install into an append-only folder", install_into_an_append_only_folder, setup=append_only_folder,
         fault=True),
    Case("install with a temporary's first deletion failed", install_with_a_failed_deletion, fault=True),
    Case("uninstall with the application held, then again", uninstall_with_the_application_held,
         setup=World.plant_install, check=lambda w, before: check_uninstalled(w), fault=True),
] + RECORD_CASES


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
