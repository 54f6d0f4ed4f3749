"""A self-signed certificate for a daemon's IRC listener, made by openssl."""

import subprocess
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Certificate:
    cert: Path
    key: Path


def make_certificate(directory, host):
    """An ECDSA P-256 certificate for the IP address `host`, key in PKCS#8."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    cert, key = directory / "irc-cert.pem", directory / "irc-key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=veyd-e2e",
         "-addext", f"subjectAltName=IP:{host}"],
        check=True, capture_output=True, timeout=60)
    return Certificate(cert, key)
