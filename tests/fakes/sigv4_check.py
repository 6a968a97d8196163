"""Server-side SigV4 checking (header and presigned query) and the key store.

The canonical request follows AWS's published algorithm. S3 signs the path as
sent; other services normalise and encode it again.
"""
import hashlib
import hmac
import posixpath
import re
import threading
import time
import urllib.parse
from datetime import datetime, timezone

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNSIGNED = "UNSIGNED-PAYLOAD"
STREAMING_SIGNED = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"
STREAMING_SIGNED_TRAILER = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"
STREAMING_UNSIGNED_TRAILER = "STREAMING-UNSIGNED-PAYLOAD-TRAILER"
STREAMING = (STREAMING_SIGNED, STREAMING_SIGNED_TRAILER, STREAMING_UNSIGNED_TRAILER)
MAX_SKEW = 15 * 60


class AuthError(Exception):
    """A refusal: status, code, message and extra XML fields."""

    def __init__(self, status, code, message, **extra):
        super().__init__(message)
        self.status, self.code, self.message, self.extra = status, code, message, extra


class Key:
    def __init__(self, access_key, secret_key, account="123456789012", arn=None,
                 session_token=None, expires=None, user_id=None):
        self.access_key = access_key
        self.secret_key = secret_key
        self.account = account
        self.arn = arn or "arn:aws:iam::%s:user/%s" % (account, access_key)
        self.session_token = session_token
        self.expires = expires  # epoch seconds on the fake clock, or None
        self.user_id = user_id or access_key


class Clock:
    """The fakes' clock: real time plus an offset tests can set."""

    def __init__(self, offset=0.0):
        self.offset = float(offset)

    def now(self):
        return time.time() + self.offset


class KeyStore:
    """Access keys shared by the fakes of one process (STS and SSO add temporary ones)."""

    def __init__(self, clock=None):
        self.clock = clock or Clock()
        self._keys = {}
        self._lock = threading.Lock()

    def add(self, key):
        with self._lock:
            self._keys[key.access_key] = key
        return key

    def add_dict(self, d):
        return self.add(Key(d["access_key"], d["secret_key"], d.get("account", "123456789012"),
                            d.get("arn"), d.get("session_token"), d.get("expires"), d.get("user_id")))

    def get(self, access_key):
        with self._lock:
            return self._keys.get(access_key)


def uri_encode(s, safe="-_.~"):
    return urllib.parse.quote(s, safe=safe)


def parse_query_pairs(raw_query):
    """Decoded (name, value) pairs in order; a name without '=' has value ''."""
    pairs = []
    if not raw_query:
        return pairs
    for part in raw_query.split("&"):
        if part == "":
            continue
        name, _, value = part.partition("=")
        pairs.append((urllib.parse.unquote(name), urllib.parse.unquote(value)))
    return pairs


def canonical_query(pairs, exclude=()):
    enc = sorted((uri_encode(n), uri_encode(v)) for n, v in pairs if n not in exclude)
    return "&".join("%s=%s" % nv for nv in enc)


def canonical_uri(raw_path, service):
    if service == "s3":
        return raw_path or "/"
    # Other services: normalise, then encode each already-encoded segment again.
    path = raw_path or "/"
    norm = posixpath.normpath(path) if path != "/" else "/"
    if path.endswith("/") and norm != "/":
        norm += "/"
    if not norm.startswith("/"):
        norm = "/" + norm
    return urllib.parse.quote(norm, safe="/~")


def _trim(v):
    return re.sub(r"\s+", " ", v.strip())


def canonical_headers(headers, signed):
    """headers: list of (name, value) as received."""
    lines = []
    for name in signed:
        values = [_trim(v) for n, v in headers if n.lower() == name]
        lines.append("%s:%s\n" % (name, ",".join(values)))
    return "".join(lines)


def signing_key(secret, date, region, service):
    k = hmac.new(("AWS4" + secret).encode(), date.encode(), hashlib.sha256).digest()
    for part in (region, service, "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def hmac_hex(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).hexdigest()


def parse_amz_date(s):
    return datetime.strptime(s, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc).timestamp()


class SignedRequest:
    """What a successful check learned; seeds a streaming body's chunk checks."""

    def __init__(self, key, region, service, amz_date, scope, signature, payload_hash, presigned):
        self.key, self.region, self.service = key, region, service
        self.amz_date, self.scope, self.signature = amz_date, scope, signature
        self.payload_hash, self.presigned = payload_hash, presigned
        self.signing_key = signing_key(key.secret_key, scope.split("/")[0], region, service)

    def chunk_signature(self, prev, chunk_sha256):
        sts = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", self.amz_date, self.scope, prev,
                         EMPTY_SHA256, chunk_sha256])
        return hmac_hex(self.signing_key, sts)

    def trailer_signature(self, prev, trailer_text):
        sts = "\n".join(["AWS4-HMAC-SHA256-TRAILER", self.amz_date, self.scope, prev,
                         hashlib.sha256(trailer_text.encode()).hexdigest()])
        return hmac_hex(self.signing_key, sts)


_AUTH_RE = re.compile(r"AWS4-HMAC-SHA256\s+(.*)$", re.S)


def _split_auth(value):
    m = _AUTH_RE.match(value.strip())
    if not m:
        raise AuthError(400, "AuthorizationHeaderMalformed" if value.startswith("AWS4") else "InvalidArgument",
                        "Unsupported Authorization Type")
    fields = {}
    for item in m.group(1).split(","):
        k, _, v = item.strip().partition("=")
        fields[k] = v
    for need in ("Credential", "SignedHeaders", "Signature"):
        if need not in fields:
            raise AuthError(400, "AuthorizationHeaderMalformed",
                            "The authorization header is malformed; missing %s." % need)
    return fields


def _header(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def _credential(cred, service_expected):
    parts = cred.split("/")
    if len(parts) != 5 or parts[4] != "aws4_request":
        raise AuthError(400, "AuthorizationHeaderMalformed",
                        "The authorization header is malformed; the Credential is mal-formed.")
    ak, date, region, service, _ = parts
    if service_expected and service != service_expected:
        raise AuthError(400, "AuthorizationHeaderMalformed",
                        "The authorization header is malformed; incorrect service \"%s\"." % service)
    return ak, date, region, service


def _lookup(store, ak, token, unknown_code):
    key = store.get(ak)
    if key is None:
        raise AuthError(403, unknown_code,
                        "The AWS Access Key Id you provided does not exist in our records.", AWSAccessKeyId=ak)
    if key.session_token is not None:
        if token is None or token != key.session_token:
            raise AuthError(403, "InvalidToken", "The provided token is malformed or otherwise invalid.")
        if key.expires is not None and store.clock.now() >= key.expires:
            raise AuthError(400, "ExpiredToken", "The provided token has expired.")
    elif token is not None:
        raise AuthError(403, "InvalidToken", "The provided token is malformed or otherwise invalid.")
    return key


def verify(store, method, raw_path, raw_query, headers, body_sha256=None, service="s3",
           unknown_code="InvalidAccessKeyId"):
    """Check a request's SigV4 signature; return SignedRequest or raise AuthError.

    headers: list of (name, value). body_sha256: hex digest of the body as received,
    or None when the caller has not read it (checked only for a hex payload hash).
    Returns None for an anonymous request (no Authorization header, no X-Amz-Signature).
    """
    pairs = parse_query_pairs(raw_query)
    q = dict(pairs)
    now = store.clock.now()
    auth = _header(headers, "authorization")
    if (auth or "").startswith("AWS ") or ("AWSAccessKeyId" in q and "Signature" in q):
        raise AuthError(400, "InvalidRequest", "The authorization mechanism you have provided is not supported. "
                                               "Please use AWS4-HMAC-SHA256.")
    if auth is None and "X-Amz-Signature" not in q:
        return None
    if auth is not None:
        fields = _split_auth(auth)
        ak, date, region, svc = _credential(fields["Credential"], service)
        signed = fields["SignedHeaders"].split(";")
        signature = fields["Signature"]
        amz_date = _header(headers, "x-amz-date")
        if amz_date is None:
            raise AuthError(403, "AccessDenied", "AWS authentication requires a valid Date or x-amz-date header")
        token = _header(headers, "x-amz-security-token")
        payload = _header(headers, "x-amz-content-sha256")
        if service == "s3" and payload is None:
            raise AuthError(400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256")
        if payload is None:
            payload = body_sha256 or EMPTY_SHA256
        presigned = False
        query_for_sig = pairs
    else:
        if q.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256":
            raise AuthError(400, "AuthorizationQueryParametersError",
                            "X-Amz-Algorithm only supports \"AWS4-HMAC-SHA256\"")
        for need in ("X-Amz-Credential", "X-Amz-Date", "X-Amz-SignedHeaders", "X-Amz-Expires"):
            if need not in q:
                raise AuthError(400, "AuthorizationQueryParametersError",
                                "Query-string authentication version 4 requires the %s parameter." % need)
        ak, date, region, svc = _credential(q["X-Amz-Credential"], service)
        signed = q["X-Amz-SignedHeaders"].split(";")
        signature = q["X-Amz-Signature"]
        amz_date = q["X-Amz-Date"]
        token = q.get("X-Amz-Security-Token")
        payload = _header(headers, "x-amz-content-sha256") or UNSIGNED
        presigned = True
        query_for_sig = [(n, v) for n, v in pairs if n != "X-Amz-Signature"]
    try:
        t = parse_amz_date(amz_date)
    except ValueError:
        raise AuthError(403, "AccessDenied", "X-Amz-Date must be in the ISO8601 Long Format \"yyyyMMdd'T'HHmmss'Z'\"")
    if not amz_date.startswith(date):
        raise AuthError(403, "SignatureDoesNotMatch", "Credential date does not match X-Amz-Date.")
    if "host" not in signed:
        raise AuthError(400, "AuthorizationHeaderMalformed", "The host header must be signed.")
    if presigned:
        expires = int(q["X-Amz-Expires"])
        if expires < 0 or expires > 604800:
            raise AuthError(400, "AuthorizationQueryParametersError",
                            "X-Amz-Expires must be less than a week (in seconds) that is 604800")
        if now < t - MAX_SKEW:
            raise AuthError(403, "AccessDenied", "Request is not valid yet")
        if now > t + expires:
            raise AuthError(403, "AccessDenied", "Request has expired", X_Amz_Expires=str(expires),
                            Expires=datetime.fromtimestamp(t + expires, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
    elif abs(now - t) > MAX_SKEW:
        raise AuthError(403, "RequestTimeTooSkewed",
                        "The difference between the request time and the current time is too large.",
                        RequestTime=amz_date, ServerTime=datetime.fromtimestamp(now, timezone.utc).strftime(
                            "%Y-%m-%dT%H:%M:%SZ"), MaxAllowedSkewMilliseconds="900000")
    key = _lookup(store, ak, token, unknown_code)
    creq = "\n".join([method, canonical_uri(raw_path, svc), canonical_query(query_for_sig),
                      canonical_headers(headers, signed), ";".join(signed), payload])
    scope = "%s/%s/%s/aws4_request" % (date, region, svc)
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(creq.encode()).hexdigest()])
    expected = hmac_hex(signing_key(key.secret_key, date, region, svc), sts)
    if not hmac.compare_digest(expected, signature):
        raise AuthError(403, "SignatureDoesNotMatch",
                        "The request signature we calculated does not match the signature you provided. "
                        "Check your key and signing method.",
                        AWSAccessKeyId=ak, StringToSign=sts, SignatureProvided=signature, CanonicalRequest=creq)
    if (not presigned and body_sha256 is not None and payload not in STREAMING and payload != UNSIGNED
            and payload != body_sha256):
        raise AuthError(400, "XAmzContentSHA256Mismatch",
                        "The provided 'x-amz-content-sha256' header does not match what was computed.",
                        ClientComputedContentSHA256=payload, S3ComputedContentSHA256=body_sha256)
    return SignedRequest(key, region, svc, amz_date, scope, signature, payload, presigned)


def decode_aws_chunked(rfile, signed, payload_mode, limit=None):
    """Read an aws-chunked body; returns (data_chunks, trailers dict).

    Signed chunk signatures are checked against the seed signature.
    """
    chunks, trailers = [], {}
    prev = signed.signature if signed else ""
    check = payload_mode in (STREAMING_SIGNED, STREAMING_SIGNED_TRAILER) and signed is not None
    while True:
        line = rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        size_text, _, ext = line.partition(";")
        try:
            size = int(size_text, 16)
        except ValueError:
            raise AuthError(400, "IncompleteBody", "The request body is not valid aws-chunked encoding.")
        data = rfile.read(size) if size else b""
        if len(data) != size:
            raise AuthError(400, "IncompleteBody", "The request body terminated unexpectedly")
        if check:
            sig = ext.partition("chunk-signature=")[2]
            expect = signed.chunk_signature(prev, hashlib.sha256(data).hexdigest())
            if sig != expect:
                raise AuthError(403, "SignatureDoesNotMatch", "The chunk signature does not match.")
            prev = expect
        if size:
            chunks.append(data)
            rfile.readline(4)  # CRLF after data
            continue
        # Final chunk: trailers (if any) until an empty line.
        trailer_lines = []
        while True:
            tl = rfile.readline(65537).decode("latin-1")
            if tl in ("\r\n", "\n", ""):
                break
            trailer_lines.append(tl.rstrip("\r\n"))
        sig = None
        text = ""
        for tl in trailer_lines:
            n, _, v = tl.partition(":")
            if n.strip().lower() == "x-amz-trailer-signature":
                sig = v.strip()
            else:
                trailers[n.strip().lower()] = v.strip()
                text += "%s:%s\n" % (n.strip().lower(), v.strip())
        if check and payload_mode == STREAMING_SIGNED_TRAILER:
            if sig != signed.trailer_signature(prev, text):
                raise AuthError(403, "SignatureDoesNotMatch", "The trailer signature does not match.")
        return chunks, trailers
