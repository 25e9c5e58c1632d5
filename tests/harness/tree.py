"""A folder tree as it is at one moment, and what changed between two such
moments: every path's kind, mode and link target or content digest."""
import hashlib
import os
import stat


def file_state(data, mode=None):
    """A plain file holding `data`; with no mode, whatever mode the system
    gives it (Wine makes the .exe files it writes executable)."""
    return ("file", mode, len(data), hashlib.sha256(data).hexdigest())


def path_state(path):
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISDIR(info.st_mode):
        return ("folder", stat.S_IMODE(info.st_mode))
    # A FIFO or a device is never opened: a read could wait for ever.
    if not stat.S_ISREG(info.st_mode):
        return ("special", stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode))
    with open(path, "rb") as f:
        return file_state(f.read(), stat.S_IMODE(info.st_mode))


def snapshot(*roots):
    """{path: state} of everything under the roots (the roots themselves excluded)."""
    state = {}
    for root in roots:
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(folder, name)
                state[path] = path_state(path)
    return state


def matches(wanted, got):
    if wanted is None or got is None or wanted[0] != "file" or wanted[1] is not None:
        return wanted == got
    return got[0] == "file" and got[2:] == wanted[2:]


def differences(before, after, changes=None):
    """How `after` differs from `before` with `changes` made ({path: state,
    or None for gone}), one line a path; empty when it is just that."""
    wanted = dict(before)
    for path, state in (changes or {}).items():
        if state is None:
            wanted.pop(path, None)
        else:
            wanted[path] = state
    return ["%s: %r, wanted %r" % (path, after.get(path), wanted.get(path))
            for path in sorted(set(wanted) | set(after)) if not matches(wanted.get(path), after.get(path))]


def temporaries(*roots, prefixes=("~",)):
    """The names under the roots that the installer's writes leave when they
    go wrong: payload temporaries ("~" in place of a name's first character)
    and whatever else `prefixes` names."""
    return sorted(os.path.join(folder, name) for root in roots for folder, folders, files in os.walk(root)
                  for name in folders + files if name.startswith(tuple(prefixes)))
