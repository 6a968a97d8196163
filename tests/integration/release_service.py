"""The release fake (tests/fakes/release_fake.py) as a child process, with its routes and request
log, for the suites that install updates through the driver and in the window."""
import json
import os
import ssl
import subprocess
import urllib.request

from deadlines import scaled

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
PYTHON = os.environ.get("QV_PYTHON", os.path.expanduser("~/.pyenv/shims/python3"))


class ReleaseFake:
    def __init__(self):
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "release_fake.py")], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        info = json.loads(self.proc.stdout.readline())
        self.url, self.other, self.ca = info["url"], info["other"], info["ca"]
        self.localhost = self.url.replace("127.0.0.1", "localhost")
        self.tls = ssl.create_default_context(cafile=self.ca)

    def control(self, path, body=None, method="POST"):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + "/__fake/" + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=scaled(10), context=self.tls) as resp:
            text = resp.read()
        return json.loads(text) if text else None

    def routes(self, routes, clear=True):
        self.control("release/routes", {"clear": clear, "routes": routes})
        self.control("log", method="DELETE")

    def log(self):
        return self.control("log", method="GET")["requests"]

    def requests(self):
        return [r["path"] for r in self.log()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=scaled(10))
        self.proc.stdout.close()
