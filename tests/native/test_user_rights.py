"""The user's own places with the user's own rights: the stand-in started
through sudo, as root for the user `nobody` (SUDO_UID and SUDO_GID), reaches
the desktop and the record with that user's rights, and the install folder
with root's. The user's home and configuration are the user's; the install
folder, root's, is one the user may not write. Root only: elsewhere there is
no sudo to stand for.
"""
import os
import pwd

import pytest

from harness import dialogue, tree
from harness.dialogue import APP_NAME, ICON_NAME
from native.cases import (Case, check_folder, check_shortcut, install_run, only_the_footprint_removed, run_case, table,
                          uninstall_run)
from native.world import KEY_PATH, write

PLANTED_SHORTCUT = b"a shortcut only root may delete"


def under_sudo(desktop_mode, desktop_owned_by_user, uid=None):
    """The world as sudo hands it over for `nobody` (or SUDO_UID `uid`): the
    desktop of `desktop_mode`, the user's or root's."""
    def setup(world):
        if os.geteuid() != 0:
            pytest.skip("sudo's rights can be stood for by root only")
        user = pwd.getpwnam("nobody")
        world.env.update(SUDO_UID=str(user.pw_uid) if uid is None else uid, SUDO_GID=str(user.pw_gid),
                         SUDO_USER="nobody")
        os.chmod(world.root, 0o755)
        for folder in (world.home, world.config):
            os.chown(folder, user.pw_uid, user.pw_gid)
        if desktop_owned_by_user:
            os.chown(world.desktop, user.pw_uid, user.pw_gid)
        os.chmod(world.desktop, desktop_mode)
        os.chmod(world.folder, 0o755)
        world.sudo_user = user
    return setup


def owner(path):
    return os.lstat(path).st_uid


def check_user_owns_the_record(world):
    """Every folder and file the install made in the configuration is the user's."""
    path = world.config
    for level in KEY_PATH:
        path = os.path.join(path, level)
        assert owner(path) == world.sudo_user.pw_uid, f"{level} is not the user's"
    assert owner(world.record) == world.sudo_user.pw_uid, "the record's value is not the user's"
    for name in (APP_NAME, ICON_NAME):
        assert owner(world.installed(name)) == 0, f"{name} is not root's"


def installed_as_the_user(world):
    check_folder(world)
    check_user_owns_the_record(world)
    check_shortcut(world)
    assert owner(world.shortcut) == world.sudo_user.pw_uid, "the shortcut is not the user's"


def installed_without_shortcut(world):
    check_folder(world)
    check_user_owns_the_record(world)
    assert not os.path.lexists(world.shortcut), "a shortcut where the user may not add one"


def install_then_uninstall(after_install, planted):
    """An install checked by `after_install`, then an uninstall; with
    `planted`, a shortcut that only root may delete is on the desktop first."""
    def runs(world):
        install = install_run(world)

        def plant(world):
            after_install(world)
            if planted:
                write(world.shortcut, PLANTED_SHORTCUT, mode=0o644)
        install.after = plant
        return [install, uninstall_run(world)]
    return runs


def footprint_removed(world, before):
    """The footprint went, the empty levels of the registry above the key
    too (the install made them, the uninstall leaves them), and nothing else
    changed."""
    levels = [os.path.join(world.config, *KEY_PATH[:count]) for count in range(len(KEY_PATH) - 1, 0, -1)]
    for level in levels:
        os.rmdir(level)
    only_the_footprint_removed(world, before)


def shortcut_kept(world, before):
    """Only the planted shortcut is left of the footprint."""
    assert open(world.shortcut, "rb").read() == PLANTED_SHORTCUT, "the planted shortcut is gone"
    os.unlink(world.shortcut)
    footprint_removed(world, before)


def install_for_no_such_user(world):
    """An install whose desktop and record get nothing: the record is
    reported as not opened."""
    install = install_run(world)
    install.stdout = install.stdout.replace(dialogue.RECORD_SET.encode(), dialogue.NO_RECORD.encode())

    def nothing_in_the_users_places(world):
        check_folder(world)
        assert os.listdir(world.desktop) == [], "something on the desktop"
        assert os.listdir(world.config) == [], "something in the configuration"
    install.after = nothing_in_the_users_places
    return [install]


def only_the_installed_files(world, before):
    after = tree.snapshot(world.root)
    for name in (APP_NAME, ICON_NAME):
        after.pop(world.installed(name))
    assert not tree.differences(before, after), "changed outside the install folder"


CASES = [
    Case("under sudo an ordinary desktop gets the user's shortcut",
         install_then_uninstall(installed_as_the_user, planted=False),
         setup=under_sudo(0o755, desktop_owned_by_user=True), check=footprint_removed, fault=True),
    Case("under sudo a desktop only root may write gets no shortcut and keeps root's",
         install_then_uninstall(installed_without_shortcut, planted=True),
         setup=under_sudo(0o755, desktop_owned_by_user=False), check=shortcut_kept, fault=True),
    # sudo names the user by number: one this system does not know is no
    # one whose rights the stand-in could take, and root's are not theirs.
    *[Case(f"under sudo for {what} the desktop and the record get nothing", install_for_no_such_user,
           setup=under_sudo(0o755, desktop_owned_by_user=True, uid=uid), check=only_the_installed_files, fault=True)
      for what, uid in (("a user number that is no number", "nobody"), ("no user of that number", "4000000000"))],
]


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
