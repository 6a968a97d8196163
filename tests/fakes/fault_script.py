"""Scripted faults and the request log, shared by every fake.

A rule is a JSON object:
  match:  "operation" (e.g. "PutObject", "*" or absent for any), "bucket", "key",
          "key_prefix", "method", "request_headers" ({name: value}, names in
          lower case; every one must be sent with that value), "query" (the raw
          query string, exactly: one part of a multipart upload)
  when:   "attempt": N or [N, ...] counts the requests that matched this rule's
          filters since it was added (1 = the first); "times": how often it fires
          (default 1 without "attempt", unlimited with it)
  action: "error"          answer "status" (default 503) with "code"/"message"
                           in the service's error format, plus "headers"
                           (e.g. {"Retry-After": "2"}); the request is not applied
          "error_200"      answer 200 with an <Error> body (code/message)
          "reset"          read the request, apply nothing, reset the connection
          "apply_then_drop" apply the request, then close without an answer
          "truncate"       apply, send the headers and "bytes" bytes of the body, close
          "ignore_range"   GetObject answers the whole object with 200, as if no
                           Range header had been sent
          "corrupt"        answer as usual with the body's byte "at" (default 0)
                           altered, its headers unchanged
          "repeat_token"   a truncated ListObjectsV2 or ListBuckets page given a
                           continuation token names that same token as the next one;
                           a ListObjectVersions page given markers names those markers
          "omit_elements"  answer as usual with every element named in "elements"
                           (e.g. ["ETag", "StorageClass"]) left out of the XML body
          "inject_xml"     answer as usual with the text "xml" put into the body just
                           before the first "before" (default "</ListBucketResult>"):
                           entries no service would send, such as a key outside the prefix
          "replace_xml"    answer as usual with every "find" of the body replaced by the
                           text "xml": a key the service names in a form of its own
          "endless_pages"  ListObjectsV2 answers every page, whatever it was asked, with
                           "keys" (default 1000) new keys below the prefix of "key_bytes"
                           (default 900) bytes each, IsTruncated and a new token
          "stall"          wait "seconds" (default 3600, ends early when the
                           server stops or the rule is released), then "then":
                           "answer" (default) or "drop";
                           with "after_bytes" the stall comes after that many
                           bytes of the answer's body; with "notice_close": true
                           the request's body is read first and the stall ends as
                           soon as the client closes the connection, the request
                           not applied and logged with "client_closed": true
          "flood"          answer with the usual status and headers over "bytes" bytes
                           (default 256 MiB) of filler, "framing": "chunked" (default),
                           "length" (a Content-Length of "bytes") or "close" (neither: the
                           body ends when the connection closes); the log's "flood_sent"
                           says how much went out before the client stopped reading
          "trickle"        answer as usual, the body one byte every "seconds" (default 5);
                           ends early when the server stops or the client goes away
"""
import select
import socket
import threading
import time

ACTIONS = ("error", "error_200", "reset", "apply_then_drop", "truncate", "stall", "ignore_range", "repeat_token", "omit_elements",
           "inject_xml", "replace_xml", "endless_pages", "corrupt", "flood", "trickle")


class Rule:
    def __init__(self, params, rule_id):
        self.params = dict(params)
        self.id = rule_id
        action = self.params.get("action", "error")
        if action not in ACTIONS:
            raise ValueError("unknown fault action %r" % action)
        self.action = action
        att = self.params.get("attempt")
        self.attempts = None if att is None else (set(att) if isinstance(att, list) else {int(att)})
        times = self.params.get("times")
        self.times = times if times is not None else (None if self.attempts else 1)
        self.seen = 0
        self.fired = 0
        # Set by a test once what it does during a stall is done: the held requests go on.
        self.released = threading.Event()

    def stall(self, stop_event, watched=None):
        """Waits out the stall; True when the client closed `watched` (a socket) meanwhile."""
        deadline = time.monotonic() + float(self.params.get("seconds", 3600))
        while not stop_event.is_set() and not self.released.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.released.wait(min(left, 0.05))
            if watched is not None and peer_closed(watched):
                return True
        return False

    def matches(self, operation, bucket, key, method, headers=None, query=None):
        s = self.params
        op = s.get("operation")
        if op not in (None, "*") and op != operation:
            return False
        if "bucket" in s and s["bucket"] != bucket:
            return False
        if "key" in s and s["key"] != key:
            return False
        if "key_prefix" in s and not (key or "").startswith(s["key_prefix"]):
            return False
        if "method" in s and s["method"] != method:
            return False
        if "query" in s and s["query"] != (query or ""):
            return False
        for name, value in s.get("request_headers", {}).items():
            if (headers or {}).get(name) != value:
                return False
        return True

    def to_json(self):
        return dict(self.params, id=self.id, seen=self.seen, fired=self.fired)


def peer_closed(sock):
    """The client ended the connection (its request was read whole, so nothing else can be waiting)."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class FaultScript:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next = 1

    def add(self, params):
        with self._lock:
            rule = Rule(params, self._next)
            self._next += 1
            self._rules.append(rule)
            return rule.id

    def clear(self):
        with self._lock:
            self._rules = []

    def release(self, rule_id):
        """Ends the rule's stalls, now and later; False when no rule has that id."""
        with self._lock:
            rule = next((r for r in self._rules if r.id == rule_id), None)
        if rule is None:
            return False
        rule.released.set()
        return True

    def list(self):
        with self._lock:
            return [r.to_json() for r in self._rules]

    def take(self, operation, bucket, key, method, headers=None, query=None):
        """The first rule that fires for this request, or None. Every matching rule counts it."""
        chosen = None
        with self._lock:
            for r in self._rules:
                if not r.matches(operation, bucket, key, method, headers, query):
                    continue
                r.seen += 1
                if chosen is not None:
                    continue
                if r.attempts is not None and r.seen not in r.attempts:
                    continue
                if r.times is not None and r.fired >= r.times:
                    continue
                r.fired += 1
                chosen = r
        return chosen


class RequestLog:
    def __init__(self):
        self._lock = threading.Lock()
        self._records = []
        self._seq = 0

    def add(self, record):
        with self._lock:
            self._seq += 1
            record["seq"] = self._seq
            record.setdefault("time", time.time())
            self._records.append(record)

    def records(self):
        with self._lock:
            return list(self._records)

    def clear(self):
        with self._lock:
            self._records = []
