#!/usr/bin/env python3
"""A slow link for the terminal tests, as SSH over a long path is one.

    slow_link_relay.py DELAY COMMAND [ARGUMENT ...]

Runs COMMAND on a pseudo-terminal of its own, the size of this one, and
passes everything typed here (the terminal's answers included) on to it
DELAY seconds late; what COMMAND writes comes through at once. This
terminal is in raw mode meanwhile, as under an SSH client. Ends with
COMMAND's status.
"""
import fcntl
import os
import pty
import select
import sys
import termios
import time
import tty


def main():
    delay = float(sys.argv[1])
    command = sys.argv[2:]
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, size)
        os.execvp(command[0], command)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    due = []  # (when, bytes), in the order typed
    try:
        while True:
            now = time.monotonic()
            while due and due[0][0] <= now:
                os.write(master, due.pop(0)[1])
            wait = max(0.0, due[0][0] - now) if due else None
            ready, _, _ = select.select([0, master], [], [], wait)
            if master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                os.write(1, data)
            if 0 in ready:
                data = os.read(0, 4096)
                if not data:
                    break
                due.append((time.monotonic() + delay, data))
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
