#!/usr/bin/env python3
"""A stand-in for the desktop's file manager on the session bus.

Usage: fake_file_manager.py <address file> <calls file>
Owns org.freedesktop.FileManager1, writes the bus address to the address file once it does, and
answers one ShowItemProperties call by writing each URI it names to the calls file (one a line),
then ends. It gives up by itself after 60 seconds.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.FileManager1'


class FileManager(dbus.service.Object):
    def __init__(self, bus, calls, loop):
        super().__init__(bus, '/org/freedesktop/FileManager1')
        self.calls = calls
        self.loop = loop

    @dbus.service.method(NAME, in_signature='ass', out_signature='')
    def ShowItemProperties(self, uris, startup_id):
        with open(self.calls, 'w', encoding='utf-8') as out:
            for uri in uris:
                out.write(uri + '\n')
        GLib.timeout_add(200, self.loop.quit)


def main():
    address_file, calls = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, calls, loop)
    partial = address_file + '.part'
    with open(partial, 'w', encoding='utf-8') as out:
        out.write(os.environ['DBUS_SESSION_BUS_ADDRESS'] + '\n')
    os.replace(partial, address_file)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    del name, manager


if __name__ == '__main__':
    main()
