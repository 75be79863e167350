#!/usr/bin/python3
"""The push buttons of a program's windows, as a screen reader finds them.

Usage: grid_buttons.py           prints an empty line once ready, then reads
                                 process ids from standard input, one a line
       grid_buttons.py <pid>     answers once

For each process id it prints one line per push button: its name, then x, y,
width and height relative to its top-level window, and an empty line after
the last. A program appears once it has registered with the accessibility bus
(a Qt program does so on start when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is
set); until then, for at most ten seconds, the question is asked again, and
then only the empty line is printed. Needs DBUS_SESSION_BUS_ADDRESS. Run as
one process for many questions, the answer takes only the walk of the tree.
"""
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
COORD_TYPE_WINDOW = 1


class Registry:
    def __init__(self):
        session = dbus.SessionBus()
        address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
        self.bus = dbus.bus.BusConnection(address)
        self.daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        self.root = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        # Starts the registry now, so the first program registers as it starts.
        self.root.GetChildren(dbus_interface=ACCESSIBLE)

    def buttons(self, pid):
        found = []

        def walk(name, path, depth):
            node = self.bus.get_object(name, path, introspect=False)
            if node.GetRoleName(dbus_interface=ACCESSIBLE) == "push button":
                label = node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE)
                x, y, w, h = node.GetExtents(dbus.UInt32(COORD_TYPE_WINDOW), dbus_interface=COMPONENT)
                found.append((str(label), int(x), int(y), int(w), int(h)))
            elif depth < 12:
                for child_name, child_path in node.GetChildren(dbus_interface=ACCESSIBLE):
                    walk(child_name, child_path, depth + 1)

        for app_name, app_path in self.root.GetChildren(dbus_interface=ACCESSIBLE):
            owner = self.daemon.GetConnectionUnixProcessID(app_name, dbus_interface="org.freedesktop.DBus")
            if int(owner) == pid:
                walk(app_name, app_path, 0)
        return found

    def answer(self, pid):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                found = self.buttons(pid)
            except dbus.exceptions.DBusException:
                found = []  # the tree changed under the walk, or the program is still registering
            if found:
                for label, x, y, w, h in found:
                    print(label, x, y, w, h)
                break
            time.sleep(0.01)
        print(flush=True)


def main():
    registry = Registry()
    if len(sys.argv) > 1:
        registry.answer(int(sys.argv[1]))
        return
    print(flush=True)  # ready
    for line in sys.stdin:
        if line.strip():
            registry.answer(int(line))


if __name__ == "__main__":
    main()
