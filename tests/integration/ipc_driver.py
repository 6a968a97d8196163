"""Starts build/quorvane-ipc with its own XDG directories and talks JSON Lines to it."""

import collections
import json
import os
import queue
import subprocess
import tempfile
import threading
import time

from deadlines import scaled


class LineQueue:
    """The driver's lines in the order it wrote them. Lines a reader passed over go back in
    front, ahead of any that came in meanwhile."""

    def __init__(self):
        self._lines = collections.deque()
        self._ready = threading.Condition()

    def put(self, line):
        with self._ready:
            self._lines.append(line)
            self._ready.notify_all()

    def put_front(self, lines):
        with self._ready:
            self._lines.extendleft(reversed(lines))
            self._ready.notify_all()

    def get(self, timeout=None):
        with self._ready:
            if not self._ready.wait_for(lambda: self._lines, timeout):
                raise queue.Empty
            return self._lines.popleft()


class Driver:
    def __init__(self, binary, home, args=(), env=None):
        self.home = home
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "AWS_EC2_METADATA_DISABLED": "true",
            "NO_COLOR": "1",
        }
        os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if env:
            environment.update(env)
        self.proc = subprocess.Popen(
            [binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment, text=True, bufsize=1)
        self.lines = LineQueue()
        self.stderr = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.next_id = 1

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def send(self, message):
        self.send_text(json.dumps(message))

    def send_text(self, line):
        """One raw line, for what json.dumps cannot write (a member twice, a NUL byte)."""
        self.send_bytes((line + "\n").encode())

    def send_bytes(self, data):
        self.proc.stdin.flush()
        self.proc.stdin.buffer.write(data)
        self.proc.stdin.buffer.flush()

    def call(self, cmd, request=None, channel=False):
        call_id = self.next_id
        self.next_id += 1
        message = {"id": call_id, "cmd": cmd}
        if request is not None:
            message["request"] = request
        if channel:
            message["channel"] = True
        self.send(message)
        return call_id

    def read(self, timeout=None):
        """The next line; by default waits as long as a slow step may take on this machine."""
        line = self.lines.get(timeout=scaled(20) if timeout is None else timeout)
        if line is None:
            raise EOFError("the driver closed its output")
        return line

    def answer(self, call_id, timeout=None):
        """The answer line of one call; other lines are kept for later reads."""
        kept = []
        try:
            while True:
                line = self.read(timeout)
                if line.get("id") == call_id and ("ok" in line or "err" in line):
                    return line
                kept.append(line)
        finally:
            self.lines.put_front(kept)

    def request(self, cmd, request=None):
        return self.answer(self.call(cmd, request))

    def quit(self, timeout=30):
        self.send({"quit": True})
        self.proc.stdin.close()
        return self.proc.wait(timeout=scaled(timeout))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def temp_home():
    return tempfile.mkdtemp(prefix="qv-ipc-")


class ChannelReader:
    """For a test case with `self.driver` and one event channel (`self.channel`): one reader for
    answers and channel events, so the events keep the order they came in (`self.events`)."""

    pump_timeout = 120

    def pump(self, done, timeout=None):
        timeout = scaled(timeout or self.pump_timeout)
        deadline = time.monotonic() + timeout
        while not done():
            self.assertLess(time.monotonic(), deadline, "the driver went quiet")
            line = self.driver.read(timeout=timeout)
            if line.get("id") == self.channel and "event" in line:
                self.events.append(line["event"])
            elif "ok" in line or "err" in line:
                self.answers[line["id"]] = line

    def wait_answer(self, call_id):
        self.pump(lambda: call_id in self.answers)
        return self.answers.pop(call_id)

    def request(self, cmd, request=None):
        return self.wait_answer(self.driver.call(cmd, request))
