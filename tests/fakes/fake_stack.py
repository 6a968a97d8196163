"""S3, STS and IAM Identity Center fakes in one process, sharing keys and clock,
so temporary keys from AssumeRole or GetRoleCredentials work against the S3 fake.

  python3 tests/fakes/fake_stack.py --port 0 --config cfg.json
prints one JSON line first: {"s3": URL, "sts": URL, "sso": URL}. --port applies
to S3; the others take ephemeral ports. The config is the union of the three
fakes' configs; "faults" apply to S3 only ("sts_faults", "sso_faults" to the others).
The clock is shared: POST /__fake/clock on any of them moves all three.
"""
import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakebase import load_config  # noqa: E402
from s3_fake import S3Server  # noqa: E402
from sigv4_check import Clock, KeyStore  # noqa: E402
from sso_fake import SsoServer  # noqa: E402
from sts_fake import StsServer  # noqa: E402


def start_stack(config, host="127.0.0.1", port=0):
    """Start the three servers in daemon threads; returns {"s3": server, ...}."""
    ks = KeyStore(Clock(config.get("clock_offset", 0)))
    for k in config.get("keys", []):
        ks.add_dict(k)
    servers = {
        "s3": S3Server((host, port), None, config, ks),
        "sts": StsServer((host, 0), None, dict(config, faults=config.get("sts_faults", [])), ks),
        "sso": SsoServer((host, 0), None, dict(config, faults=config.get("sso_faults", [])), ks),
    }
    for s in servers.values():
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return servers


def stop_stack(servers):
    for s in servers.values():
        s.shutdown()
        s.server_close()


def main():
    p = argparse.ArgumentParser(description="S3 + STS + SSO fakes")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--config", default="")
    a = p.parse_args()
    servers = start_stack(load_config(a.config), a.host, a.port)
    print(json.dumps({k: s.url for k, s in servers.items()}), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
