"""Common server machinery: HTTP/1.1 keep-alive server, control API, faults, log.

Every fake reserves the path prefix /__fake/ for its control API (S3 bucket
names cannot contain "_", so no S3 request is ever routed there):
  GET    /__fake/log             {"requests": [...]}   (DELETE clears)
  GET    /__fake/faults          {"rules": [...]}      (DELETE clears)
  POST   /__fake/faults          a rule, or {"rules": [...]}; answers {"ids": [...]}
  POST   /__fake/faults/release  {"id": N}: that rule's stalls end, now and later
  GET    /__fake/clock           {"now": epoch, "offset": s}
  POST   /__fake/clock           {"offset": s} or {"now": epoch}
  POST   /__fake/keys            {"access_key", "secret_key", "account", "session_token", "expires"}
  POST   /__fake/reset           faults and log cleared
plus the service's own routes (see each fake).
"""
import argparse
import json
import re
import socket
import struct
import sys
import threading
import time
import traceback
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from fault_script import FaultScript, RequestLog
from sigv4_check import Clock, KeyStore

CONTROL_PREFIX = "/__fake/"


class Body:
    """A response body produced in chunks (large or generated objects)."""

    def __init__(self, length, chunks):
        self.length = length
        self.chunks = chunks  # callable returning an iterator of bytes-like


class Response:
    def __init__(self, status, headers=None, body=b"", error_code=None):
        self.status = status
        self.headers = list(headers or [])
        self.body = body
        self.error_code = error_code
        self.content_length = None  # override for HEAD answers


class Dropped(Exception):
    """The connection was dropped on purpose; nothing more to send."""


class Ctx:
    """One request as received."""

    def __init__(self, handler):
        self.handler = handler
        self.method = handler.command
        raw = handler.path
        if raw.startswith("http://") or raw.startswith("https://"):
            raw = "/" + raw.split("/", 3)[3] if raw.count("/") >= 3 else "/"
        self.raw_path, _, self.raw_query = raw.partition("?")
        self.path = urllib.parse.unquote(self.raw_path)
        self.headers = list(handler.headers.items())
        self.query_pairs = [(urllib.parse.unquote(n), urllib.parse.unquote(v))
                            for n, _, v in (p.partition("=") for p in self.raw_query.split("&") if p)]
        self.query = {}
        for n, v in self.query_pairs:
            self.query.setdefault(n, v)
        self.body = None
        self._body_read = False

    def header(self, name, default=None):
        name = name.lower()
        for n, v in self.headers:
            if n.lower() == name:
                return v
        return default

    def content_length(self):
        v = self.header("content-length")
        return int(v) if v is not None and v.strip().isdigit() else None

    def read_body(self):
        if not self._body_read:
            n = self.content_length() or 0
            self.body = self.handler.rfile.read(n) if n else b""
            self._body_read = True
        return self.body

    def drain(self):
        if self._body_read:
            return
        n = self.content_length() or 0
        while n > 0:
            got = self.handler.rfile.read(min(n, 1 << 20))
            if not got:
                break
            n -= len(got)
        self._body_read = True
        self.body = b""

    def mark_read(self):
        self._body_read = True


class FakeServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    service_name = "fake"

    def __init__(self, address, handler, config=None, keystore=None):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, handler)
        self.config = config or {}
        self.clock = keystore.clock if keystore else Clock(self.config.get("clock_offset", 0))
        self.keystore = keystore or KeyStore(self.clock)
        if keystore is None:
            for k in self.config.get("keys", []):
                self.keystore.add_dict(k)
        self.faults = FaultScript()
        self.log = RequestLog()
        self.stop_event = threading.Event()
        self.lock = threading.RLock()
        for f in self.config.get("faults", []):
            self.faults.add(f)

    @property
    def url(self):
        host, port = self.server_address[:2]
        return "http://%s:%d" % ("[%s]" % host if ":" in host else host, port)

    def shutdown(self):
        self.stop_event.set()
        super().shutdown()

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, BrokenPipeError, Dropped, socket.timeout)):
            return
        super().handle_error(request, client_address)


class BaseHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorvaneFake/1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this a delayed ACK costs 40 ms.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        self._dispatch()

    do_PUT = do_POST = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = do_GET

    # ---- hooks a service implements
    def identify(self, ctx):
        """(operation, bucket, key) without reading the body."""
        return ("Unknown", None, None)

    def handle_op(self, ctx, operation, bucket, key):
        raise NotImplementedError

    def error_response(self, status, code, message, extra=None, ctx=None):
        body = json.dumps({"__type": code, "message": message}).encode()
        return Response(status, [("Content-Type", "application/json"), ("x-amzn-ErrorType", code)],
                        body, error_code=code)

    def error_200(self, code, message, ctx):
        return self.error_response(200, code, message, None, ctx)

    def service_control(self, ctx, sub, data):
        return None

    def log_extra(self, ctx, record):
        pass

    # ---- machinery
    def _dispatch(self):
        ctx = Ctx(self)
        if ctx.raw_path.startswith(CONTROL_PREFIX):
            self._control(ctx)
            return
        try:
            operation, bucket, key = self.identify(ctx)
        except Exception:  # a request the service cannot place
            operation, bucket, key = "Unknown", None, None
        record = {"service": self.server.service_name, "method": ctx.method, "path": ctx.raw_path,
                  "query": ctx.raw_query, "headers": {n.lower(): v for n, v in ctx.headers},
                  "operation": operation, "bucket": bucket, "key": key, "time": self.server.clock.now()}
        rule = self.server.faults.take(operation, bucket, key, ctx.method, record["headers"], record["query"])
        if rule is not None:
            record["fault"] = rule.action
            record["fault_id"] = rule.id
        self._pending = (ctx, record)
        try:
            self._run(ctx, rule, operation, bucket, key, record)
        except Dropped:
            record.setdefault("status", None)
            self.close_connection = True
        finally:
            self._commit()

    def _commit(self):
        """Log the request before the client can see its outcome, so a test never reads a log without it."""
        pending, self._pending = getattr(self, "_pending", None), None
        if pending is None:
            return
        ctx, record = pending
        record["body_size"] = len(ctx.body) if isinstance(ctx.body, (bytes, bytearray)) else None
        self.log_extra(ctx, record)
        self.server.log.add(record)

    def _run(self, ctx, rule, operation, bucket, key, record):
        params = rule.params if rule else {}
        action = rule.action if rule else None
        if action == "stall" and "after_bytes" not in params:
            watched = None
            if params.get("notice_close"):
                ctx.read_body()
                watched = self.connection
            if rule.stall(self.server.stop_event, watched):
                record["status"] = None
                record["client_closed"] = True
                self._reset()
            if params.get("then") == "drop":
                ctx.drain()
                self._reset()
        if action == "reset":
            ctx.drain()
            self._reset()
        if action in ("error", "error_200"):
            ctx.drain()
            code = params.get("code", "SlowDown" if action == "error" else "InternalError")
            msg = params.get("message", "Scripted fault.")
            if action == "error":
                resp = self.error_response(int(params.get("status", 503)), code, msg, None, ctx)
            else:
                resp = self.error_200(code, msg, ctx)
            resp.headers.extend(params.get("headers", {}).items())
            self._send(ctx, resp, record)
            return
        ctx.fault_action = action
        ctx.fault_params = params
        try:
            resp = self.handle_op(ctx, operation, bucket, key)
        except Dropped:
            raise
        except Exception as e:  # a fault in the fake itself: answer 500 and say why
            traceback.print_exc()
            resp = self.error_response(500, "InternalError", "fake error: %r" % e, None, ctx)
        if not ctx._body_read:
            ctx.drain()
        if action == "apply_then_drop":
            record["status"] = resp.status
            self._reset()
        self._send(ctx, resp, record, rule)

    def _reset(self):
        self._commit()
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass
        raise Dropped()

    def _send(self, ctx, resp, record, rule=None):
        record["status"] = resp.status
        record["error_code"] = resp.error_code
        if rule is not None and rule.action == "flood":
            record["flood_sent"] = None  # set once the flood ends, so the log's keys never change
        self._commit()
        if rule is not None and rule.action == "flood" and ctx.method != "HEAD":
            self._flood(resp, record, rule.params)
            return
        body = resp.body
        if rule is not None and rule.action == "omit_elements" and not isinstance(body, Body):
            for name in rule.params.get("elements", []):
                tag = re.escape(name)
                body = re.sub(("<%s>.*?</%s>|<%s/>" % (tag, tag, tag)).encode(), b"", body, flags=re.S)
        if rule is not None and rule.action == "replace_xml" and not isinstance(body, Body):
            body = body.replace(rule.params.get("find", "").encode(), rule.params.get("xml", "").encode())
        if rule is not None and rule.action == "inject_xml" and not isinstance(body, Body):
            before = rule.params.get("before", "</ListBucketResult>").encode()
            at = body.find(before)
            if at >= 0:
                body = body[:at] + rule.params.get("xml", "").encode() + body[at:]
        length = body.length if isinstance(body, Body) else len(body)
        if resp.content_length is not None:
            length = resp.content_length
        self.send_response_only(resp.status)
        names = {n.lower() for n, _ in resp.headers}
        rid = uuid.uuid4().hex[:16].upper()
        if "x-amz-request-id" not in names:
            self.send_header("x-amz-request-id", rid)
        self.send_header("Date", self.date_time_string(self.server.clock.now()))
        self.send_header("Server", self.server_version)
        for n, v in resp.headers:
            self.send_header(n, str(v))
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if ctx.method == "HEAD":
            self.wfile.flush()
            return
        params = rule.params if rule else {}
        if rule is not None and rule.action == "trickle" and not isinstance(body, Body):
            self.wfile.flush()
            for i in range(len(body)):
                if self.server.stop_event.wait(float(params.get("seconds", 5))):
                    break
                try:
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
            return
        limit = None
        if rule is not None and rule.action == "truncate":
            limit = int(params.get("bytes", 0))
        stall_at = int(params["after_bytes"]) if rule is not None and rule.action == "stall" and "after_bytes" in params else None
        corrupt_at = int(params.get("at", 0)) if rule is not None and rule.action == "corrupt" else None
        sent = 0
        for chunk in (body.chunks() if isinstance(body, Body) else (body,)):
            mv = memoryview(chunk)
            if corrupt_at is not None and sent <= corrupt_at < sent + len(mv):
                altered = bytearray(mv)
                altered[corrupt_at - sent] ^= 0xFF
                mv, corrupt_at = memoryview(bytes(altered)), None
            while len(mv):
                if limit is not None and sent + len(mv) > limit:
                    self.wfile.write(mv[:limit - sent])
                    self._reset_soft()
                if stall_at is not None and sent + len(mv) > stall_at:
                    n = stall_at - sent
                    self.wfile.write(mv[:n])
                    self.wfile.flush()
                    sent, mv, stall_at = sent + n, mv[n:], None
                    rule.stall(self.server.stop_event)
                    if params.get("then") == "drop":
                        self._reset()
                    continue
                self.wfile.write(mv)
                sent += len(mv)
                break
        if limit is not None:
            self._reset_soft()
        self.wfile.flush()

    FLOOD_CHUNK = b"x" * 65536

    def _flood(self, resp, record, params):
        """The answer's status and headers over a body of filler, framed as asked; ends when the
        client stops reading, the server stops or "bytes" are out (default 256 MiB)."""
        total = int(params.get("bytes", 256 * 1024 * 1024))
        framing = params.get("framing", "chunked")
        if framing not in ("length", "close", "chunked"):
            raise ValueError("unknown flood framing %r" % framing)
        self.send_response_only(resp.status)
        self.send_header("Date", self.date_time_string(self.server.clock.now()))
        for n, v in resp.headers:
            if n.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(n, str(v))
        if framing == "length":
            self.send_header("Content-Length", str(total))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while sent < total and not self.server.stop_event.is_set():
                piece = self.FLOOD_CHUNK[:min(len(self.FLOOD_CHUNK), total - sent)]
                if framing == "chunked":
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            if framing == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass
        finally:
            record["flood_sent"] = sent
        if framing == "close" or sent < total:
            self._reset_soft()

    def _reset_soft(self):
        """Close after what was written arrives (a body cut short, not a reset)."""
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.close()
        except OSError:
            pass
        raise Dropped()

    def _json(self, status, obj):
        data = json.dumps(obj, default=str).encode()
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _control(self, ctx):
        sub = ctx.raw_path[len(CONTROL_PREFIX):].strip("/")
        raw = ctx.read_body()
        try:
            data = json.loads(raw) if raw else {}
        except ValueError:
            self._json(400, {"error": "body is not JSON"})
            return
        srv = self.server
        try:
            if sub == "log":
                if ctx.method == "DELETE":
                    srv.log.clear()
                    return self._json(200, {})
                return self._json(200, {"requests": srv.log.records()})
            if sub == "faults":
                if ctx.method == "DELETE":
                    srv.faults.clear()
                    return self._json(200, {})
                if ctx.method == "POST":
                    rules = data.get("rules", [data]) if isinstance(data, dict) else data
                    return self._json(200, {"ids": [srv.faults.add(r) for r in rules]})
                return self._json(200, {"rules": srv.faults.list()})
            if sub == "faults/release" and ctx.method == "POST":
                if not isinstance(data, dict) or not isinstance(data.get("id"), int):
                    return self._json(400, {"error": "give the rule's id"})
                if not srv.faults.release(data["id"]):
                    return self._json(404, {"error": "no fault rule %d" % data["id"]})
                return self._json(200, {})
            if sub == "clock":
                if ctx.method == "POST":
                    if "offset" in data:
                        srv.clock.offset = float(data["offset"])
                    if "now" in data:
                        srv.clock.offset = float(data["now"]) - time.time()
                return self._json(200, {"now": srv.clock.now(), "offset": srv.clock.offset})
            if sub == "keys" and ctx.method == "POST":
                srv.keystore.add_dict(data)
                return self._json(200, {})
            if sub == "reset" and ctx.method == "POST":
                srv.faults.clear()
                srv.log.clear()
                return self._json(200, {})
            out = self.service_control(ctx, sub, data)
            if out is None:
                return self._json(404, {"error": "no control route %s %s" % (ctx.method, sub)})
            status, obj = out if isinstance(out, tuple) else (200, out)
            return self._json(status, obj)
        except (KeyError, ValueError, TypeError) as e:
            return self._json(400, {"error": repr(e)})


def load_config(arg):
    if not arg:
        return {}
    if arg.lstrip().startswith("{"):
        return json.loads(arg)
    with open(arg) as f:
        return json.load(f)


def serve_main(server_class, handler_class, description):
    """Command line: --port 0 --config <file or JSON>; prints the URL as the first line."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--config", default="", help="JSON file, or a JSON text starting with '{'")
    a = p.parse_args()
    server = server_class((a.host, a.port), handler_class, load_config(a.config))
    print(server.url, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
