"""The end of a process that a case started and that is still running."""
import os
import signal
import subprocess

TIMEOUT = 60


def stop(process, ask=None, groups=(), timeout=TIMEOUT):
    """Ends `process` (a subprocess.Popen) if it still runs and waits for it:
    first `ask()` where given (a polite request, such as the end of its
    input or taskkill) and a wait of `timeout` seconds, then SIGKILL to each
    process group in `groups`, or to the process alone without groups."""
    if process.poll() is not None:
        return
    if ask is not None:
        ask()
        try:
            process.wait(timeout=timeout)
            return
        except subprocess.TimeoutExpired:
            pass
    if groups:
        for group in groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
    else:
        process.kill()
    process.wait(timeout=timeout)
