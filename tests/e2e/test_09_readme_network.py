"""The README's examples, run as written. "Forming a network": three daemons from its three
configuration files, each file's addresses and ports replaced by a loopback address of the
test's own and ports that were free on it; a channel message written on one reaches the
clients of the other two. "Control interface": its bash commands against one of them."""

import re
import subprocess
import sys
import tomllib
import unittest

from constants import DELIVERY_BOUND, LINK_BOUND, RPC_POLL_INTERVAL, RPC_TIMEOUT
from daemon import SOURCE_DIR, Daemon
from scenario import Scenario
from wait import wait_until

README = SOURCE_DIR / "README.md"
CHANNEL = "#veyd"
# An address and port of the README's examples.
ADDRESS = re.compile(r"(?:127\.0\.0\.1|0\.0\.0\.0)([:/])(\d+)")


def readme_blocks():
    """Each indented code block of the README, with the line that stands before it."""
    lines = README.read_text().splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("    "):
            i += 1
            continue
        title = next((l for l in reversed(lines[:i]) if l.strip()), "")
        block = []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            block.append(lines[i][4:])
            i += 1
        blocks.append((title, "\n".join(block).strip("\n") + "\n"))
    return blocks


def network_files():
    """The example's configuration files: name -> text."""
    files = {}
    for title, text in readme_blocks():
        m = re.fullmatch(r"`([a-z]+\.toml)`:", title)
        if m:
            files[m.group(1)] = text
    return files


def port(url):
    return int(url.rsplit(":", 1)[1])


def substitute(text, substitutions):
    """The text with each README address and port replaced: port -> (host, port)."""
    def replace(m):
        host, new_port = substitutions[int(m.group(2))]
        return f"{host}{m.group(1)}{new_port}"
    return ADDRESS.sub(replace, text)


class ReadmeDaemon(Daemon):
    """A daemon whose configuration file is one of the README's, addresses replaced."""

    def __init__(self, name, workdir, text):
        super().__init__(name, workdir, verbose=0)
        self.readme_text = text
        settings = tomllib.loads(text)
        inbound = settings["net"]["inbound"]
        assert len(inbound) == 1, inbound
        # The README's ports that this daemon listens on, and what they become here.
        self.owned = {port(settings["rpc_listen"]): self.rpc_port,
                      port(settings["irc_listen"]): self.irc_port,
                      port(inbound[0]): self.p2p_port}
        self.substitutions = {}

    def config(self):
        return substitute(self.readme_text, self.substitutions)


class ReadmeExamples(Scenario):
    def start_network(self):
        files = network_files()
        self.assertEqual(sorted(files), ["a.toml", "b.toml", "c.toml"], "the README's three files")
        daemons = [ReadmeDaemon(name[0], self.workdir, files[name]) for name in sorted(files)]
        substitutions = {}
        for d in daemons:
            for old, new in d.owned.items():
                self.assertNotIn(old, substitutions, f"port {old} is used twice in the README")
                substitutions[old] = (d.host, new)
        for d in daemons:
            d.substitutions = substitutions
            self.daemons.append(d)
            d.start(wait=False)
        for d in daemons:
            d.wait_ready()
        return daemons

    def inbound_peers(self, daemon):
        try:
            return len(daemon.get_info()["session_inbound"]["connected"])
        except OSError:
            return 0

    def test_forming_a_network(self):
        a, b, c = self.start_network()
        # b dials a; c dials a and b: every pair has its link.
        wait_until(lambda: self.inbound_peers(a) == 2 and self.inbound_peers(b) == 1, LINK_BOUND,
                   "the mesh's links", interval=RPC_POLL_INTERVAL)
        alice, bob, carol = self.client(a, "alice"), self.client(b, "bob"), self.client(c, "carol")
        for client in (alice, bob, carol):
            client.wait_line(lambda l: l.endswith(f" JOIN {CHANNEL}"), "the autojoin")
        alice.privmsg(CHANNEL, "hello from a")

        # Shown live, or (when not committed) by the replay of a join.
        replayed = set()

        def shown(client):
            if "hello from a" in client.texts(CHANNEL):
                return True
            replayed.add(client.name)
            self.replay(client)
            return "hello from a" in client.texts(CHANNEL)
        for client in (bob, carol):
            wait_until(lambda client=client: shown(client), DELIVERY_BOUND, f"{client.name} to see the message",
                       pump=self.pump, interval=RPC_POLL_INTERVAL)
            self.assertIn(f":alice!anon@veyd PRIVMSG {CHANNEL} :hello from a", client.lines)
        print(f"shown by a join replay at: {sorted(replayed) or 'none'}", file=sys.stderr)

        # The control interface's example, against a (its rpc_listen is the default port).
        text = next(text for _, text in readme_blocks() if "/dev/tcp/" in text)
        commands = "\n".join(l[2:] for l in text.splitlines() if l.startswith("$ "))
        output = "".join(l + "\n" for l in text.splitlines() if not l.startswith("$ "))
        done = subprocess.run(["bash", "-c", substitute(commands, a.substitutions)], capture_output=True,
                              text=True, timeout=RPC_TIMEOUT * 4)
        self.assertEqual(done.stdout, output, done.stderr)


if __name__ == "__main__":
    unittest.main()
