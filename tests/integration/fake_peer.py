"""Our fake stack (S3 and STS) as a child process, with its control API and request log, and the
moto peer, shared by the suites that drive the core through build/quorvane-ipc."""

import json
import os
import subprocess
import urllib.request

from deadlines import scaled

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
PYTHON = os.environ.get("QV_PYTHON", os.path.expanduser("~/.pyenv/shims/python3"))


def control(url, path, body=None, method="POST"):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url + "/__fake/" + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=scaled(10)) as resp:
        text = resp.read()
    return json.loads(text) if text else None


class FakeStack:
    def __init__(self, config):
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "fake_stack.py"), "--port", "0",
                                      "--config", json.dumps(config)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        urls = json.loads(self.proc.stdout.readline())
        self.s3, self.sts, self.sso = urls["s3"], urls["sts"], urls["sso"]

    def requests(self, operation):
        return [r for r in control(self.s3, "log", method="GET")["requests"] if r.get("operation") == operation]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=scaled(10))
        self.proc.stdout.close()


class MotoPeer:
    """The unit tests' moto peer: an IAM user with full rights, signatures checked after that
    unless `signatures` is false; `env` adds to moto's environment (its settings)."""

    def __init__(self, signatures=True, env=None):
        script = os.path.join(HERE, "..", "unit", "platform", "aws", "s3", "moto_peer.py")
        args = [] if signatures else ["--no-signature-checks"]
        self.proc = subprocess.Popen([PYTHON, script, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env={**os.environ, **(env or {})})
        peer = json.loads(self.proc.stdout.readline())
        self.url, self.key, self.secret = peer["url"], peer["access_key"], peer["secret_key"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=scaled(10))
        self.proc.stdout.close()
