"""An STS fake (Query protocol, XML answers): GetCallerIdentity, AssumeRole,
GetSessionToken. Temporary keys it hands out go into the shared key store, so
an S3 fake in the same process (fake_stack.py) accepts them.

  python3 tests/fakes/sts_fake.py --port 0 --config cfg.json
prints "http://127.0.0.1:PORT" first. Config (all optional):
  {"keys": [{"access_key", "secret_key", "account", "arn"}],
   "roles": [{"arn": "arn:aws:iam::222233334444:role/Admin", "external_id": "x",
              "mfa_serial": "arn:aws:iam::111122223333:mfa/alice", "max_duration": 3600,
              "trusted_accounts": ["111122223333"],      absent: any account may assume
              "no_credentials": true,                    answer 200 without Credentials
              "expiration": "soon"}],                    this Expiration text instead of the real one
   "mfa_codes": {"arn:aws:iam::111122223333:mfa/alice": ["123456", "654321"]},
   "faults": [...]}
An MFA code is good once. Control: POST /__fake/sts/roles (a role), POST
/__fake/sts/mfa {"serial", "codes": [...]}.
"""
import hashlib
import os
import secrets
import string
import sys
import urllib.parse
import uuid
from datetime import datetime, timezone
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sigv4_check  # noqa: E402
from fakebase import BaseHandler, FakeServer, Response, serve_main  # noqa: E402

NS = "https://sts.amazonaws.com/doc/2011-06-15/"


class StsError(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def _rand(prefix, n=16):
    return prefix + "".join(secrets.choice(string.ascii_uppercase + string.digits) for _ in range(n))


def iso(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def make_temporary(server, account, arn, user_id, duration):
    """Register and return a temporary key on the shared store."""
    key = sigv4_check.Key(_rand("ASIA"), secrets.token_urlsafe(30), account, arn,
                          session_token=secrets.token_urlsafe(96), expires=server.clock.now() + duration,
                          user_id=user_id)
    server.keystore.add(key)
    return key


class StsServer(FakeServer):
    service_name = "sts"

    def __init__(self, address, handler=None, config=None, keystore=None):
        super().__init__(address, handler or StsHandler, config, keystore)
        self.roles = {r["arn"]: r for r in self.config.get("roles", [])}
        self.mfa = {s: list(c) for s, c in self.config.get("mfa_codes", {}).items()}
        self.used_codes = set()


class StsHandler(BaseHandler):
    def _params(self, ctx):
        if getattr(ctx, "params", None) is None:
            params = dict(ctx.query)
            if ctx.method == "POST":
                params.update(urllib.parse.parse_qsl(ctx.read_body().decode("utf-8", "replace"),
                                                     keep_blank_values=True))
            ctx.params = params
        return ctx.params

    def identify(self, ctx):
        # The action sits in the body; reading it here is harmless for small forms.
        return self._params(ctx).get("Action", "Unknown"), None, None

    def error_response(self, status, code, message, extra=None, ctx=None):
        kind = "Sender" if status < 500 else "Receiver"
        body = ('<ErrorResponse xmlns="%s"><Error><Type>%s</Type><Code>%s</Code><Message>%s</Message></Error>'
                '<RequestId>%s</RequestId></ErrorResponse>' % (NS, kind, escape(code), escape(message),
                                                                uuid.uuid4()))
        return Response(status, [("Content-Type", "text/xml")], body.encode(), error_code=code)

    def log_extra(self, ctx, record):
        p = dict(getattr(ctx, "params", None) or {})
        record["params"] = p
        signed = getattr(ctx, "signed", None)
        if signed is not None:
            record["access_key"] = signed.key.access_key
            record["region"] = signed.region

    def _ok(self, action, inner):
        body = ('<%sResponse xmlns="%s"><%sResult>%s</%sResult><ResponseMetadata><RequestId>%s</RequestId>'
                '</ResponseMetadata></%sResponse>' % (action, NS, action, inner, action, uuid.uuid4(), action))
        return Response(200, [("Content-Type", "text/xml")], body.encode())

    def handle_op(self, ctx, op, bucket, key):
        params = self._params(ctx)
        try:
            try:
                signed = sigv4_check.verify(self.server.keystore, ctx.method, ctx.raw_path, ctx.raw_query,
                                            ctx.headers, hashlib.sha256(ctx.body or b"").hexdigest(), "sts",
                                            unknown_code="InvalidClientTokenId")
            except sigv4_check.AuthError as e:
                code = {"InvalidToken": "InvalidClientTokenId"}.get(e.code, e.code)
                msg = "The security token included in the request is invalid." if code == "InvalidClientTokenId" \
                    else e.message
                raise StsError(e.status if code != "ExpiredToken" else 403, code, msg)
            if signed is None:
                raise StsError(403, "MissingAuthenticationToken", "Request is missing Authentication Token")
            ctx.signed = signed
            fn = getattr(self, "op_" + op, None)
            if fn is None:
                raise StsError(400, "InvalidAction", "Could not find operation %s for version 2011-06-15" % op)
            return fn(ctx, signed.key, params)
        except StsError as e:
            return self.error_response(e.status, e.code, e.message, None, ctx)

    def op_GetCallerIdentity(self, ctx, key, p):
        return self._ok("GetCallerIdentity", "<Arn>%s</Arn><UserId>%s</UserId><Account>%s</Account>" % (
            escape(key.arn), escape(key.user_id), escape(key.account)))

    def _duration(self, p, maximum):
        try:
            d = int(p.get("DurationSeconds", "3600"))
        except ValueError:
            raise StsError(400, "ValidationError", "DurationSeconds must be an integer")
        if d < 900 or d > maximum:
            raise StsError(400, "ValidationError", "The requested DurationSeconds exceeds the MaxSessionDuration "
                                                   "set for this role." if d > maximum else
                           "1 validation error detected: Value '%d' at 'durationSeconds' failed to satisfy "
                           "constraint: Member must have value greater than or equal to 900" % d)
        return d

    def _check_mfa(self, p, required_serial):
        serial, code = p.get("SerialNumber"), p.get("TokenCode")
        if required_serial and not serial:
            return False
        if serial is None:
            return True
        srv = self.server
        with srv.lock:
            codes = srv.mfa.get(serial, [])
            if code is None or code not in codes or (serial, code) in srv.used_codes:
                raise StsError(403, "AccessDenied", "MultiFactorAuthentication failed with invalid MFA one time "
                                                    "pass code. ")
            srv.used_codes.add((serial, code))
        return serial == required_serial or not required_serial

    def op_AssumeRole(self, ctx, key, p):
        arn, name = p.get("RoleArn"), p.get("RoleSessionName")
        if not arn or not name:
            raise StsError(400, "ValidationError", "1 validation error detected: RoleArn and RoleSessionName are "
                                                   "required")
        role = self.server.roles.get(arn)
        denied = StsError(403, "AccessDenied", "User: %s is not authorized to perform: sts:AssumeRole on resource: "
                                               "%s" % (key.arn, arn))
        if role is None:
            raise denied
        if "trusted_accounts" in role and key.account not in role["trusted_accounts"]:
            raise denied
        if role.get("external_id") is not None and p.get("ExternalId") != role["external_id"]:
            raise denied
        duration = self._duration(p, int(role.get("max_duration", 3600)))
        if not self._check_mfa(p, role.get("mfa_serial")):
            raise denied
        account = arn.split(":")[4]
        role_name = arn.split("/")[-1]
        role_id = "AROA" + uuid.uuid5(uuid.NAMESPACE_URL, arn).hex[:17].upper()
        assumed_arn = "arn:aws:sts::%s:assumed-role/%s/%s" % (account, role_name, name)
        tmp = make_temporary(self.server, account, assumed_arn, "%s:%s" % (role_id, name), duration)
        creds = "" if role.get("no_credentials") else self._creds(tmp, role.get("expiration"))
        return self._ok("AssumeRole", creds + "<AssumedRoleUser><AssumedRoleId>%s:%s</AssumedRoleId>"
                                                         "<Arn>%s</Arn></AssumedRoleUser>"
                                                         "<PackedPolicySize>0</PackedPolicySize>"
                        % (role_id, escape(name), escape(assumed_arn)))

    def op_GetSessionToken(self, ctx, key, p):
        if key.session_token is not None:
            raise StsError(403, "AccessDenied", "Cannot call GetSessionToken with session credentials")
        duration = self._duration(dict(p, DurationSeconds=p.get("DurationSeconds", "43200")), 129600)
        self._check_mfa(p, None)
        tmp = make_temporary(self.server, key.account, key.arn, key.user_id, duration)
        return self._ok("GetSessionToken", self._creds(tmp))

    def _creds(self, k, expiration=None):
        return ("<Credentials><AccessKeyId>%s</AccessKeyId><SecretAccessKey>%s</SecretAccessKey>"
                "<SessionToken>%s</SessionToken><Expiration>%s</Expiration></Credentials>"
                % (k.access_key, escape(k.secret_key), escape(k.session_token),
                   escape(expiration) if expiration is not None else iso(k.expires)))

    def service_control(self, ctx, sub, data):
        srv = self.server
        if sub == "sts/roles" and ctx.method == "POST":
            srv.roles[data["arn"]] = data
            return {}
        if sub == "sts/mfa" and ctx.method == "POST":
            with srv.lock:
                srv.mfa.setdefault(data["serial"], []).extend(data["codes"])
            return {}
        return None


if __name__ == "__main__":
    serve_main(StsServer, StsHandler, "STS fake")
