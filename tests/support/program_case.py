"""A test case that starts the program in a home of its own, beside the other processes it needs,
and stops them all in reverse order when it ends."""
import os
import shutil
import subprocess
import tempfile
import unittest

from processes import stop, wait_for
from tray_owner import tray_owned


class ProgramCase(unittest.TestCase):
    home_prefix = "pravio-test-"

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix=self.home_prefix)
        self.processes = []

    def tearDown(self):
        for process in reversed(self.processes):
            stop(process)
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def launch_program(self, intro=False, **kwargs):
        """The program on the synthetic desktop, its settings in this case's home; without the
        intro it connects at once."""
        env = dict(os.environ)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "PRAVIO_PORT": "0",
        })
        if not intro:
            env["PRAVIO_AUTOCONNECT"] = "1"
        else:
            env.pop("PRAVIO_AUTOCONNECT", None)
        return self.start([os.environ["PRAVIO_PROGRAM"], "--synthetic"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)

    def start_trayer(self, *extra):
        """An XEmbed tray along the top of the screen, once it owns the tray selection."""
        tray = self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                           "120", "--height", "32", "--SetDockType", "false", *extra],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(tray_owned, what="the tray's selection")
        return tray
