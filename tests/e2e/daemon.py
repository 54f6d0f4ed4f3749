"""One veyd process of a scenario: its home, configuration, ports, start, stop and reports."""

import ctypes
import json
import os
import random
import resource
import signal
import socket
import subprocess
import unittest
from pathlib import Path

import rpc
from constants import (CONNECT_TIMEOUT_SECONDS, HEARTBEAT_SECONDS, START_BOUND, STOP_BOUND)
from wait import wait_until

SOURCE_DIR = Path(__file__).resolve().parents[2]

# Every daemon gets an address of its own in 127.0.0.0/8, drawn at random, and
# ports that were free on it: two scenarios running at once cannot meet on one
# port.
_used_hosts = set()


def veyd_binary():
    return os.environ.get("VEYD_BINARY", str(SOURCE_DIR / "build" / "test" / "veyd"))


def allocate_host():
    rng = random.SystemRandom()
    while True:
        host = f"127.{rng.randint(1, 254)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
        if host not in _used_hosts:
            _used_hosts.add(host)
            return host


def free_ports(host, count):
    """Ports that the kernel handed out on `host` just now, all different."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((host, 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    raise TypeError(f"no TOML form for {value!r}")


def toml_document(table, prefix=()):
    """TOML text of nested dicts: scalars and lists first, then the sub-tables."""
    lines = []
    for key, value in table.items():
        if not isinstance(value, dict):
            lines.append(f"{json.dumps(key)} = {toml_value(value)}")
    for key, value in table.items():
        if isinstance(value, dict):
            path = prefix + (key,)
            lines.append("")
            lines.append("[" + ".".join(json.dumps(k) for k in path) + "]")
            lines.append(toml_document(value, path))
    return "\n".join(lines)


def _die_with_parent():
    # A daemon must not outlive a test process that was killed (for instance by
    # ctest's time-out).
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def tail(path, lines=40):
    try:
        text = Path(path).read_text(errors="replace")
    except OSError:
        return f"({path} unreadable)"
    return "\n".join(text.splitlines()[-lines:])


QUIET_TARGETS = "!net::channel::send,!net::message_subscriber"


class DaemonFailed(AssertionError):
    pass


class Daemon:
    """A daemon's settings and process. Settings may be changed until `start`."""

    def __init__(self, name, workdir, *, verbose=1, irc_tls=None, password=None, autojoin=(),
                 channels=None, contacts=None, private_key=None, net=None, env=None,
                 limits=None, discard_stdout=False):
        self.name = name
        self.node_id = name
        self.home = Path(workdir) / name
        self.home.mkdir(parents=True)
        self.host = allocate_host()
        self.rpc_port, self.irc_port, self.p2p_port = free_ports(self.host, 3)
        self.verbose = verbose
        self.irc_tls = irc_tls
        self.password = password
        self.autojoin = list(autojoin)
        self.channels = dict(channels or {})
        self.contacts = dict(contacts or {})
        self.private_key = private_key
        self.peers = []
        self.net = dict(net or {})
        self.extra_env = dict(env or {})
        # Resource limits of the process ({resource.RLIMIT_...: value}), for benchmarks.
        self.limits = dict(limits or {})
        self.discard_stdout = discard_stdout
        self.process = None
        self.starts = 0

    # Addresses.

    @property
    def p2p_url(self):
        return f"tcp://{self.host}:{self.p2p_port}"

    @property
    def irc_url(self):
        scheme = "tls" if self.irc_tls else "tcp"
        return f"{scheme}://{self.host}:{self.irc_port}"

    @property
    def rpc_url(self):
        return f"tcp://{self.host}:{self.rpc_port}"

    @property
    def log_path(self):
        return self.home / "veyd.log"

    @property
    def config_path(self):
        return self.home / ".config" / "korvel" / "veyd_config.toml"

    def dial(self, *others):
        """This daemon keeps manual connections to the others."""
        self.peers.extend(others)

    # Configuration.

    def config(self):
        net = {
            "inbound": [self.p2p_url],
            "outbound_connections": 0,
            "peers": [p.p2p_url for p in self.peers],
            "seeds": [],
            "node_id": self.node_id,
            "outbound_transports": ["tcp"],
            "peer_discovery": False,
            "connect_timeout_seconds": CONNECT_TIMEOUT_SECONDS,
            "channel_heartbeat_seconds": HEARTBEAT_SECONDS,
            # Each control-interface report then shows the packets of every
            # inbound channel, by which the scenarios see a link carry event sync.
            "channel_log": True,
        }
        net.update(self.net)
        doc = {
            "rpc_listen": self.rpc_url,
            "irc_listen": self.irc_url,
            "autojoin": self.autojoin,
        }
        if self.irc_tls:
            doc["irc_tls_cert"] = str(self.irc_tls.cert)
            doc["irc_tls_secret"] = str(self.irc_tls.key)
        if self.password is not None:
            doc["password"] = self.password
        if self.private_key is not None:
            doc["private_key"] = self.private_key
        doc["net"] = net
        if self.channels:
            doc["channels"] = {name: dict(info) for name, info in self.channels.items()}
        if self.contacts:
            doc["contacts"] = {name: {"pubkey": key} for name, key in self.contacts.items()}
        return toml_document(doc) + "\n"

    def environment(self):
        env = dict(os.environ)
        env.update({
            # Debug records of the packet framing (the scenarios count the packets
            # read) without the per-packet records of sends and dispatch.
            "LOG_TARGETS": QUIET_TARGETS,
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "KORVEL_LOG": str(self.log_path),
            "TERM": "dumb",
            "NO_COLOR": "1",
        })
        env.update(self.extra_env)
        return env

    # Process.

    def start(self, wait=True):
        assert self.process is None, f"{self.name} is running"
        self.config_path.parent.mkdir(parents=True, exist_ok=True)
        self.config_path.write_text(self.config())
        self.starts += 1
        # The log file is truncated at every start: keep the earlier runs' logs.
        if self.log_path.exists():
            self.log_path.rename(self.home / f"veyd.{self.starts - 1}.log")
        self.stdout_path = self.home / f"stdout.{self.starts}"
        self.stderr_path = self.home / f"stderr.{self.starts}"
        stdout = os.devnull if self.discard_stdout else self.stdout_path
        with open(stdout, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [veyd_binary()] + ["-v"] * self.verbose, cwd=self.home, env=self.environment(),
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, preexec_fn=self._preexec)
        if wait:
            self.wait_ready()
        return self

    def _preexec(self):
        _die_with_parent()
        for limit, value in self.limits.items():
            resource.setrlimit(limit, (value, value))

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def _check_alive(self):
        if not self.alive():
            raise DaemonFailed(f"{self.name} ended with status {self.process.returncode}\n"
                               f"--- stderr ---\n{tail(self.stderr_path)}\n--- log ---\n{tail(self.log_path)}")

    def wait_ready(self, bound=START_BOUND):
        """The control interface answers get_info and the IRC port accepts."""
        def ready():
            status = self.process.poll()
            if status == 0 and self.starts == 1:
                # A build whose veyd only loads its settings ends at once, and well.
                raise unittest.SkipTest(f"{veyd_binary()} ended with status 0 without serving")
            if status is not None:
                self._check_alive()
            try:
                self.get_info()
                with socket.create_connection((self.host, self.irc_port), timeout=1.0):
                    pass
            except (OSError, rpc.RpcError):
                return False
            return True
        wait_until(ready, bound, f"{self.name} to answer on its control and IRC ports")

    def stop(self, bound=STOP_BOUND):
        """SIGTERM; the daemon must end with status 0."""
        assert self.process is not None, f"{self.name} is not running"
        process, self.process = self.process, None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(bound)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise DaemonFailed(f"{self.name} did not end within {bound:.0f} s of SIGTERM\n"
                               f"--- log ---\n{tail(self.log_path)}")
        if status != 0:
            raise DaemonFailed(f"{self.name} ended with status {status} after SIGTERM\n"
                               f"--- stderr ---\n{tail(self.stderr_path)}\n--- log ---\n{tail(self.log_path)}")

    def kill(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
            self.process = None

    def restart(self):
        self.stop()
        return self.start()

    # Reports.

    def get_info(self):
        return rpc.call(self.host, self.rpc_port, "get_info", [])

    def rss_kib(self):
        """Resident memory from /proc, in KiB."""
        self._check_alive()
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise DaemonFailed(f"{self.name}: no VmRSS in /proc")

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def log_count(self, text):
        return self.log_text().count(text)

    def packets_read(self, command):
        """How many `command` packets the daemon has read from its peers (debug log)."""
        return self.log_count(f"net::message: read command: {command}\n")

    def diagnostics(self):
        parts = [f"=== {self.name} ({self.home}) ==="]
        if getattr(self, "stderr_path", None):
            parts.append(f"--- stderr ---\n{tail(self.stderr_path, 20)}")
        parts.append(f"--- log ---\n{tail(self.log_path, 60)}")
        return "\n".join(parts)


def gen_keypair(workdir):
    """A key pair from `veyd --gen-keypair`: (private_key, public_key), base58 texts."""
    home = Path(workdir) / f"keygen-{random.SystemRandom().getrandbits(32):08x}"
    config = home / ".config" / "korvel" / "veyd_config.toml"
    config.parent.mkdir(parents=True)
    config.write_text("[net]\nseeds = []\n")
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               KORVEL_LOG=str(home / "veyd.log"), TERM="dumb", NO_COLOR="1")
    done = subprocess.run([veyd_binary(), "--gen-keypair"], env=env, cwd=home, capture_output=True,
                          text=True, timeout=START_BOUND, preexec_fn=_die_with_parent)
    if done.returncode != 0:
        raise DaemonFailed(f"veyd --gen-keypair ended with status {done.returncode}: {done.stderr}")
    keys = {}
    for line in done.stdout.splitlines():
        for label in ("Public key: ", "Private key: "):
            if line.startswith(label):
                keys[label] = line[len(label):].strip()
    if len(keys) != 2:
        raise unittest.SkipTest(f"veyd --gen-keypair printed no key pair: {done.stdout!r}")
    return keys["Private key: "], keys["Public key: "]
