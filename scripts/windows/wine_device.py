#!/usr/bin/env python3
"""A device on a pseudo-terminal that Wine sees as a COM port, for scripts/windows/check.sh.

Links the pty's slave to LINK (a file in Wine's dosdevices folder), then follows commands given
as files in CONTROL_DIR, so the shell script can step it:
  opened?  -> writes CONTROL_DIR/opened once the program has put the line in raw mode
  send     -> writes the bytes of CONTROL_DIR/frame.bin to the program, then CONTROL_DIR/sent
              once the program has read all of them
  stream   -> sends frame.bin as a UART does: at the byte rate the file holds, into a receive
              queue of 4096 bytes, dropping what does not fit; then writes CONTROL_DIR/streamed
              with the number of bytes dropped
Everything the program sends is appended to CONTROL_DIR/received.bin.
"""
import fcntl
import os
import select
import struct
import sys
import termios
import time


# The receive queue of the adapter the stream fills: what the program has not read yet.
QUEUE = 4096


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    link, control = sys.argv[1], sys.argv[2]
    master, slave = os.openpty()
    # The device side stays raw: bytes pass as they are.
    attrs = termios.tcgetattr(master)
    attrs[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
    termios.tcsetattr(master, termios.TCSANOW, attrs)
    name = os.ttyname(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    received = open(os.path.join(control, "received.bin"), "wb", buffering=0)
    stream = None  # [bytes, rate, start time, bytes done, bytes dropped]
    opened = False
    pending = b""
    announced_sent = True  # nothing to announce before the first send
    while True:
        if os.path.exists(os.path.join(control, "stop")):
            break
        lflag = termios.tcgetattr(slave)[3]
        if not opened and not (lflag & termios.ICANON):
            opened = True
            open(os.path.join(control, "opened"), "w").close()
        go = os.path.join(control, "send")
        if os.path.exists(go):
            os.unlink(go)
            with open(os.path.join(control, "frame.bin"), "rb") as f:
                pending = f.read()
            announced_sent = False
        go = os.path.join(control, "stream")
        if os.path.exists(go):
            with open(go) as f:
                rate = int(f.read().strip())
            os.unlink(go)
            with open(os.path.join(control, "frame.bin"), "rb") as f:
                stream = [f.read(), rate, time.monotonic(), 0, 0]
        if stream:
            data, rate, start, done, dropped = stream
            due = min(len(data), int((time.monotonic() - start) * rate)) - done
            if due > 0:
                room = max(0, QUEUE - unread(slave))
                n = os.write(master, data[done:done + min(due, room)]) if room else 0
                stream[3] += due
                stream[4] += due - n
            if stream[3] >= len(data):
                with open(os.path.join(control, "streamed"), "w") as f:
                    f.write("%d\n" % stream[4])
                stream = None
        wfds = [master] if pending else []
        r, w, _ = select.select([master], wfds, [], 0.002 if stream else 0.05)
        if r:
            try:
                received.write(os.read(master, 65536))
            except OSError:
                pass
        if w and pending:
            n = os.write(master, pending[:4096])
            pending = pending[n:]
        if not pending and not announced_sent and os.path.exists(os.path.join(control, "frame.bin")):
            if unread(slave) == 0:
                announced_sent = True
                open(os.path.join(control, "sent"), "w").close()
    os.unlink(link)


if __name__ == "__main__":
    main()
