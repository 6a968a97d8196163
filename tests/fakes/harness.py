"""Starting fakes from Python tests, in a thread or as a subprocess, and driving
their control API.

    with run_in_thread(S3Server, config) as fake:
        fake.url; fake.control.add_fault(operation="PutObject", status=503)

    with run_subprocess("s3_fake.py", config) as fake:
        ...
"""
import contextlib
import json
import os
import subprocess
import sys
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)


class Control:
    """Client of the /__fake/ control API of one fake."""

    def __init__(self, url):
        self.url = url.rstrip("/")

    def call(self, method, route, obj=None):
        data = json.dumps(obj).encode() if obj is not None else None
        req = urllib.request.Request(self.url + "/__fake/" + route, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"{}")

    def log(self):
        return self.call("GET", "log")["requests"]

    def ops(self):
        """Operation names of the logged requests, in order."""
        return [r["operation"] for r in self.log()]

    def clear_log(self):
        self.call("DELETE", "log")

    def add_fault(self, **rule):
        return self.call("POST", "faults", rule)["ids"][0]

    def faults(self):
        return self.call("GET", "faults")["rules"]

    def release_fault(self, rule_id):
        self.call("POST", "faults/release", {"id": rule_id})

    def clear_faults(self):
        self.call("DELETE", "faults")

    def reset(self):
        self.call("POST", "reset", {})

    def set_clock(self, offset=None, now=None):
        body = {}
        if offset is not None:
            body["offset"] = offset
        if now is not None:
            body["now"] = now
        return self.call("POST", "clock", body)

    def add_key(self, access_key, secret_key, **more):
        self.call("POST", "keys", dict(more, access_key=access_key, secret_key=secret_key))


class RunningFake:
    def __init__(self, url, server=None, process=None):
        self.url = url
        self.server = server
        self.process = process
        self.control = Control(url)


@contextlib.contextmanager
def run_in_thread(server_class, config=None, keystore=None):
    server = server_class(("127.0.0.1", 0), None, config or {}, keystore)
    t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    t.start()
    try:
        yield RunningFake(server.url, server=server)
    finally:
        server.shutdown()
        server.server_close()
        t.join(5)


@contextlib.contextmanager
def run_subprocess(script, config=None, python=sys.executable):
    """Run tests/fakes/<script> with --port 0; the first stdout line is its URL (or JSON for the stack)."""
    args = [python, os.path.join(HERE, script), "--port", "0", "--config", json.dumps(config or {})]
    p = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    try:
        first = p.stdout.readline().strip()
        if not first:
            raise RuntimeError("%s printed no address" % script)
        url = first if first.startswith("http") else json.loads(first)
        fake = RunningFake(url if isinstance(url, str) else url["s3"], process=p)
        fake.urls = url if isinstance(url, dict) else {"url": url}
        yield fake
    finally:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        p.stdout.close()


def aws_env(extra=None):
    """Environment for client processes: no metadata service, no stray config."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update({"AWS_EC2_METADATA_DISABLED": "true", "AWS_CONFIG_FILE": os.devnull,
                "AWS_SHARED_CREDENTIALS_FILE": os.devnull})
    env.update(extra or {})
    return env
