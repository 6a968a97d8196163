"""An S3-protocol fake: SigV4, regions, versioning, conditional writes, checksums,
multipart, ranges, scripted faults and a request log.

  python3 tests/fakes/s3_fake.py --port 0 --config cfg.json
prints "http://127.0.0.1:PORT" as its first line. Config (all optional):
  {"region": "us-east-1",                 default region (CreateBucket without constraint)
   "keys": [{"access_key", "secret_key", "account", "session_token", "expires"}],
   "check_signatures": true,              false accepts unsigned and any signature
   "virtual_host_suffixes": ["localhost"], Host "b.localhost:port" addresses bucket b
   "min_part_size": 5242880,
   "wrong_region": "redirect",            or "authorization_header_malformed" (400 naming the region)
   "fast": false,                         benchmark mode for every bucket (see below)
   "buckets": [{"name", "region", "versioning": "Enabled"|"Suspended", "fast": false,
                "page_size": 1000,           listing page when the request asks for more or sends no max-keys
                "encryption": "aws:kms",     default encryption: ETags are then no MD5 of the bytes
                "objects": [{"key", "body" (text), "generated_size"}]}],
   "faults": [rules as in fault_script.py]}

Fast mode: upload bodies are hashed (MD5 for the ETag, the payload SHA-256, the
sent checksum) and discarded; they read back as zero bytes. CRC64NVME is not
verified for bodies over 8 MiB (pure Python is too slow). Generated objects
(POST /__fake/s3/generate) produce deterministic content on the fly.

Control routes besides fakebase's:
  POST /__fake/s3/buckets   {"name", "region", "versioning", "fast", "page_size", "encryption"}
  DELETE /__fake/s3/buckets {"name"}: the bucket and all it holds are gone
  POST /__fake/s3/restore   back to the configured buckets and objects (a test's fresh start)
  POST /__fake/s3/objects   {"bucket", "key", "body" | "body_b64" | "generated_size", "content_type",
                             "checksum_algorithm", "headers"}  answers {"etag", "version_id"}
                            ("headers": extra answer headers of HEAD and GET, e.g. x-amz-storage-class;
                            a GET of GLACIER or DEEP_ARCHIVE without a finished x-amz-restore is refused
                            403 InvalidObjectState)
  POST /__fake/s3/generate  {"bucket", "prefix", "count", "size", "digits": 6}
  GET  /__fake/s3/state     buckets, keys, versions and open uploads (no bodies)
"""
import base64
import bisect
import hashlib
import os
import re
import sys
import threading
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
from datetime import datetime, timezone
from email.utils import formatdate, parsedate_to_datetime
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checksums  # noqa: E402
import sigv4_check  # noqa: E402
from fakebase import BaseHandler, Body, FakeServer, Response, serve_main  # noqa: E402

MAX_COPY = 5 * 1024 ** 3
GEN_BLOCK = 1 << 20
FAST_CRC64_LIMIT = 8 << 20
XMLNS = "http://s3.amazonaws.com/doc/2006-03-01/"
CHECKSUM_HEADERS = {a: "x-amz-checksum-" + a.lower() for a in checksums.ALGORITHMS}


class S3Error(Exception):
    def __init__(self, status, code, message, headers=None, **extra):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message
        self.headers = headers or []
        self.extra = extra


def iso(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (int(t * 1000) % 1000)


def http_date(t):
    return formatdate(t, usegmt=True)


def unq(etag):
    return (etag or "").strip().strip('"')


class GenContent:
    """Deterministic content of a given size, built from one repeated block."""

    _blocks = {}
    _lock = threading.Lock()

    def __init__(self, seed, size):
        self.seed, self.size = seed, size

    def block(self):
        with GenContent._lock:
            b = GenContent._blocks.get(self.seed)
            if b is None:
                out = bytearray()
                h = hashlib.sha256(self.seed.encode()).digest()
                while len(out) < GEN_BLOCK:
                    h = hashlib.sha256(h).digest()
                    out += h
                b = GenContent._blocks[self.seed] = bytes(out[:GEN_BLOCK])
                if len(GenContent._blocks) > 64:
                    GenContent._blocks.pop(next(iter(GenContent._blocks)))
            return b

    def chunks(self, start, end):  # end exclusive
        block = self.block()
        double = block + block
        pos = start
        while pos < end:
            off = pos % GEN_BLOCK
            n = min(end - pos, GEN_BLOCK)
            yield memoryview(double)[off:off + n]
            pos += n

    def crc(self, name):
        block = self.block()
        full, rest = divmod(self.size, GEN_BLOCK)
        c = checksums.crc_repeat(name, checksums.crc_update(name, 0, block), GEN_BLOCK, full) if full else 0
        if rest:
            r = checksums.crc_update(name, 0, block[:rest])
            c = checksums.crc_combine(name, c, r, rest) if full else r
        return checksums.crc_to_b64(name, c)


class Version:
    __slots__ = ("key", "id", "data", "gen", "size", "etag", "mtime", "meta", "ctype", "extra_headers",
                 "checksums", "checksum_type", "parts", "delete_marker", "discarded", "tags", "default_crc")

    def __init__(self, key, vid, mtime):
        self.key, self.id, self.mtime = key, vid, mtime
        self.data = None
        self.gen = None
        self.size = 0
        self.etag = '"d41d8cd98f00b204e9800998ecf8427e"'
        self.meta = {}
        self.ctype = "binary/octet-stream"
        self.extra_headers = {}
        self.checksums = {}
        self.checksum_type = None
        self.parts = None  # list of part sizes for multipart objects
        self.delete_marker = False
        self.discarded = False
        self.tags = ""
        self.default_crc = False  # CRC64NVME computed on demand

    def chunks(self, start, end):
        if self.gen is not None:
            return self.gen.chunks(start, end)
        if self.data is None:  # discarded in fast mode
            return _zeros(end - start)
        return iter([memoryview(self.data)[start:end]])

    def read(self, start, end):
        return b"".join(bytes(c) for c in self.chunks(start, end))

    def checksum_values(self):
        out = dict(self.checksums)
        if not out and self.default_crc and not self.discarded:
            if self.gen is not None:
                out["CRC64NVME"] = self.gen.crc("CRC64NVME")
            elif self.data is not None:
                out["CRC64NVME"] = checksums.checksum_b64("CRC64NVME", self.data)
            self.checksums = out
            self.checksum_type = "FULL_OBJECT"
        return out


def _zeros(n):
    z = bytes(min(n, 1 << 20))
    while n > 0:
        k = min(n, len(z))
        yield memoryview(z)[:k]
        n -= k


class Upload:
    def __init__(self, uid, key, initiated, alg, ctype_, meta, generation, extra_headers, tags):
        self.id, self.key, self.initiated = uid, key, initiated
        self.alg, self.ctype_ = alg, ctype_
        self.meta, self.generation = meta, generation
        self.extra_headers, self.tags = extra_headers, tags
        self.parts = {}


class Part:
    __slots__ = ("number", "data", "size", "etag", "md5", "checksum", "mtime")


class Bucket:
    def __init__(self, name, region, created, versioning="", fast=False, page_size=0, encryption=""):
        self.name, self.region, self.created = name, region, created
        self.versioning = versioning
        self.fast = fast
        self.page_size = int(page_size or 0) or 1000
        # "aws:kms" or "aws:kms:dsse": written objects get an ETag that is no digest of their bytes.
        self.encryption = encryption or ""
        self.objects = {}  # key -> [Version] oldest first
        self.keys = []  # sorted keys present in objects
        self.uploads = {}
        self.generation = {}  # key -> counter of committed changes

    def versions(self, key):
        return self.objects.get(key, [])

    def content_etag(self, md5hex):
        """The ETag of a single-part write: the MD5 of the bytes, or under KMS a value of its own."""
        if self.encryption.startswith("aws:kms"):
            return '"%s"' % hashlib.md5(("kms:" + uuid.uuid4().hex).encode()).hexdigest()
        return '"%s"' % md5hex

    def encryption_headers(self):
        return [("x-amz-server-side-encryption", self.encryption)] if self.encryption else []

    def current(self, key):
        v = self.objects.get(key)
        return v[-1] if v else None

    def bump(self, key):
        self.generation[key] = self.generation.get(key, 0) + 1

    def add_version(self, v):
        lst = self.objects.get(v.key)
        if lst is None:
            lst = self.objects[v.key] = []
            bisect.insort(self.keys, v.key)
        if self.versioning != "Enabled":
            lst[:] = [x for x in lst if x.id != "null"]
        lst.append(v)
        self.bump(v.key)

    def remove_version(self, key, vid):
        lst = self.objects.get(key, [])
        for i, x in enumerate(lst):
            if x.id == vid:
                del lst[i]
                break
        else:
            return None
        if not lst:
            self._drop_key(key)
        self.bump(key)
        return x

    def _drop_key(self, key):
        self.objects.pop(key, None)
        i = bisect.bisect_left(self.keys, key)
        if i < len(self.keys) and self.keys[i] == key:
            del self.keys[i]

    def new_version_id(self):
        return uuid.uuid4().hex if self.versioning == "Enabled" else "null"


def xml_doc(root, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s xmlns="%s">%s</%s>' % (root, XMLNS, inner, root)).encode()


def el(name, value):
    if value is None:
        return ""
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


def parse_xml(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        raise S3Error(400, "MalformedXML",
                      "The XML you provided was not well-formed or did not validate against our published schema")
    for e in root.iter():
        if "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    return root


def parse_range(text, size):
    """(start, end_exclusive) or None when the header is not a single byte range."""
    m = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", text or "")
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None
    a, b = m.group(1), m.group(2)
    if a == "":
        n = int(b)
        if n == 0:
            raise S3Error(416, "InvalidRange", "The requested range is not satisfiable", RangeRequested=text,
                          ActualObjectSize=size)
        return max(0, size - n), size
    start = int(a)
    end = int(b) + 1 if b else size
    if start >= size or (b and int(b) < start):
        raise S3Error(416, "InvalidRange", "The requested range is not satisfiable", RangeRequested=text.strip(),
                      ActualObjectSize=size)
    return start, min(end, size)


class S3Server(FakeServer):
    service_name = "s3"

    def __init__(self, address, handler=None, config=None, keystore=None):
        super().__init__(address, handler or S3Handler, config, keystore)
        cfg = self.config
        self.region = cfg.get("region", "us-east-1")
        self.check_signatures = cfg.get("check_signatures", True)
        self.suffixes = cfg.get("virtual_host_suffixes", ["localhost"])
        self.min_part_size = int(cfg.get("min_part_size", 5 * 1024 * 1024))
        self.fast = bool(cfg.get("fast", False))
        # ListBuckets pages of this many buckets (0: one page), the way the service pages large accounts.
        self.restore_configured()

    def restore_configured(self):
        """Back to the buckets and objects of the configuration, nothing else."""
        cfg = self.config
        with self.lock:
            self.bucket_page_size = int(cfg.get("bucket_page_size", 0))
            self.buckets = {}
            for b in cfg.get("buckets", []):
                self.create_bucket(b["name"], b.get("region"), b.get("versioning", ""), b.get("fast"),
                                   b.get("page_size", 0), b.get("encryption", ""))
                for o in b.get("objects", []):
                    self.put_plain(b["name"], o)

    def create_bucket(self, name, region=None, versioning="", fast=None, page_size=0, encryption=""):
        with self.lock:
            b = Bucket(name, region or self.region, self.clock.now(), versioning or "",
                       self.fast if fast is None else bool(fast), page_size, encryption)
            self.buckets[name] = b
            return b

    def put_plain(self, bucket, o):
        with self.lock:
            b = self.buckets[bucket]
            v = Version(o["key"], b.new_version_id(), self.clock.now())
            if "generated_size" in o:
                v.gen = GenContent(o.get("seed", o["key"]), int(o["generated_size"]))
                v.size = v.gen.size
                n = max(1, -(-v.size // (8 << 20)))
                v.etag = '"%s-%d"' % (hashlib.md5(("%s:%d" % (o["key"], v.size)).encode()).hexdigest(), n)
            else:
                data = base64.b64decode(o["body_b64"]) if "body_b64" in o else o.get("body", "").encode()
                v.data, v.size = data, len(data)
                v.etag = b.content_etag(hashlib.md5(data).hexdigest())
            v.ctype = o.get("content_type", v.ctype)
            v.extra_headers = {k.lower(): val for k, val in o.get("headers", {}).items()}
            alg = o.get("checksum_algorithm")
            if alg:
                v.checksums = {alg: v.gen.crc(alg) if v.gen else checksums.checksum_b64(alg, v.data)}
                v.checksum_type = "FULL_OBJECT"
            else:
                v.default_crc = True
            b.add_version(v)
            return v

    def generate(self, bucket, prefix, count, size, digits=6):
        with self.lock:
            b = self.buckets[bucket]
            now = self.clock.now()
            gen = GenContent("gen:%d" % size, size)
            etag = '"%s"' % hashlib.md5(("gen:%d" % size).encode()).hexdigest()
            new = []
            for i in range(count):
                key = "%s%0*d" % (prefix, digits, i)
                v = Version(key, "null", now)
                v.gen, v.size, v.etag, v.default_crc = gen, size, etag, True
                if key not in b.objects:
                    new.append(key)
                b.objects[key] = [v]
            b.keys.extend(new)
            b.keys.sort()


def _hasher_for(alg):
    return checksums.Hasher(alg) if alg else None


class S3Handler(BaseHandler):
    # ---------------------------------------------------------------- routing
    def _bucket_key(self, ctx):
        host = (ctx.header("host") or "").rsplit(":", 1)[0] if not (ctx.header("host") or "").startswith("[") else ""
        for sfx in self.server.suffixes:
            if host.endswith("." + sfx):
                return host[:-len(sfx) - 1], (ctx.path[1:] or None)
        parts = ctx.path.lstrip("/").split("/", 1)
        bucket = parts[0] or None
        key = parts[1] if len(parts) > 1 and parts[1] != "" else None
        return bucket, key

    def identify(self, ctx):
        bucket, key = self._bucket_key(ctx)
        q, m = ctx.query, ctx.method
        if bucket is None:
            op = "ListBuckets"
        elif key is None:
            if m == "GET":
                op = ("GetBucketLocation" if "location" in q else "GetBucketVersioning" if "versioning" in q
                      else "ListObjectVersions" if "versions" in q else "ListMultipartUploads" if "uploads" in q
                      else "ListObjectsV2" if q.get("list-type") == "2" else "ListObjects")
            elif m == "PUT":
                op = "PutBucketVersioning" if "versioning" in q else "CreateBucket"
            elif m == "HEAD":
                op = "HeadBucket"
            elif m == "DELETE":
                op = "DeleteBucket"
            elif m == "POST" and "delete" in q:
                op = "DeleteObjects"
            else:
                op = "Unknown"
        else:
            if m == "GET":
                op = "ListParts" if "uploadId" in q else "GetObjectTagging" if "tagging" in q else "GetObject"
            elif m == "HEAD":
                op = "HeadObject"
            elif m == "PUT":
                if "uploadId" in q:
                    op = "UploadPartCopy" if ctx.header("x-amz-copy-source") else "UploadPart"
                else:
                    op = "CopyObject" if ctx.header("x-amz-copy-source") else "PutObject"
            elif m == "POST":
                op = "CreateMultipartUpload" if "uploads" in q else "CompleteMultipartUpload" if "uploadId" in q \
                    else "Unknown"
            elif m == "DELETE":
                op = "AbortMultipartUpload" if "uploadId" in q else "DeleteObject"
            else:
                op = "Unknown"
        return op, bucket, key

    def error_response(self, status, code, message, extra=None, ctx=None):
        extra = dict(extra or {})
        bucket = key = None
        if ctx is not None:
            try:
                bucket, key = self._bucket_key(ctx)
            except Exception:
                pass
        inner = el("Code", code) + el("Message", message)
        if bucket and "BucketName" not in extra and code in ("NoSuchBucket", "PermanentRedirect"):
            extra["BucketName" if code == "NoSuchBucket" else "Bucket"] = bucket
        if key and code == "NoSuchKey":
            extra.setdefault("Key", key)
        for k, v in extra.items():
            inner += el(k.replace("_", "-"), v)
        inner += el("RequestId", uuid.uuid4().hex[:16].upper()) + el("HostId", "fake")
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error>%s</Error>' % inner).encode()
        return Response(status, [("Content-Type", "application/xml")], body, error_code=code)

    def error_200(self, code, message, ctx):
        r = self.error_response(200, code, message, None, ctx)
        return r

    def log_extra(self, ctx, record):
        if record.get("operation") in ("CompleteMultipartUpload", "DeleteObjects") and ctx.body:
            record["body_text"] = ctx.body[:65536].decode("utf-8", "replace")
        signed = getattr(ctx, "signed", None)
        if signed is not None:
            record["access_key"] = signed.key.access_key
            record["region"] = signed.region
            record["presigned"] = signed.presigned

    # ---------------------------------------------------------------- entry
    def handle_op(self, ctx, op, bucket, key):
        try:
            if ctx.header("transfer-encoding") is not None:
                # The body's end is unknown to us; the connection cannot be reused.
                self.close_connection = True
                raise S3Error(501, "NotImplemented", "A header you provided implies functionality that is not "
                                                     "implemented", Header="Transfer-Encoding")
            ctx.signed = self._auth(ctx)
            if op == "ListBuckets":
                return self.list_buckets(ctx)
            if op == "CreateBucket":
                return self.create_bucket(ctx, bucket)
            if op == "Unknown":
                raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")
            b = self.server.buckets.get(bucket)
            if b is None:
                raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist")
            if op != "GetBucketLocation":
                self._check_region(ctx, b)
            fn = getattr(self, "op_" + op, None)
            if fn is None:
                raise S3Error(501, "NotImplemented", "The fake does not implement %s." % op)
            return fn(ctx, b, key)
        except S3Error as e:
            r = self.error_response(e.status, e.code, e.message, e.extra, ctx)
            r.headers.extend(e.headers)
            return r
        except sigv4_check.AuthError as e:
            return self.error_response(e.status, e.code, e.message, e.extra, ctx)

    def _auth(self, ctx):
        srv = self.server
        if not srv.check_signatures:
            try:
                return sigv4_check.verify(srv.keystore, ctx.method, ctx.raw_path, ctx.raw_query, ctx.headers, None,
                                          "s3")
            except sigv4_check.AuthError:
                return None
        signed = sigv4_check.verify(srv.keystore, ctx.method, ctx.raw_path, ctx.raw_query, ctx.headers, None, "s3")
        if signed is None:
            raise S3Error(403, "AccessDenied", "Access Denied")
        return signed

    def _check_region(self, ctx, b):
        signed = getattr(ctx, "signed", None)
        if signed is not None and signed.region != b.region and \
                self.server.config.get("wrong_region") == "authorization_header_malformed":
            raise S3Error(400, "AuthorizationHeaderMalformed",
                          "The authorization header is malformed; the region '%s' is wrong; expecting '%s'"
                          % (signed.region, b.region), headers=[("x-amz-bucket-region", b.region)], Region=b.region)
        if signed is not None and signed.region != b.region:
            raise S3Error(301, "PermanentRedirect",
                          "The bucket you are attempting to access must be addressed using the specified endpoint. "
                          "Please send all future requests to this endpoint.",
                          headers=[("x-amz-bucket-region", b.region)], Endpoint="s3.%s.amazonaws.com" % b.region)

    # ---------------------------------------------------------------- bodies
    def _read_upload(self, ctx, b, want_alg=None):
        """Read an upload body; verify payload hash, Content-MD5 and checksums.

        Returns (data or None when discarded, size, md5 hex, {alg: b64}).
        """
        signed = getattr(ctx, "signed", None)
        payload = ctx.header("x-amz-content-sha256") or ""
        enc = ctx.header("content-encoding") or ""
        chunked = payload in sigv4_check.STREAMING or "aws-chunked" in enc
        trailers = {}
        sent = {}
        for alg, h in CHECKSUM_HEADERS.items():
            v = ctx.header(h)
            if v is not None:
                sent[alg] = v
        trailer_names = [t.strip().lower() for t in (ctx.header("x-amz-trailer") or "").split(",") if t.strip()]
        algs = set(sent)
        for t in trailer_names:
            for alg, h in CHECKSUM_HEADERS.items():
                if h == t:
                    algs.add(alg)
        sdk_alg = (ctx.header("x-amz-sdk-checksum-algorithm") or "").upper()
        if sdk_alg and sdk_alg not in checksums.ALGORITHMS:
            raise S3Error(400, "InvalidRequest", "Checksum algorithm provided is unsupported.")
        if want_alg:
            algs.add(want_alg)
        hashers = {a: checksums.Hasher(a) for a in algs}
        md5 = hashlib.md5()
        sha = hashlib.sha256() if (signed and len(payload) == 64) else None
        fast = b.fast
        kept = [] if not fast else None
        size = 0
        if chunked:
            if ctx.content_length() is None:
                raise S3Error(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
            ctx.mark_read()
            try:
                chunks, trailers = sigv4_check.decode_aws_chunked(ctx.handler.rfile, signed, payload)
            except sigv4_check.AuthError:
                # Part of the body is still unread: the connection cannot be reused.
                self.close_connection = True
                raise
            it = chunks
        else:
            n = ctx.content_length()
            if n is None:
                raise S3Error(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
            it = _reader(ctx.handler.rfile, n)
            ctx.mark_read()
        for chunk in it:
            size += len(chunk)
            md5.update(chunk)
            if sha is not None:
                sha.update(chunk)
            for a, h in hashers.items():
                if fast and a == "CRC64NVME" and size > FAST_CRC64_LIMIT:
                    continue
                h.update(chunk)
            if kept is not None:
                kept.append(chunk)
        data = b"".join(kept) if kept is not None else None
        ctx.body = data if data is not None and len(data) <= 65536 else None
        if not chunked and size != ctx.content_length():
            raise S3Error(400, "IncompleteBody", "You did not provide the number of bytes specified by the "
                                                 "Content-Length HTTP header.")
        if sha is not None and sha.hexdigest() != payload:
            raise S3Error(400, "XAmzContentSHA256Mismatch",
                          "The provided 'x-amz-content-sha256' header does not match what was computed.",
                          ClientComputedContentSHA256=payload, S3ComputedContentSHA256=sha.hexdigest())
        cmd5 = ctx.header("content-md5")
        if cmd5 is not None:
            try:
                ok = base64.b64decode(cmd5, validate=True)
            except ValueError:
                ok = b""
            if len(ok) != 16:
                raise S3Error(400, "InvalidDigest", "The Content-MD5 you specified was invalid.")
            if ok != md5.digest():
                raise S3Error(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")
        for t, v in trailers.items():
            for alg, h in CHECKSUM_HEADERS.items():
                if h == t:
                    sent[alg] = v
        if sdk_alg and sdk_alg not in sent:
            raise S3Error(400, "InvalidRequest", "x-amz-sdk-checksum-algorithm specified, but no corresponding "
                                                 "x-amz-checksum-* or x-amz-trailer headers were found.")
        result = {}
        for alg, h in hashers.items():
            got = h.digest()
            if alg in sent:
                skip = fast and alg == "CRC64NVME" and size > FAST_CRC64_LIMIT
                if not skip and sent[alg] != got:
                    raise S3Error(400, "BadDigest", "The %s you specified did not match the calculated checksum."
                                  % alg)
                result[alg] = sent[alg] if skip else got
            else:
                result[alg] = got
        return data, size, md5.hexdigest(), result

    # ---------------------------------------------------------------- helpers
    def _meta_from(self, ctx):
        meta = {}
        extra = {}
        for n, v in ctx.headers:
            ln = n.lower()
            if ln.startswith("x-amz-meta-"):
                meta[ln[11:]] = v
            elif ln in ("cache-control", "content-disposition", "content-language", "expires") or \
                    (ln == "content-encoding" and v.strip() != "aws-chunked"):
                extra[ln] = v.replace("aws-chunked,", "").strip() if ln == "content-encoding" else v
        return meta, extra

    def _check_write_conditions(self, ctx, b, key, inm=None, im=None):
        inm = ctx.header("if-none-match") if inm is None else inm
        im = ctx.header("if-match") if im is None else im
        cur = b.current(key)
        live = cur is not None and not cur.delete_marker
        if inm is not None:
            if inm.strip() != "*":
                raise S3Error(501, "NotImplemented", "A header you provided implies functionality that is not "
                                                     "implemented", Header="If-None-Match")
            if live:
                raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not "
                                                         "hold", Condition="If-None-Match")
        if im is not None:
            if not live:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.")
            if im.strip() != "*" and unq(im) != unq(cur.etag):
                raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not "
                                                         "hold", Condition="If-Match")
        return inm is not None or im is not None

    def _version_headers(self, b, v):
        if b.versioning:
            return [("x-amz-version-id", v.id)]
        return []

    def _find_version(self, b, key, vid):
        if vid is None:
            cur = b.current(key)
            if cur is None or cur.delete_marker:
                hdrs = [("x-amz-delete-marker", "true"), ("x-amz-version-id", cur.id)] if cur else []
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", headers=hdrs)
            return cur
        for v in b.versions(key):
            if v.id == vid:
                if v.delete_marker:
                    raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this "
                                                           "resource.",
                                  headers=[("x-amz-delete-marker", "true"), ("x-amz-version-id", vid)])
                return v
        if vid != "null" and not re.fullmatch(r"[A-Za-z0-9._-]+", vid):
            raise S3Error(400, "InvalidArgument", "Invalid version id specified")
        raise S3Error(404, "NoSuchVersion", "The specified version does not exist.", Key=key, VersionId=vid)

    def _checksum_headers(self, v):
        vals = v.checksum_values()
        out = [(CHECKSUM_HEADERS[a], val) for a, val in vals.items()]
        if vals and v.checksum_type:
            out.append(("x-amz-checksum-type", v.checksum_type))
        return out

    def _checksum_xml(self, vals, ctype):
        s = "".join(el("Checksum" + a, val) for a, val in vals.items())
        if vals and ctype:
            s += el("ChecksumType", ctype)
        return s

    # ---------------------------------------------------------------- service level
    def list_buckets(self, ctx):
        srv = self.server
        owner = self._owner(ctx)
        names = sorted(srv.buckets.values(), key=lambda x: x.name)
        token = ctx.query.get("continuation-token")
        if token is not None:
            names = [b for b in names if b.name > token]
        page = int(ctx.query.get("max-buckets") or srv.bucket_page_size or 0)
        nxt = None
        if page > 0 and len(names) > page:
            names = names[:page]
            nxt = names[-1].name
            if token is not None and getattr(ctx, "fault_action", None) == "repeat_token":
                nxt = token
        items = "".join("<Bucket>%s%s%s</Bucket>" % (el("Name", b.name), el("CreationDate", iso(b.created)),
                                                      el("BucketRegion", b.region))
                        for b in names)
        return Response(200, [("Content-Type", "application/xml")],
                        xml_doc("ListAllMyBucketsResult", owner + "<Buckets>%s</Buckets>" % items +
                                (el("ContinuationToken", nxt) if nxt else "")))

    def _owner(self, ctx):
        signed = getattr(ctx, "signed", None)
        acct = signed.key.account if signed else "anonymous"
        return "<Owner>%s%s</Owner>" % (el("ID", hashlib.sha256(acct.encode()).hexdigest()), el("DisplayName", acct))

    def create_bucket(self, ctx, name):
        srv = self.server
        body = ctx.read_body()
        region = srv.region
        if body.strip():
            root = parse_xml(body)
            lc = root.find("LocationConstraint")
            if lc is not None and lc.text:
                region = lc.text
        if not re.fullmatch(r"[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]", name or ""):
            raise S3Error(400, "InvalidBucketName", "The specified bucket is not valid.", BucketName=name)
        signed = getattr(ctx, "signed", None)
        # The us-east-1 endpoint creates buckets anywhere; other regions only their own.
        if signed is not None and signed.region != region and signed.region != "us-east-1":
            raise S3Error(400, "IllegalLocationConstraintException",
                          "The %s location constraint is incompatible for the region specific endpoint this "
                          "request was sent to." % region)
        with srv.lock:
            if name in srv.buckets:
                raise S3Error(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket "
                                                              "succeeded and you already own it.", BucketName=name)
            srv.create_bucket(name, region)
        return Response(200, [("Location", "/" + name)])

    # ---------------------------------------------------------------- bucket level
    def op_HeadBucket(self, ctx, b, key):
        return Response(200, [("x-amz-bucket-region", b.region), ("Content-Type", "application/xml")])

    def op_GetBucketLocation(self, ctx, b, key):
        lc = "" if b.region == "us-east-1" else escape(b.region)
        return Response(200, [("Content-Type", "application/xml")],
                        ('<?xml version="1.0" encoding="UTF-8"?>\n<LocationConstraint xmlns="%s">%s'
                         '</LocationConstraint>' % (XMLNS, lc)).encode())

    def op_GetBucketVersioning(self, ctx, b, key):
        return Response(200, [("Content-Type", "application/xml")],
                        xml_doc("VersioningConfiguration", el("Status", b.versioning or None)))

    def op_PutBucketVersioning(self, ctx, b, key):
        root = parse_xml(ctx.read_body())
        st = root.find("Status")
        if st is None or st.text not in ("Enabled", "Suspended"):
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate "
                                               "against our published schema")
        with self.server.lock:
            b.versioning = st.text
        return Response(200)

    def op_DeleteBucket(self, ctx, b, key):
        with self.server.lock:
            if b.objects:
                raise S3Error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty",
                              BucketName=b.name)
            del self.server.buckets[b.name]
        return Response(204)

    def _list_common(self, ctx, page_size=1000):
        q = ctx.query
        try:
            max_keys = int(q.get("max-keys", str(page_size)))
        except ValueError:
            raise S3Error(400, "InvalidArgument", "Provided max-keys not an integer or within integer range")
        if max_keys < 0:
            raise S3Error(400, "InvalidArgument", "Argument maxKeys must be an integer between 0 and 2147483647")
        enc = q.get("encoding-type")
        if enc not in (None, "url"):
            raise S3Error(400, "InvalidArgument", "Invalid Encoding Method specified in Request")
        e = (lambda s: urllib.parse.quote(s, safe="/")) if enc == "url" else (lambda s: s)
        return min(max_keys, page_size), q.get("prefix", ""), q.get("delimiter", ""), e

    @staticmethod
    def _successor(prefix):
        return prefix[:-1] + chr(ord(prefix[-1]) + 1)

    def _walk(self, b, prefix, delimiter, start_index):
        """Yield ("key", key) or ("prefix", cp) from keys[start_index:] under prefix."""
        keys = b.keys
        i = max(start_index, bisect.bisect_left(keys, prefix))
        while i < len(keys):
            k = keys[i]
            if not k.startswith(prefix):
                break
            if delimiter:
                j = k.find(delimiter, len(prefix))
                if j >= 0:
                    cp = k[:j + len(delimiter)]
                    yield "prefix", cp, i
                    i = bisect.bisect_left(keys, self._successor(cp))
                    continue
            yield "key", k, i
            i += 1

    def op_ListObjectsV2(self, ctx, b, key):
        return self._list_objects(ctx, b, v2=True)

    def op_ListObjects(self, ctx, b, key):
        return self._list_objects(ctx, b, v2=False)

    def _endless_page(self, ctx, b, prefix):
        """A page of new keys and a new token, whatever the token asked for."""
        params = getattr(ctx, "fault_params", {})
        count, size = int(params.get("keys", 1000)), int(params.get("key_bytes", 900))
        with self.server.lock:
            page = self.server.endless_pages = getattr(self.server, "endless_pages", 0) + 1
        stamp, etag = iso(self.server.clock.now()), '"%s"' % hashlib.md5(b"").hexdigest()
        contents = []
        for i in range(count):
            name = "%s%08d-%06d-" % (prefix, page, i)
            name += "k" * max(0, size - len(name))
            contents.append("<Contents>%s%s%s%s</Contents>" % (el("Key", name), el("LastModified", stamp),
                                                               el("ETag", etag), el("Size", 0)))
        inner = el("Name", b.name) + el("Prefix", prefix) + el("KeyCount", count) + el("MaxKeys", 1000)
        inner += el("NextContinuationToken", "endless-%d" % page) + el("IsTruncated", "true") + "".join(contents)
        return Response(200, [("Content-Type", "application/xml")], xml_doc("ListBucketResult", inner))

    def _list_objects(self, ctx, b, v2):
        max_keys, prefix, delim, e = self._list_common(ctx, b.page_size)
        q = ctx.query
        if v2 and getattr(ctx, "fault_action", None) == "endless_pages":
            return self._endless_page(ctx, b, prefix)
        with self.server.lock:
            keys = b.keys
            start = 0
            token = q.get("continuation-token") if v2 else None
            if token is not None:
                try:
                    kind, _, last = base64.urlsafe_b64decode(token.encode()).decode().partition(":")
                except Exception:
                    raise S3Error(400, "InvalidArgument", "The continuation token provided is incorrect")
                start = bisect.bisect_left(keys, self._successor(last)) if kind == "p" else \
                    bisect.bisect_right(keys, last)
            else:
                after = q.get("start-after" if v2 else "marker", "")
                if after:
                    start = bisect.bisect_right(keys, after)
            contents, cps, count, truncated, last = [], [], 0, False, None
            fetch_owner = q.get("fetch-owner") == "true" or not v2
            owner = self._owner(ctx) if fetch_owner else ""
            for kind, name, _ in self._walk(b, prefix, delim, start):
                if kind == "key":
                    v = b.current(name)
                    if v is None or v.delete_marker:
                        continue
                if count >= max_keys:
                    truncated = max_keys > 0
                    break
                count += 1
                last = (kind, name)
                if kind == "prefix":
                    cps.append("<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", e(name)))
                else:
                    ck = v.checksum_values() if not v.default_crc else {"CRC64NVME": ""}
                    alg = "".join(el("ChecksumAlgorithm", a) for a in ck)
                    contents.append("<Contents>%s%s%s%s%s%s%s%s</Contents>" % (
                        el("Key", e(name)), el("LastModified", iso(v.mtime)), el("ETag", v.etag),
                        alg, el("ChecksumType", v.checksum_type or ("FULL_OBJECT" if ck else None)),
                        el("Size", v.size), owner, el("StorageClass", v.extra_headers.get("x-amz-storage-class", "STANDARD"))))
        inner = el("Name", b.name) + el("Prefix", e(prefix))
        if v2:
            inner += el("KeyCount", count)
            if "continuation-token" in q:
                inner += el("ContinuationToken", q["continuation-token"])
            if "start-after" in q:
                inner += el("StartAfter", e(q["start-after"]))
            if truncated:
                tok = base64.urlsafe_b64encode(("%s:%s" % ("p" if last[0] == "prefix" else "k", last[1])).encode())
                if token is not None and getattr(ctx, "fault_action", None) == "repeat_token":
                    tok = token.encode()
                inner += el("NextContinuationToken", tok.decode())
        else:
            inner += el("Marker", e(q.get("marker", "")))
            if truncated and delim:
                inner += el("NextMarker", e(last[1]))
        inner += el("MaxKeys", max_keys) + (el("Delimiter", e(delim)) if delim else "")
        inner += el("EncodingType", q.get("encoding-type")) + el("IsTruncated", "true" if truncated else "false")
        inner += "".join(contents) + "".join(cps)
        return Response(200, [("Content-Type", "application/xml")], xml_doc("ListBucketResult", inner))

    def op_ListObjectVersions(self, ctx, b, key):
        max_keys, prefix, delim, e = self._list_common(ctx)
        q = ctx.query
        key_marker = q.get("key-marker", "")
        vid_marker = q.get("version-id-marker", "")
        if vid_marker and not key_marker:
            raise S3Error(400, "InvalidArgument", "A version-id marker cannot be specified without a key marker.")
        entries, count, truncated, last = [], 0, False, None
        owner = self._owner(ctx)
        with self.server.lock:
            start = 0
            if key_marker:
                start = bisect.bisect_left(b.keys, key_marker) if vid_marker else bisect.bisect_right(b.keys,
                                                                                                      key_marker)
            for kind, name, _ in self._walk(b, prefix, delim, start):
                if kind == "prefix":
                    if key_marker and name <= key_marker and key_marker.startswith(name):
                        continue
                    if count >= max_keys:
                        truncated = True
                        break
                    count += 1
                    last = (name, None)
                    entries.append("<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", e(name)))
                    continue
                versions = list(reversed(b.versions(name)))
                if name == key_marker and vid_marker:
                    ids = [v.id for v in versions]
                    versions = versions[ids.index(vid_marker) + 1:] if vid_marker in ids else []
                for idx, v in enumerate(versions):
                    if count >= max_keys:
                        truncated = True
                        break
                    count += 1
                    last = (name, v.id)
                    latest = "true" if v is b.current(name) else "false"
                    common = el("Key", e(name)) + el("VersionId", v.id) + el("IsLatest", latest) + \
                        el("LastModified", iso(v.mtime))
                    if v.delete_marker:
                        entries.append("<DeleteMarker>%s%s</DeleteMarker>" % (common, owner))
                    else:
                        ck = v.checksum_values() if not v.default_crc else {"CRC64NVME": ""}
                        entries.append("<Version>%s%s%s%s%s%s</Version>" % (
                            common, el("ETag", v.etag), "".join(el("ChecksumAlgorithm", a) for a in ck),
                            el("Size", v.size), el("StorageClass", "STANDARD"), owner))
                if truncated:
                    break
        inner = el("Name", b.name) + el("Prefix", e(prefix)) + el("KeyMarker", e(key_marker)) + \
            el("VersionIdMarker", vid_marker)
        if truncated and last and key_marker and getattr(ctx, "fault_action", None) == "repeat_token":
            last = (key_marker, vid_marker or None)
        if truncated and last:
            inner += el("NextKeyMarker", e(last[0]))
            if last[1] is not None:
                inner += el("NextVersionIdMarker", last[1])
        inner += el("MaxKeys", max_keys) + (el("Delimiter", e(delim)) if delim else "")
        inner += el("EncodingType", q.get("encoding-type")) + el("IsTruncated", "true" if truncated else "false")
        inner += "".join(entries)
        return Response(200, [("Content-Type", "application/xml")], xml_doc("ListVersionsResult", inner))

    def op_ListMultipartUploads(self, ctx, b, key):
        prefix = ctx.query.get("prefix", "")
        enc = ctx.query.get("encoding-type")
        if enc not in (None, "url"):
            raise S3Error(400, "InvalidArgument", "Invalid Encoding Method specified in Request")
        e = (lambda s: urllib.parse.quote(s, safe="/")) if enc == "url" else (lambda s: s)
        with self.server.lock:
            ups = sorted((u for u in b.uploads.values() if u.key.startswith(prefix)),
                         key=lambda u: (u.key, u.initiated))
        inner = el("Bucket", b.name) + el("Prefix", e(prefix)) + el("EncodingType", enc) + el("IsTruncated", "false")
        for u in ups:
            inner += "<Upload>%s%s%s%s</Upload>" % (el("Key", e(u.key)), el("UploadId", u.id),
                                                    el("Initiated", iso(u.initiated)),
                                                    el("ChecksumAlgorithm", u.alg[0] if u.alg else None))
        return Response(200, [("Content-Type", "application/xml")], xml_doc("ListMultipartUploadsResult", inner))

    def op_DeleteObjects(self, ctx, b, key):
        body = ctx.read_body()
        md5 = ctx.header("content-md5")
        has_ck = [a for a, h in CHECKSUM_HEADERS.items() if ctx.header(h) is not None]
        if md5 is None and not has_ck:
            raise S3Error(400, "InvalidRequest", "Missing required header for this request: Content-MD5")
        if md5 is not None and md5 != checksums.md5_b64(body):
            raise S3Error(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")
        for a in has_ck:
            if ctx.header(CHECKSUM_HEADERS[a]) != checksums.checksum_b64(a, body):
                raise S3Error(400, "BadDigest", "The %s you specified did not match the calculated checksum." % a)
        root = parse_xml(body)
        quiet = (root.findtext("Quiet") or "").strip().lower() == "true"
        objs = root.findall("Object")
        if len(objs) > 1000:
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate "
                                               "against our published schema")
        out = []
        for o in objs:
            k = o.findtext("Key")
            vid = o.findtext("VersionId")
            etag = o.findtext("ETag")
            # Scripted per-key refusals: rules of the operation "DeleteObjectsKey", matched by key.
            refusal = self.server.faults.take("DeleteObjectsKey", b.name, k, ctx.method)
            if refusal is not None:
                out.append("<Error>%s%s%s%s</Error>" % (
                    el("Key", k), el("VersionId", vid), el("Code", refusal.params.get("code", "InternalError")),
                    el("Message", refusal.params.get("message", "Scripted fault."))))
                continue
            try:
                with self.server.lock:
                    dm, dvid = self._delete(b, k, vid, etag)
                if not quiet:
                    s = el("Key", k) + el("VersionId", vid)
                    if dm:
                        s += el("DeleteMarker", "true") + el("DeleteMarkerVersionId", dvid)
                    out.append("<Deleted>%s</Deleted>" % s)
            except S3Error as e:
                out.append("<Error>%s%s%s%s</Error>" % (el("Key", k), el("VersionId", vid), el("Code", e.code),
                                                        el("Message", e.message)))
        return Response(200, [("Content-Type", "application/xml")], xml_doc("DeleteResult", "".join(out)))

    # ---------------------------------------------------------------- objects
    def _delete(self, b, key, vid, if_match=None):
        """Returns (delete marker involved, its version id)."""
        if if_match is not None:
            cur = self._find_version(b, key, vid) if vid else b.current(key)
            if cur is None or cur.delete_marker:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.")
            if if_match.strip() != "*" and unq(if_match) != unq(cur.etag):
                raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not "
                                                         "hold", Condition="If-Match")
        if vid is not None:
            gone = b.remove_version(key, vid)
            return (gone is not None and gone.delete_marker), (vid if gone is not None and gone.delete_marker
                                                               else None)
        if not b.versioning:
            if key in b.objects:
                b._drop_key(key)
                b.bump(key)
            return False, None
        dm = Version(key, b.new_version_id(), self.server.clock.now())
        dm.delete_marker = True
        b.add_version(dm)
        return True, dm.id

    def op_DeleteObject(self, ctx, b, key):
        vid = ctx.query.get("versionId")
        with self.server.lock:
            dm, dvid = self._delete(b, key, vid, ctx.header("if-match"))
        hdrs = []
        if dm:
            hdrs.append(("x-amz-delete-marker", "true"))
        if dvid or vid:
            hdrs.append(("x-amz-version-id", dvid or vid))
        return Response(204, hdrs)

    def op_PutObject(self, ctx, b, key):
        with self.server.lock:
            gen0 = b.generation.get(key, 0)
            conditional = self._check_write_conditions(ctx, b, key)
        data, size, md5hex, cks = self._read_upload(ctx, b)
        meta, extra = self._meta_from(ctx)
        with self.server.lock:
            if conditional and b.generation.get(key, 0) != gen0:
                raise S3Error(409, "ConditionalRequestConflict", "The conditional request cannot succeed due to a "
                                                                 "conflicting operation against this resource.")
            self._check_write_conditions(ctx, b, key)
            v = Version(key, b.new_version_id(), self.server.clock.now())
            v.data, v.size, v.etag = data, size, b.content_etag(md5hex)
            v.discarded = data is None
            v.meta, v.extra_headers = meta, extra
            v.ctype = ctx.header("content-type") or v.ctype
            v.tags = ctx.header("x-amz-tagging") or ""
            if cks:
                v.checksums, v.checksum_type = cks, "FULL_OBJECT"
            else:
                v.default_crc = True
            b.add_version(v)
        hdrs = [("ETag", v.etag)] + self._version_headers(b, v) + b.encryption_headers()
        hdrs += [(CHECKSUM_HEADERS[a], val) for a, val in cks.items()]
        if cks:
            hdrs.append(("x-amz-checksum-type", "FULL_OBJECT"))
        return Response(200, hdrs)

    def _get_conditions(self, ctx, v):
        im, inm = ctx.header("if-match"), ctx.header("if-none-match")
        ims, ius = ctx.header("if-modified-since"), ctx.header("if-unmodified-since")

        def t(s):
            try:
                return parsedate_to_datetime(s).timestamp()
            except (TypeError, ValueError):
                return None
        mtime = int(v.mtime)
        if im is not None:
            if im.strip() != "*" and unq(v.etag) not in [unq(x) for x in im.split(",")]:
                raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not "
                                                         "hold", Condition="If-Match")
        elif ius is not None and t(ius) is not None and mtime > t(ius):
            raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not "
                                                     "hold", Condition="If-Unmodified-Since")
        if inm is not None:
            if inm.strip() == "*" or unq(v.etag) in [unq(x) for x in inm.split(",")]:
                raise S3Error(304, "NotModified", "Not Modified", headers=[("ETag", v.etag)])
        elif ims is not None and t(ims) is not None and mtime <= t(ims):
            raise S3Error(304, "NotModified", "Not Modified", headers=[("ETag", v.etag)])

    def op_HeadObject(self, ctx, b, key):
        return self.op_GetObject(ctx, b, key)

    def op_GetObject(self, ctx, b, key):
        with self.server.lock:
            v = self._find_version(b, key, ctx.query.get("versionId"))
        try:
            self._get_conditions(ctx, v)
        except S3Error as e:
            if e.status == 304:
                return Response(304, e.headers)
            raise
        storage_class = v.extra_headers.get("x-amz-storage-class", "")
        if ctx.method != "HEAD" and storage_class.upper() in ("GLACIER", "DEEP_ARCHIVE") and \
                'ongoing-request="false"' not in v.extra_headers.get("x-amz-restore", ""):
            raise S3Error(403, "InvalidObjectState", "The operation is not valid for the object's storage class",
                          StorageClass=storage_class)
        hdrs = [("ETag", v.etag), ("Last-Modified", http_date(v.mtime)), ("Accept-Ranges", "bytes"),
                ("Content-Type", ctx.query.get("response-content-type", v.ctype))]
        hdrs += self._version_headers(b, v) + b.encryption_headers()
        hdrs += [("x-amz-meta-" + k, val) for k, val in v.meta.items()]
        overrides = {h: ctx.query["response-" + h] for h in ("content-disposition", "cache-control", "expires",
                                                             "content-encoding", "content-language")
                     if "response-" + h in ctx.query}
        hdrs += [(k.title(), val) for k, val in dict(v.extra_headers, **overrides).items()]
        if v.tags:
            hdrs.append(("x-amz-tagging-count", str(len(v.tags.split("&")))))
        if v.discarded:
            hdrs.append(("x-fake-discarded", "true"))
        start, end, status = 0, v.size, 200
        pn = ctx.query.get("partNumber")
        whole = True
        if pn is not None:
            n = int(pn)
            sizes = v.parts or [v.size]
            if n < 1 or n > len(sizes):
                raise S3Error(416, "InvalidPartNumber", "The requested partnumber is not satisfiable")
            start = sum(sizes[:n - 1])
            end = start + sizes[n - 1]
            hdrs.append(("x-amz-mp-parts-count", str(len(sizes))))
            if v.parts:
                status, whole = 206, False
                hdrs.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, v.size)))
        elif ctx.header("range") is not None and getattr(ctx, "fault_action", None) != "ignore_range":
            r = parse_range(ctx.header("range"), v.size) if v.size else None
            if r is None and v.size == 0 and re.match(r"\s*bytes=", ctx.header("range")):
                raise S3Error(416, "InvalidRange", "The requested range is not satisfiable",
                              RangeRequested=ctx.header("range"), ActualObjectSize=0)
            if r is not None:
                start, end = r
                status, whole = 206, False
                hdrs.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, v.size)))
        # A discarded body reads back as zeros: its checksums would not match it.
        if (ctx.method == "HEAD" or not v.discarded) and \
                (ctx.header("x-amz-checksum-mode") or "").upper() == "ENABLED" and (whole or v.checksum_type == "COMPOSITE"
                                                                               and pn is not None):
            hdrs += self._checksum_headers(v)
        resp = Response(status, hdrs, Body(end - start, lambda: v.chunks(start, end)))
        return resp

    # ---------------------------------------------------------------- copy
    def _copy_source(self, ctx):
        raw = ctx.header("x-amz-copy-source")
        path, _, qs = raw.partition("?")
        path = urllib.parse.unquote(path).lstrip("/")
        sb, _, sk = path.partition("/")
        if not sb or not sk:
            raise S3Error(400, "InvalidArgument", "Copy Source must mention the source bucket and key: "
                                                  "sourcebucket/sourcekey")
        vid = dict(urllib.parse.parse_qsl(qs)).get("versionId")
        src_b = self.server.buckets.get(sb)
        if src_b is None:
            raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist", BucketName=sb)
        if vid is not None:
            for v in src_b.versions(sk):
                if v.id == vid and v.delete_marker:
                    raise S3Error(400, "InvalidRequest", "The source of a copy request may not specifically refer "
                                                         "to a delete marker by version id.")
        try:
            v = self._find_version(src_b, sk, vid)
        except S3Error as e:
            if e.code == "NoSuchKey":
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=sk)
            raise
        im = ctx.header("x-amz-copy-source-if-match")
        inm = ctx.header("x-amz-copy-source-if-none-match")
        if im is not None and unq(im) != unq(v.etag) and im.strip() != "*":
            raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                          Condition="x-amz-copy-source-If-Match")
        if inm is not None and (inm.strip() == "*" or unq(inm) == unq(v.etag)):
            raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                          Condition="x-amz-copy-source-If-None-Match")
        return src_b, v

    def op_CopyObject(self, ctx, b, key):
        with self.server.lock:
            src_b, src = self._copy_source(ctx)
            if src.size > MAX_COPY:
                raise S3Error(400, "InvalidRequest", "The specified copy source is larger than the maximum allowable "
                                                     "size for a copy source: %d" % MAX_COPY)
            directive = (ctx.header("x-amz-metadata-directive") or "COPY").upper()
            tdirective = (ctx.header("x-amz-tagging-directive") or "COPY").upper()
            alg = (ctx.header("x-amz-checksum-algorithm") or "").upper() or None
            if src_b is b and src.key == key and directive != "REPLACE" and alg is None and \
                    ctx.header("x-amz-storage-class") is None:
                raise S3Error(400, "InvalidRequest", "This copy request is illegal because it is trying to copy an "
                                                     "object to itself without changing the object's metadata, storage "
                                                     "class, website redirect location or encryption attributes.")
            self._check_write_conditions(ctx, b, key)
            v = Version(key, b.new_version_id(), self.server.clock.now())
            v.data, v.gen, v.size, v.discarded = src.data, src.gen, src.size, src.discarded
            v.etag = src.etag if not src.parts else '"%s"' % hashlib.md5(src.read(0, src.size)).hexdigest()
            if directive == "REPLACE":
                v.meta, v.extra_headers = self._meta_from(ctx)
                v.ctype = ctx.header("content-type") or v.ctype
            else:
                v.meta, v.extra_headers, v.ctype = dict(src.meta), dict(src.extra_headers), src.ctype
            v.tags = (ctx.header("x-amz-tagging") or "") if tdirective == "REPLACE" else src.tags
            src_vals = src.checksum_values()
            use = alg or (next(iter(src_vals)) if src_vals else None)
            if use is None or v.discarded:
                v.default_crc = not v.discarded
                v.checksums = {use: src_vals[use]} if use in src_vals and src.checksum_type == "FULL_OBJECT" else {}
            elif src.checksum_type == "FULL_OBJECT" and use in src_vals:
                v.checksums = {use: src_vals[use]}
            else:
                v.checksums = {use: v.gen.crc(use) if v.gen and use in checksums.CRC_WIDTH
                               else checksums.checksum_b64(use, v.read(0, v.size))}
            v.checksum_type = "FULL_OBJECT" if v.checksums else None
            b.add_version(v)
        hdrs = self._version_headers(b, v)
        if src_b.versioning:
            hdrs.append(("x-amz-copy-source-version-id", src.id))
        inner = el("LastModified", iso(v.mtime)) + el("ETag", v.etag) + self._checksum_xml(v.checksums,
                                                                                            v.checksum_type)
        return Response(200, hdrs + [("Content-Type", "application/xml")], xml_doc("CopyObjectResult", inner))

    # ---------------------------------------------------------------- multipart
    def op_CreateMultipartUpload(self, ctx, b, key):
        alg = (ctx.header("x-amz-checksum-algorithm") or "").upper() or None
        ctype_ = (ctx.header("x-amz-checksum-type") or "").upper() or None
        if alg and alg not in checksums.ALGORITHMS:
            raise S3Error(400, "InvalidRequest", "Checksum algorithm provided is unsupported.")
        if ctype_ and ctype_ not in ("COMPOSITE", "FULL_OBJECT"):
            raise S3Error(400, "InvalidRequest", "Value for x-amz-checksum-type header is invalid.")
        if ctype_ and not alg:
            raise S3Error(400, "InvalidRequest", "The x-amz-checksum-type header can only be used with the "
                                                 "x-amz-checksum-algorithm header.")
        if alg:
            ctype_ = ctype_ or ("FULL_OBJECT" if alg == "CRC64NVME" else "COMPOSITE")
            if (ctype_ == "FULL_OBJECT" and alg not in checksums.CRC_WIDTH) or \
                    (ctype_ == "COMPOSITE" and alg == "CRC64NVME"):
                raise S3Error(400, "InvalidRequest", "The %s checksum type cannot be used with the %s checksum "
                                                     "algorithm." % (ctype_, alg.lower()))
        meta, extra = self._meta_from(ctx)
        with self.server.lock:
            uid = base64.urlsafe_b64encode(os.urandom(24)).decode().rstrip("=")
            u = Upload(uid, key, self.server.clock.now(), (alg, ctype_) if alg else None,
                       ctx.header("content-type") or "binary/octet-stream", meta, b.generation.get(key, 0), extra,
                       ctx.header("x-amz-tagging") or "")
            b.uploads[uid] = u
        hdrs = [("Content-Type", "application/xml")]
        if alg:
            hdrs += [("x-amz-checksum-algorithm", alg), ("x-amz-checksum-type", ctype_)]
        return Response(200, hdrs, xml_doc("InitiateMultipartUploadResult",
                                           el("Bucket", b.name) + el("Key", key) + el("UploadId", uid)))

    def _upload(self, ctx, b, key):
        u = b.uploads.get(ctx.query.get("uploadId"))
        if u is None or u.key != key:
            raise S3Error(404, "NoSuchUpload", "The specified upload does not exist. The upload ID may be invalid, "
                                               "or the upload may have been aborted or completed.",
                          UploadId=ctx.query.get("uploadId"))
        return u

    def _part_number(self, ctx):
        try:
            n = int(ctx.query.get("partNumber", ""))
        except ValueError:
            n = 0
        if not 1 <= n <= 10000:
            raise S3Error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive")
        return n

    def op_UploadPart(self, ctx, b, key):
        with self.server.lock:
            u = self._upload(ctx, b, key)
        n = self._part_number(ctx)
        want = u.alg[0] if u.alg else None
        for a, h in CHECKSUM_HEADERS.items():
            if ctx.header(h) is not None and want and a != want:
                raise S3Error(400, "InvalidRequest", "Checksum Type mismatch occurred, expected checksum Type: %s, "
                                                     "actual checksum Type: %s" % (want.lower(), a.lower()))
        data, size, md5hex, cks = self._read_upload(ctx, b, want)
        p = Part()
        p.number, p.data, p.size = n, data, size
        p.md5, p.etag = md5hex, '"%s"' % md5hex
        p.checksum = cks.get(want) if want else None
        p.mtime = self.server.clock.now()
        with self.server.lock:
            u = self._upload(ctx, b, key)
            u.parts[n] = p
        hdrs = [("ETag", p.etag)]
        if p.checksum:
            hdrs.append((CHECKSUM_HEADERS[want], p.checksum))
        return Response(200, hdrs)

    def op_UploadPartCopy(self, ctx, b, key):
        n = self._part_number(ctx)
        with self.server.lock:
            u = self._upload(ctx, b, key)
            src_b, src = self._copy_source(ctx)
            rng = ctx.header("x-amz-copy-source-range")
            if rng is not None:
                m = re.fullmatch(r"bytes=(\d+)-(\d+)", rng.strip())
                if not m:
                    raise S3Error(400, "InvalidArgument", "The x-amz-copy-source-range value must be of the form "
                                                          "bytes=first-last where first and last are the zero-based "
                                                          "offsets of the first and last bytes to copy")
                start, last = int(m.group(1)), int(m.group(2))
                if last < start or last >= src.size:
                    raise S3Error(400, "InvalidRange", "The requested range is not satisfiable",
                                  RangeRequested=rng, ActualObjectSize=src.size)
                end = last + 1
            else:
                start, end = 0, src.size
            if end - start > MAX_COPY:
                raise S3Error(400, "InvalidRequest", "The specified copy source is larger than the maximum allowable "
                                                     "size for a copy source: %d" % MAX_COPY)
        want = u.alg[0] if u.alg else None
        md5 = hashlib.md5()
        h = checksums.Hasher(want) if want else None
        kept = [] if not b.fast else None
        for c in src.chunks(start, end):
            md5.update(c)
            if h:
                h.update(c)
            if kept is not None:
                kept.append(bytes(c))
        p = Part()
        p.number, p.size = n, end - start
        p.data = b"".join(kept) if kept is not None else None
        p.md5 = md5.hexdigest()
        p.etag = '"%s"' % p.md5
        p.checksum = h.digest() if h else None
        p.mtime = self.server.clock.now()
        with self.server.lock:
            u.parts[n] = p
        hdrs = [("Content-Type", "application/xml")]
        if src_b.versioning:
            hdrs.append(("x-amz-copy-source-version-id", src.id))
        inner = el("LastModified", iso(p.mtime)) + el("ETag", p.etag)
        if p.checksum:
            inner += el("Checksum" + want, p.checksum)
        return Response(200, hdrs, xml_doc("CopyPartResult", inner))

    def op_ListParts(self, ctx, b, key):
        q = ctx.query
        try:
            max_parts = min(int(q.get("max-parts", "1000")), 1000)
            marker = int(q.get("part-number-marker", "0") or 0)
        except ValueError:
            raise S3Error(400, "InvalidArgument", "Provided max-parts not an integer or within integer range")
        with self.server.lock:
            u = self._upload(ctx, b, key)
            nums = sorted(n for n in u.parts if n > marker)
            page = nums[:max_parts]
            truncated = len(nums) > max_parts
            parts = [u.parts[n] for n in page]
        inner = el("Bucket", b.name) + el("Key", key) + el("UploadId", u.id)
        inner += el("PartNumberMarker", marker)
        if page:
            inner += el("NextPartNumberMarker", page[-1])
        inner += el("MaxParts", max_parts) + el("IsTruncated", "true" if truncated else "false")
        if u.alg:
            inner += el("ChecksumAlgorithm", u.alg[0]) + el("ChecksumType", u.alg[1])
        inner += el("StorageClass", "STANDARD")
        for p in parts:
            inner += "<Part>%s%s%s%s%s</Part>" % (el("PartNumber", p.number), el("LastModified", iso(p.mtime)),
                                                  el("ETag", p.etag), el("Size", p.size),
                                                  el("Checksum" + u.alg[0], p.checksum) if u.alg else "")
        return Response(200, [("Content-Type", "application/xml")], xml_doc("ListPartsResult", inner))

    def op_AbortMultipartUpload(self, ctx, b, key):
        with self.server.lock:
            u = self._upload(ctx, b, key)
            del b.uploads[u.id]
        return Response(204)

    def op_CompleteMultipartUpload(self, ctx, b, key):
        root = parse_xml(ctx.read_body())
        listed = []
        for pe in root.findall("Part"):
            try:
                num = int(pe.findtext("PartNumber"))
            except (TypeError, ValueError):
                raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate "
                                                   "against our published schema")
            cks = {a: pe.findtext("Checksum" + a) for a in checksums.ALGORITHMS if pe.find("Checksum" + a) is not None}
            listed.append((num, pe.findtext("ETag"), cks))
        if not listed:
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate against "
                                               "our published schema")
        srv = self.server
        with srv.lock:
            u = self._upload(ctx, b, key)
            conditional = ctx.header("if-none-match") is not None or ctx.header("if-match") is not None
            if conditional and b.generation.get(key, 0) != u.generation:
                cur = b.current(key)
                if cur is None or cur.delete_marker:
                    raise S3Error(409, "ConditionalRequestConflict", "The conditional request cannot succeed due to "
                                                                     "a conflicting operation against this resource.")
            self._check_write_conditions(ctx, b, key)
            prev = 0
            parts = []
            invalid = S3Error(400, "InvalidPart", "One or more of the specified parts could not be found.  The part "
                                                  "may not have been uploaded, or the specified entity tag may not "
                                                  "have matched the part's entity tag.")
            for num, etag, cks in listed:
                if num <= prev:
                    raise S3Error(400, "InvalidPartOrder", "The list of parts was not in ascending order. The parts "
                                                           "list must be specified in order by part number.")
                prev = num
                p = u.parts.get(num)
                if p is None or (etag is not None and unq(etag) != p.md5):
                    raise invalid
                if u.alg:
                    given = cks.get(u.alg[0])
                    if given is None:
                        raise S3Error(400, "InvalidRequest", "The upload was created using a %s checksum. The complete "
                                                             "request part %d did not include a checksum value."
                                      % (u.alg[0].lower(), num))
                    if given != p.checksum:
                        raise invalid
                elif cks:
                    raise S3Error(400, "InvalidRequest", "The upload was created without a checksum; part %d names "
                                                         "one." % num)
                parts.append(p)
            for p in parts[:-1]:
                if p.size < srv.min_part_size:
                    raise S3Error(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed "
                                                         "size", ProposedSize=p.size, MinSizeAllowed=srv.min_part_size)
            v = Version(key, b.new_version_id(), srv.clock.now())
            if all(p.data is not None for p in parts):
                v.data = b"".join(p.data for p in parts)
            else:
                v.discarded = True
            v.size = sum(p.size for p in parts)
            v.parts = [p.size for p in parts]
            v.etag = '"%s-%d"' % (hashlib.md5(b"".join(bytes.fromhex(p.md5) for p in parts)).hexdigest(), len(parts))
            v.meta, v.extra_headers, v.ctype, v.tags = u.meta, u.extra_headers, u.ctype_, u.tags
            if u.alg:
                alg, ctype_ = u.alg
                if ctype_ == "COMPOSITE":
                    val = checksums.composite_b64(alg, [p.checksum for p in parts])
                else:
                    val = checksums.full_object_b64(alg, [(p.checksum, p.size) for p in parts])
                sent = ctx.header(CHECKSUM_HEADERS[alg])
                if sent is not None and sent != val and sent != val.split("-")[0]:
                    raise S3Error(400, "BadDigest", "The %s you specified did not match the calculated checksum."
                                  % alg)
                v.checksums, v.checksum_type = {alg: val}, ctype_
            else:
                v.default_crc = True
            b.add_version(v)
            del b.uploads[u.id]
        inner = el("Location", "%s/%s/%s" % (srv.url, b.name, urllib.parse.quote(key))) + el("Bucket", b.name) + \
            el("Key", key) + el("ETag", v.etag) + self._checksum_xml(v.checksums, v.checksum_type)
        return Response(200, [("Content-Type", "application/xml")] + self._version_headers(b, v),
                        xml_doc("CompleteMultipartUploadResult", inner))

    def op_GetObjectTagging(self, ctx, b, key):
        with self.server.lock:
            v = self._find_version(b, key, ctx.query.get("versionId"))
        tags = "".join("<Tag>%s%s</Tag>" % (el("Key", k), el("Value", val))
                       for k, val in urllib.parse.parse_qsl(v.tags))
        return Response(200, [("Content-Type", "application/xml")], xml_doc("Tagging", "<TagSet>%s</TagSet>" % tags))

    # ---------------------------------------------------------------- control
    def service_control(self, ctx, sub, data):
        srv = self.server
        if sub == "s3/buckets" and ctx.method == "POST":
            srv.create_bucket(data["name"], data.get("region"), data.get("versioning", ""), data.get("fast"),
                              data.get("page_size", 0), data.get("encryption", ""))
            return {}
        if sub == "s3/buckets" and ctx.method == "DELETE":
            with srv.lock:
                srv.buckets.pop(data["name"], None)
            return {}
        if sub == "s3/restore" and ctx.method == "POST":
            srv.restore_configured()
            return {}
        if sub == "s3/objects" and ctx.method == "POST":
            v = srv.put_plain(data["bucket"], data)
            return {"etag": v.etag, "version_id": v.id}
        if sub == "s3/settings" and ctx.method == "POST":
            if "bucket_page_size" in data:
                srv.bucket_page_size = int(data["bucket_page_size"])
            return {}
        if sub == "s3/generate" and ctx.method == "POST":
            srv.generate(data["bucket"], data.get("prefix", ""), int(data["count"]), int(data.get("size", 0)),
                         int(data.get("digits", 6)))
            return {}
        if sub == "s3/state":
            with srv.lock:
                out = {}
                for b in srv.buckets.values():
                    out[b.name] = {
                        "region": b.region, "versioning": b.versioning, "fast": b.fast,
                        "key_count": len(b.keys),
                        "objects": {k: [{"version_id": v.id, "delete_marker": v.delete_marker, "size": v.size,
                                         "etag": v.etag, "checksums": dict(v.checksums),
                                         "checksum_type": v.checksum_type}
                                        for v in b.objects[k]] for k in b.keys[:1000]},
                        "uploads": {u.id: {"key": u.key, "parts": sorted(u.parts)} for u in b.uploads.values()}}
            return {"buckets": out}
        return None


def _reader(rfile, n):
    while n > 0:
        chunk = rfile.read(min(n, 1 << 20))
        if not chunk:
            break
        n -= len(chunk)
        yield chunk


if __name__ == "__main__":
    serve_main(S3Server, S3Handler, "S3 fake")
