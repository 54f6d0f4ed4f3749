"""scripts/install-deps against stand-ins for the Debian tools: which packages each
purpose installs, and that the services of what it installs neither start nor stay
enabled."""

import os
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "install-deps"

# Stand-ins record their calls in $STATE; dpkg-query and dpkg answer from it.
STUBS = {
    "id": 'echo 0\n',
    "dpkg-query": 'grep -qx "${@: -1}" "$STATE/installed" && echo "install ok installed" || exit 1\n',
    "dpkg": 'cat "$STATE/files/$2" 2>/dev/null\n',
    "apt-get": '''echo "$*" >> "$STATE/apt"
if [ "$1" = install ]; then
  "$VEYD_POLICY_RC_D" ngircd start; echo "policy says $?" >> "$STATE/apt"
  for p in "$@"; do case $p in -*) ;; *) [ "$p" = install ] || echo "$p" >> "$STATE/installed" ;; esac; done
fi
''',
    "update-rc.d": 'echo "update-rc.d $*" >> "$STATE/services"\n',
    "systemctl": 'echo "systemctl $*" >> "$STATE/services"\n',
}

BUILD = ["g++", "cmake", "ninja-build", "pkg-config", "libboost1.81-dev", "libssl-dev", "libsodium-dev",
         "libcrypto++-dev", "libtomlplusplus-dev", "libcli11-dev", "nlohmann-json3-dev", "libfmt-dev",
         "libicu-dev"]
TOOLS = ["openssl", "python3", "tor", "microsocks", "python3-irc", "weechat-headless", "weechat-plugins",
         "ngircd"]
# The clang build of the fuzz targets.
FUZZ = ["clang-19", "libclang-rt-19-dev", "llvm-19"]
SERVICE_FILES = {
    "ngircd": ["/etc/init.d/ngircd", "/lib/systemd/system/ngircd.service"],
    "tor": ["/etc/init.d/tor", "/lib/systemd/system/tor.service", "/lib/systemd/system/tor@.service",
            "/lib/systemd/system/tor@default.service"],
}


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.dir)]))
        self.bin = self.dir / "bin"
        self.state = self.dir / "state"
        self.bin.mkdir()
        (self.state / "files").mkdir(parents=True)
        (self.state / "installed").write_text("")
        for name, body in STUBS.items():
            path = self.bin / name
            path.write_text("#!/usr/bin/env bash\n" + body)
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        for package, files in SERVICE_FILES.items():
            (self.state / "files" / package).write_text("\n".join(files) + "\n")
        self.policy = self.dir / "policy-rc.d"

    def installed(self, packages):
        (self.state / "installed").write_text("".join(p + "\n" for p in packages))

    def run_script(self, purpose):
        env = dict(os.environ, PATH=f"{self.bin}:/usr/bin:/bin", STATE=str(self.state),
                   VEYD_POLICY_RC_D=str(self.policy))
        return subprocess.run([str(SCRIPT), purpose], env=env, capture_output=True, text=True, timeout=60)

    def record(self, name):
        path = self.state / name
        return path.read_text().splitlines() if path.exists() else []

    def install_line(self):
        lines = [l for l in self.record("apt") if l.startswith("install ")]
        self.assertEqual(len(lines), 1, self.record("apt"))
        return [w for w in lines[0].split()[1:] if not w.startswith("-")]

    def test_build_installs_only_what_the_daemon_needs(self):
        done = self.run_script("build")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.install_line(), BUILD)

    def test_test_installs_the_tools_and_keeps_their_services_off(self):
        self.installed(BUILD)
        done = self.run_script("test")
        self.assertEqual(done.returncode, 0, done.stderr)
        installed = self.install_line()
        self.assertTrue(set(TOOLS) <= set(installed), installed)
        self.assertFalse(set(BUILD) & set(installed), installed)
        self.assertIn("policy says 101", self.record("apt"), "no service may start during the install")
        self.assertFalse(self.policy.exists(), "the policy written for the install is removed")
        self.assertEqual(sorted(self.record("services")), ["update-rc.d ngircd disable", "update-rc.d tor disable"])

    def test_nothing_missing_installs_nothing(self):
        self.installed(BUILD + TOOLS + FUZZ + ["libgtest-dev", "libgmock-dev", "libbenchmark-dev"])
        done = self.run_script("test")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.record("apt"), [])

    def test_a_policy_that_is_there_already_is_left_alone(self):
        self.policy.write_text("#!/bin/sh\nexit 101\n")
        self.policy.chmod(0o755)
        self.installed(BUILD)
        self.assertEqual(self.run_script("test").returncode, 0)
        self.assertEqual(self.policy.read_text(), "#!/bin/sh\nexit 101\n")

    def test_a_service_installed_earlier_is_left_alone(self):
        self.installed(BUILD + ["ngircd"])
        self.assertEqual(self.run_script("test").returncode, 0)
        self.assertEqual(self.record("services"), ["update-rc.d tor disable"])


if __name__ == "__main__":
    unittest.main()
