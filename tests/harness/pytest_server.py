"""A pytest kept started for one CTest run, so that a case does not pay for
starting Python and importing pytest again (a third of a CPU-second a case
here, more than the cases' own Python in the native suites).

  pytest_server.py start DIR       CTest's setup fixture: starts the server
  pytest_server.py stop DIR        its cleanup fixture
  pytest_server.py run DIR ARG...  a case: `python3 -m pytest ARG...`

`run` asks the server for the run, which a process forked from the server
makes with the case's own arguments, folder, environment and standard
streams; its exit status, or the signal that ended it, is the command's. A
signal the command gets is passed on to the run. When the command ends first
(CTest's timeout kills the command, not the run), the run and every process
under it are killed, as CTest kills a test's processes. Where no server
answers, `run` runs pytest itself.

DIR is its owner's alone (mode 0700) and the server serves its owner only:
pytest runs whatever code its arguments name. The server ends with the
process that started it (CTest), or when stopped.
"""
import array
import atexit
import json
import os
import select
import signal
import socket
import stat
import sys
import time

SOCKET_NAME = "server.sock"
LOG_NAME = "server.log"
# Arguments, folder and environment of a case; more than this is not a case's.
MESSAGE_LIMIT = 1 << 20
REQUEST_TIMEOUT = 10
START_TIMEOUT = 30


def private_directory(directory, create=False):
    """A descriptor of `directory` when it is this user's alone, or None."""
    if create:
        try:
            os.mkdir(directory, 0o700)
        except FileExistsError:
            pass
    try:
        fd = os.open(directory, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW)
    except OSError:
        return None
    st = os.fstat(fd)
    if st.st_uid != os.geteuid() or stat.S_IMODE(st.st_mode) & 0o077:
        os.close(fd)
        return None
    return fd


def socket_address(directory_fd):
    # Through the descriptor, the address stays short whatever the folder's depth.
    return "/proc/self/fd/%d/%s" % (directory_fd, SOCKET_NAME)


def connect(directory):
    directory_fd = private_directory(directory)
    if directory_fd is None:
        return None
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        connection.connect(socket_address(directory_fd))
    except OSError:
        connection.close()
        return None
    finally:
        os.close(directory_fd)
    return connection


# The case's command.

def run(directory, args):
    connection = connect(directory)
    if connection is not None:
        request = {"argv": args, "cwd": os.getcwd(), "environ": dict(os.environ)}
        try:
            streams = array.array("i", (0, 1, 2)).tobytes()
            connection.sendmsg([json.dumps(request).encode()], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, streams)])
            answer = connection.recv(64)
        except OSError:
            answer = b""
        if answer == b"started":
            return wait_for_run(connection)
        connection.close()
    os.execv(sys.executable, [sys.executable, "-m", "pytest"] + args)


def wait_for_run(connection):
    def pass_on(number, frame):
        try:
            connection.send(b"signal %d" % number)
        except OSError:
            pass
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, pass_on)
    answer = connection.recv(64).split()
    if len(answer) == 2 and answer[0] == b"exit":
        return int(answer[1])
    if len(answer) == 2 and answer[0] == b"signal":
        number = int(answer[1])
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        return 128 + number
    sys.stderr.write("pytest_server: the server ended before the run\n")
    return 1


# The server.

def start(directory):
    directory_fd = private_directory(directory, create=True)
    if directory_fd is None:
        print("pytest_server: %s is not this user's alone; each case starts pytest itself" % directory)
        return 0
    starter = os.pidfd_open(os.getppid())
    ready_read, ready_write = os.pipe()
    if os.fork() == 0:
        os.close(ready_read)
        os.setsid()
        if os.fork() == 0:
            serve(directory_fd, starter, ready_write)
        os._exit(0)
    os.close(ready_write)
    os.wait()
    readable, _, _ = select.select([ready_read], [], [], START_TIMEOUT)
    if readable and os.read(ready_read, 16) == b"ready":
        print("pytest_server: serving in %s" % directory)
    else:
        print("pytest_server: the server did not start (see %s); each case starts pytest itself"
              % os.path.join(directory, LOG_NAME))
    return 0


def stop(directory):
    connection = connect(directory)
    if connection is not None:
        connection.send(b"stop")
        connection.recv(1)
        connection.close()
    return 0


def serve(directory_fd, starter, ready):
    log = os.open(LOG_NAME, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600, dir_fd=directory_fd)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.close(null)
    os.close(log)
    try:
        preload()
        address = socket_address(directory_fd)
        try:
            os.unlink(address)
        except FileNotFoundError:
            pass
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        listener.bind(address)
        listener.listen(64)
    except BaseException as error:
        print("pytest_server: cannot serve: %r" % (error,), flush=True)
        os._exit(1)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # the supervisors reap themselves
    os.write(ready, b"ready")
    os.close(ready)
    while True:
        readable, _, _ = select.select([listener, starter], [], [])
        if starter in readable:
            break
        connection, _ = listener.accept()
        if not same_user(connection):
            connection.close()
            continue
        connection.settimeout(REQUEST_TIMEOUT)
        try:
            data, fds = receive(connection)
        except OSError:
            connection.close()
            continue
        if data == b"stop":
            connection.close()
            break
        try:
            if os.fork() == 0:
                listener.close()
                os.close(starter)
                connection.settimeout(None)
                in_child_only(supervise, connection, data, fds)
        except OSError as error:
            print("pytest_server: cannot fork: %s" % error, flush=True)
        for fd in fds:
            os.close(fd)
        connection.close()
    os.unlink(address)
    os._exit(0)


def preload():
    """Imports what every run imports, so that a forked run finds it done:
    pytest, its own plugins, and the standard modules the suites use. The
    suites' own modules are left to each run: pytest rewrites their asserts
    as it imports them."""
    import importlib

    import _pytest.config
    for name in _pytest.config.default_plugins:
        importlib.import_module("_pytest." + name)
    for name in ("ctypes", "dataclasses", "fcntl", "hashlib", "resource", "shutil", "subprocess",
                 "tempfile", "termios", "threading", "typing", "xml.etree.ElementTree", "zlib",
                 "pefile", "PIL.Image"):
        try:
            importlib.import_module(name)
        except ImportError:
            pass


def same_user(connection):
    credentials = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12)
    _, uid, _ = memoryview(credentials).cast("i")
    return uid == os.geteuid()


def receive(connection):
    fds = array.array("i")
    data, ancillary, flags, _ = connection.recvmsg(MESSAGE_LIMIT, socket.CMSG_SPACE(3 * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    if flags & (socket.MSG_TRUNC | socket.MSG_CTRUNC) or (data != b"stop" and len(fds) != 3):
        for fd in fds:
            os.close(fd)
        raise OSError("a request out of shape")
    return data, list(fds)


def in_child_only(function, *args):
    """Runs `function` in a process forked from the server, which must never
    come back to the server's own code, whatever it raises."""
    try:
        function(*args)
    except BaseException:
        import traceback
        traceback.print_exc()
    finally:
        os._exit(70)


def supervise(connection, data, fds):
    """Runs the case in a child and answers with how it ended; kills it and
    everything under it when the case's command ends first."""
    request = json.loads(data)
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    child = os.fork()
    if child == 0:
        connection.close()
        in_child_only(run_in_this_process, request, fds)
    for fd in fds:
        os.close(fd)
    try:
        connection.send(b"started")
        ended = os.pidfd_open(child)
        while True:
            readable, _, _ = select.select([connection, ended], [], [])
            if ended in readable:
                break
            message = connection.recv(64).split()
            if len(message) == 2 and message[0] == b"signal":
                os.kill(child, int(message[1]))
            elif not message:
                raise ConnectionResetError("the case's command has ended")
    except BaseException:
        kill_tree(child)
        os.waitpid(child, 0)
        raise
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        answer = b"signal %d" % os.WTERMSIG(status)
    else:
        answer = b"exit %d" % os.waitstatus_to_exitcode(status)
    try:
        connection.send(answer)
    except OSError:
        pass
    os._exit(0)


def run_in_this_process(request, fds):
    """Becomes `python3 -m pytest ARG...` as the case's command would have
    started it: its streams, folder, environment, and the interpreter
    settings that a start takes from the environment."""
    for target, fd in enumerate(fds):
        os.dup2(fd, target)
    for fd in fds:
        if fd > 2:
            os.close(fd)
    os.chdir(request["cwd"])
    os.environ.clear()
    os.environ.update(request["environ"])
    time.tzset()
    sys.dont_write_bytecode = bool(os.environ.get("PYTHONDONTWRITEBYTECODE"))
    sys.pycache_prefix = os.environ.get("PYTHONPYCACHEPREFIX") or None
    sys.argv = [sys.argv[0]] + request["argv"]
    sys.path[0] = os.getcwd()  # `python3 -m` starts from the folder it runs in
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)
    import pytest
    code = 1
    try:
        code = int(pytest.main(request["argv"]))
    except SystemExit as exit:
        code = exit.code if isinstance(exit.code, int) else 1
    finally:
        atexit._run_exitfuncs()
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (OSError, ValueError):
                pass
        os._exit(code)


def kill_tree(root):
    """Stops `root` and every process under it, then kills them: stopped
    first, none starts another while the tree is walked."""
    found = []
    pending = [root]
    while pending:
        pid = pending.pop()
        try:
            os.kill(pid, signal.SIGSTOP)
        except ProcessLookupError:
            continue
        found.append(pid)
        pending.extend(children(pid))
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def children(parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append(int(entry))
    return found


def main(argv):
    if len(argv) >= 2 and argv[0] == "start":
        return start(argv[1])
    if len(argv) >= 2 and argv[0] == "stop":
        return stop(argv[1])
    if len(argv) >= 2 and argv[0] == "run":
        return run(argv[1], argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
