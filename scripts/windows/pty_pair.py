#!/usr/bin/env python3
"""Two COM ports wired to each other through pseudo-terminals, for the port-class tests under Wine.

Usage: pty_pair.py DOSDEVICES CONTROL_DIR A B
Links DOSDEVICES/comA and DOSDEVICES/comB to the slaves of two ptys and copies what the program
writes on one to the other, as a null-modem cable would. Commands are files in CONTROL_DIR:
  stall-A   -> stop taking what the program writes on comA (its writes back up) until removed
  unplug-A  -> hang comA up, as a pulled USB adapter does, then plug a new one in at the same
               name; the file is removed once the new one is there
  stop      -> end
Writes CONTROL_DIR/ready once both links are there.
"""
import os
import select
import sys
import time
import tty


class Port:
    def __init__(self, dosdevices, number):
        self.link = os.path.join(dosdevices, "com%d" % number)
        self.number = number
        self.plug()

    def plug(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.pending = b""

    def unplug(self):
        # The program's handle stays on the old slave: closing both ends hangs it up.
        os.close(self.slave)
        os.close(self.master)
        self.plug()


def main():
    dosdevices, control = sys.argv[1], sys.argv[2]
    a = Port(dosdevices, int(sys.argv[3]))
    b = Port(dosdevices, int(sys.argv[4]))
    peer = {a: b, b: a}
    open(os.path.join(control, "ready"), "w").close()
    last_look = 0.0
    while not os.path.exists(os.path.join(control, "stop")):
        now = time.monotonic()
        if now - last_look > 0.02:
            last_look = now
            for port in (a, b):
                unplug = os.path.join(control, "unplug-%d" % port.number)
                if os.path.exists(unplug):
                    port.unplug()
                    os.unlink(unplug)
        stalled = {p for p in (a, b) if os.path.exists(os.path.join(control, "stall-%d" % p.number))}
        readers = [p.master for p in (a, b) if p not in stalled and not peer[p].pending]
        writers = [p.master for p in (a, b) if p.pending]
        r, w, _ = select.select(readers, writers, [], 0.02)
        for port in (a, b):
            if port.master in r:
                try:
                    peer[port].pending += os.read(port.master, 65536)
                except OSError:
                    pass  # the program closed its end; the pty stays for the next open
            if port.master in w and port.pending:
                try:
                    n = os.write(port.master, port.pending)
                    port.pending = port.pending[n:]
                except OSError:
                    pass
    for port in (a, b):
        os.unlink(port.link)


if __name__ == "__main__":
    main()
