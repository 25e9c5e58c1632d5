"""The freeze rig (freeze.c) from a case: a running program's main thread
(a Wine program's or the native installer's) stopped at a moment given by
the files it changes, and held there while the case acts from outside, then
let go.

    with Freeze(rig, pid, "reaches", path, size) as freeze:
        ...                      # the program runs on until the moment
        if freeze.await_hold():  # stopped at the moment, not ended before it
            ...                  # act; freeze.await_signal() shows it arrived
    # let go here, whatever happened

The moment is a name that appears ("appears", path) or a file that reaches a
size ("reaches", path, bytes), optionally followed by ("then", syscall, n):
held at the entry of the thread's nth such system call from there; or by
("after", syscall, n): held on the return from the nth such call that
succeeded. Between the two may come ("step", "appears", path, n) or ("step",
"reaches", path, bytes): from the moment on, the thread is stopped at each
system call's entry and held at the first where that has come; it may be
"missed" (await_moment), for a case to try again.

Once held, the thread can be let on to the start of a new thread of its
process (await_new_thread: the one that runs a console control handler, say),
and another thread watched until it waits on a lock (await_wait)."""
import select
import subprocess

WAIT_LIMIT = 60  # seconds for the rig to answer, or for the moment to come (the rig's own limit)


class Freeze:
    def __init__(self, rig, pid, *moment):
        self.process = subprocess.Popen([rig, str(pid)] + [str(part) for part in moment], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.expect("armed")
        except AssertionError:
            self.__exit__(None, None, None)
            raise

    def line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_LIMIT + 30)
        line = self.process.stdout.readline().decode("latin-1").strip() if ready else ""
        if not line:
            self.process.kill()
            raise AssertionError("the freeze rig said nothing (status %r): %s"
                                 % (self.process.wait(), self.process.stderr.read().decode("latin-1")))
        return line

    def expect(self, wanted):
        line = self.line()
        assert line == wanted, "the freeze rig said %r, not %r" % (line, wanted)

    def await_moment(self, limit=WAIT_LIMIT + 30):
        """"held" once the thread is held at the moment; "ended" if the
        program ended before it came; "missed" if a step's moment did not
        come, and the thread was let go."""
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        assert ready, "the moment to hold the program did not come"
        line = self.line()
        assert line in ("held", "ended", "missed"), "the freeze rig said %r" % line
        return line

    def await_hold(self, limit=WAIT_LIMIT + 30):
        """True once the thread is held at the moment; False if the program
        ended before it came."""
        moment = self.await_moment(limit)
        assert moment != "missed", "the freeze rig missed the moment"
        return moment == "held"

    def await_signal(self):
        """Waits until something is pending for the held thread, the way Wine
        hands a program an ending: "pending <mask>", or "ended" if the
        process ended meanwhile, or "none"."""
        return self.command("signal")

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        return self.line()

    def await_new_thread(self):
        """Lets the held thread on until its process has a new thread, and
        holds it again: the new thread's id, or None if the process ended or
        no thread came (the line the rig said is in the assertion)."""
        line = self.command("thread")
        assert line.startswith("held ") or line in ("ended", "missed"), "the freeze rig said %r" % line
        return int(line.split()[1]) if line.startswith("held ") else None

    def await_wait(self, thread):
        """"waiting" once the thread sleeps on a lock; "pending <mask>" once
        the held thread is being ended; "ended"; or "none"."""
        return self.command("waits %d" % thread)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        """Lets the thread go, held or not."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
