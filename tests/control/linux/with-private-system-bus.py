#!/usr/bin/env python3
"""Runs a command with a private D-Bus system bus of its own, and stops that bus afterwards.

The command finds the bus in DBUS_SYSTEM_BUS_ADDRESS, as every D-Bus client does, so nothing it
does reaches the machine's own system bus. python3-dbusmock starts the bus; the tests start the
mock services on it themselves, with the Python that runs this (KX_TEST_PYTHON), which has
dbusmock. A mock still running when the bus stops ends with it.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import dbusmock


class PrivateBus(dbusmock.DBusTestCase):
    pass


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: with-private-system-bus.py COMMAND [ARGUMENT]...')

    # The bus's configuration and service folders; dbusmock's tearDownClass leaves them behind.
    data = Path(PrivateBus.get_services_dir(system_bus=True)).parent
    try:
        PrivateBus.start_system_bus()
        try:
            return subprocess.call(sys.argv[1:], env=dict(os.environ, KX_TEST_PYTHON=sys.executable))
        finally:
            PrivateBus.tearDownClass()
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
