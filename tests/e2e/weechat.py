"""weechat-headless as a real IRC client: driven through its fifo, read through its logs."""

import shutil
import subprocess
from pathlib import Path

from constants import REPLY_BOUND, STOP_BOUND
from daemon import _die_with_parent
from wait import wait_until

SERVER = "veyd"


def available():
    return shutil.which("weechat-headless") is not None


class Weechat:
    def __init__(self, workdir, nick):
        self.nick = nick
        self.dir = Path(workdir) / f"weechat-{nick}"
        self.dir.mkdir(parents=True)
        self.process = None

    def start(self, daemon, password, autojoin):
        server = [f"/server add {SERVER} {daemon.host}/{daemon.irc_port} -notls",
                  f"-nicks={self.nick} -username={self.nick} -realname={self.nick}",
                  f"-password={password} -autojoin={','.join(autojoin)}"]
        commands = "; ".join([
            # Every line reaches the log files at once.
            "/set logger.file.flush_delay 0",
            "/set logger.level.irc 9",
            " ".join(server),
            f"/connect {SERVER}",
        ])
        self.out = open(self.dir / "stdout", "wb")
        self.process = subprocess.Popen(
            ["weechat-headless", "--dir", str(self.dir), "--plugins", "irc,fifo,logger",
             "--run-command", commands],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        self.fifo = self.dir / f"weechat_fifo_{self.process.pid}"
        wait_until(lambda: self.fifo.exists() or self.process.poll() is not None, REPLY_BOUND,
                   "weechat's fifo")
        if self.process.poll() is not None:
            raise AssertionError(f"weechat-headless ended with status {self.process.returncode}")

    def command(self, buffer, text):
        with open(self.fifo, "w") as fifo:
            fifo.write(f"{buffer} *{text}\n")

    def say(self, channel, text):
        self.command(f"irc.{SERVER}.{channel}", text)

    def messages(self, channel):
        """(nick, text) of every message line in the channel's log."""
        return [(p[1], p[2]) for p in self._log(channel)
                if len(p) == 3 and p[1] not in ("-->", "<--", "--", "", " *")]

    def _log(self, channel):
        path = self.dir / "logs" / f"irc.{SERVER}.{channel.lower()}.weechatlog"
        try:
            return [line.split("\t", 2) for line in path.read_text(errors="replace").splitlines()]
        except FileNotFoundError:
            return []

    def wait_joined(self, channel, bound=REPLY_BOUND):
        def joined():
            return any(len(p) == 3 and p[1] == "-->" and p[2].startswith(f"{self.nick} ")
                       for p in self._log(channel))
        wait_until(joined, bound, f"weechat to join {channel}")

    def wait_message(self, channel, nick, text, bound=REPLY_BOUND):
        wait_until(lambda: (nick, text) in self.messages(channel), bound,
                   f"weechat to show <{nick}> {text} in {channel}")

    def stop(self):
        if self.process is None:
            return
        process, self.process = self.process, None
        if process.poll() is None:
            try:
                self.command("core.weechat", "/quit")
                process.wait(STOP_BOUND)
            except (OSError, subprocess.TimeoutExpired):
                process.kill()
                process.wait()
        self.out.close()
