#!/usr/bin/env python3
"""A job-control shell in miniature, for the cases that stop the installer.

    job_shell.py PROGRAM

Runs PROGRAM as a shell with job control runs a command: in a process group
of its own, given the terminal's foreground, its parent still in the
session, so that Ctrl-Z stops it (the stop signals do not stop a group that
no parent in the session looks after). SIGUSR1 takes the terminal back, as
the shell does when its job stops; SIGUSR2 gives it to the job again, as fg
does. Ends as the program ends: with its exit status, or by its signal.
"""
import os
import signal
import sys


def main(program):
    terminal = os.open("/dev/tty", os.O_RDWR)
    job = None
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a shell may set the foreground from the background
    signal.signal(signal.SIGUSR1, lambda *_: os.tcsetpgrp(terminal, os.getpgrp()))
    signal.signal(signal.SIGUSR2, lambda *_: os.tcsetpgrp(terminal, job))
    job = os.fork()
    if job == 0:
        try:
            os.setpgid(0, 0)
            os.tcsetpgrp(terminal, os.getpid())
            os.close(terminal)
            for number in (signal.SIGTTOU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(number, signal.SIG_DFL)
            os.execv(program, [program])
        finally:
            os._exit(127)
    try:
        os.setpgid(job, job)
    except OSError:  # the job got there first and has started the program
        pass
    os.tcsetpgrp(terminal, job)
    _, status = os.waitpid(job, 0)
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        signal.signal(-code, signal.SIG_DFL)
        os.kill(os.getpid(), -code)
    os._exit(code)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: job_shell.py PROGRAM")
    main(sys.argv[1])
