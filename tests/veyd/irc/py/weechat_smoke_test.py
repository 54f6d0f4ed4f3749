"""weechat-headless against the IRC server: connects with a password,
autojoins, sends and receives. Driven through its fifo, read through its logs.

    weechat_smoke_test.py SERVER_EXE
"""

import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

from irc_support import HANG_BOUND, Clients, HarnessServer, prefix

SERVER = None
PASSWORD = "s3cret"


def wait_for(probe, what):
    """Polls `probe` until it gives a true value; weechat tells of its progress only through files."""
    deadline = time.monotonic() + HANG_BOUND
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class WeechatSmoke(unittest.TestCase):
    def setUp(self):
        self.server = HarnessServer(SERVER, "--listen", "tcp://127.0.0.1:0", "--password", PASSWORD)
        self.assertTrue(self.server.port)
        self.home = tempfile.TemporaryDirectory()
        commands = ";".join([
            "/set logger.file.flush_delay 0",
            "/set logger.level.irc 9",
            f"/server add veyd 127.0.0.1/{self.server.port} -notls -password={PASSWORD} "
            "-nicks=wee -username=wee -realname=wee -autojoin=#smoke",
            "/connect veyd",
        ])
        self.weechat = subprocess.Popen(["weechat-headless", "--dir", self.home.name, "--no-script",
                                         "--run-command", commands],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.fifo = wait_for(lambda: glob.glob(os.path.join(self.home.name, "weechat_fifo_*")), "the fifo")[0]
        self.log = os.path.join(self.home.name, "logs", "irc.veyd.#smoke.weechatlog")

    def tearDown(self):
        if self.weechat.poll() is None:
            self.fifo_command("*/quit")
            try:
                self.weechat.wait(timeout=HANG_BOUND)
            except subprocess.TimeoutExpired:
                self.weechat.kill()
                self.weechat.wait()
        self.home.cleanup()
        self.assertEqual(self.server.close(), 0)

    def fifo_command(self, text):
        with open(self.fifo, "w", encoding="utf-8") as f:
            f.write(text + "\n")

    def test_password_autojoin_send_and_receive(self):
        # The autojoin opened the channel's buffer, and its log, with the topic line.
        wait_for(lambda: "n/a" in read(self.log), "the autojoin in weechat's log")

        clients = Clients(self.server.port)
        bob = clients.connect("bob", password=PASSWORD)
        self.assertEqual(bob.skip_to(":korvel 001 bob :Let there be korv"), ":korvel 001 bob :Let there be korv")
        bob.connection.join("#smoke")
        self.assertEqual(bob.skip_to(":Korvel TOPIC #smoke :n/a"), ":Korvel TOPIC #smoke :n/a")

        self.fifo_command("irc.veyd.#smoke *hello from weechat")
        self.assertEqual(bob.line(), f"{prefix('wee')} PRIVMSG #smoke :hello from weechat")

        bob.connection.privmsg("#smoke", "hello weechat")
        wait_for(lambda: "bob\thello weechat" in read(self.log), "bob's message in weechat's log")
        bob.connection.disconnect()


if __name__ == "__main__":
    SERVER = sys.argv[1]
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
