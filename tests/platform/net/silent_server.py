#!/usr/bin/env python3
"""A server that takes connections on 127.0.0.1 and never sends a byte, for the tests of
transfers that must end on a cancel while they wait for an answer. The first line of standard
output is "PORT <number>"; the server ends by itself after five minutes, in case the test that
started it could not stop it.
"""
import socket
import time

LIFETIME = 300


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    listener.settimeout(1)
    print('PORT', listener.getsockname()[1], flush=True)
    held = []
    end = time.monotonic() + LIFETIME
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
            held.append(connection)  # kept open, and silent
        except socket.timeout:
            pass


if __name__ == '__main__':
    main()
