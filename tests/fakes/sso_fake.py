"""An IAM Identity Center fake: the OIDC service (restJson1) and the portal, on one port.

OIDC:   POST /client/register, POST /device_authorization, POST /token,
        GET /authorize (the browser step: 302 to the redirect URI with code and state)
Portal: GET /assignment/accounts, GET /assignment/roles, GET /federation/credentials,
        POST /logout  (all take the x-amz-sso_bearer_token header)

  python3 tests/fakes/sso_fake.py --port 0 --config cfg.json
prints "http://127.0.0.1:PORT" first. Config (all optional; "settings" can also be
changed with POST /__fake/sso/settings, merged):
  {"settings": {
     "device_script": ["AuthorizationPendingException", "SlowDownException"],
                      answers of CreateToken for a device code, in order, before
                      the tokens; any error name works, "approve" ends it early
     "auto_approve": true,     false: pending until POST /__fake/sso/approve
     "interval": 1, "device_expires_in": 600, "verification_uri": null,
     "authorize": "approve",   or "deny" (redirect carries error=access_denied)
     "token_expires_in": 3600, "refresh_token": true, "rotate_refresh_token": true,
     "token_overrides": {},    merged into every CreateToken answer (null drops a field)
     "register_overrides": {}, "device_overrides": {},  likewise for RegisterClient and
                               StartDeviceAuthorization
     "role_credentials_duration": 3600, "page_size": 100,
     "role_credentials_overrides": {},  merged into every roleCredentials answer (null
                               drops a field); "roleCredentials": null drops the whole set
     "endless_tokens": []},    non-empty: ListAccounts never ends, each empty page naming the
                               next of these tokens in turn (["a", "b"]: a, b, a, ...);
                               "new": a token never sent before on every page
   "accounts": [{"accountId", "accountName", "emailAddress", "roles": ["Admin"]}],
   "faults": [...]}
Control: POST /__fake/sso/approve {"user_code"} (absent: all pending),
POST /__fake/sso/expire_tokens (every access token refused from then on),
GET /__fake/sso/state.
"""
import base64
import hashlib
import json
import os
import secrets
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakebase import BaseHandler, FakeServer, Response, serve_main  # noqa: E402
from sts_fake import make_temporary  # noqa: E402

ROUTES = {
    ("POST", "/client/register"): "RegisterClient",
    ("POST", "/device_authorization"): "StartDeviceAuthorization",
    ("POST", "/token"): "CreateToken",
    ("GET", "/authorize"): "Authorize",
    ("GET", "/assignment/accounts"): "ListAccounts",
    ("GET", "/assignment/roles"): "ListAccountRoles",
    ("GET", "/federation/credentials"): "GetRoleCredentials",
    ("POST", "/logout"): "Logout",
}
OAUTH_NAMES = {
    "AuthorizationPendingException": "authorization_pending", "SlowDownException": "slow_down",
    "AccessDeniedException": "access_denied", "ExpiredTokenException": "expired_token",
    "InvalidGrantException": "invalid_grant", "InvalidClientException": "invalid_client",
    "InvalidRequestException": "invalid_request", "UnsupportedGrantTypeException": "unsupported_grant_type",
}
STATUS = {"InvalidClientException": 401, "UnauthorizedException": 401, "ResourceNotFoundException": 404,
          "TooManyRequestsException": 429, "InternalServerException": 500}
DEFAULTS = {
    "device_script": [], "auto_approve": True, "interval": 1, "device_expires_in": 600, "verification_uri": None,
    "authorize": "approve", "token_expires_in": 3600, "refresh_token": True, "rotate_refresh_token": True,
    "token_overrides": {}, "register_overrides": {}, "device_overrides": {}, "role_credentials_duration": 3600, "page_size": 100, "role_credentials_overrides": {},
    "endless_tokens": [],
}


def merged(answer, overrides):
    """The answer with the overrides applied; an override of None drops the field."""
    out = dict(answer)
    for k, v in overrides.items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = v
    return out


class SsoError(Exception):
    def __init__(self, code, message, status=None):
        super().__init__(message)
        self.code, self.message = code, message
        self.status = status or STATUS.get(code, 400)


class SsoServer(FakeServer):
    service_name = "sso"

    def __init__(self, address, handler=None, config=None, keystore=None):
        super().__init__(address, handler or SsoHandler, config, keystore)
        self.settings = dict(DEFAULTS, **self.config.get("settings", {}))
        self.accounts = list(self.config.get("accounts", [
            {"accountId": "111122223333", "accountName": "Development", "emailAddress": "dev@example.com",
             "roles": ["Admin", "ReadOnly"]}]))
        self.clients = {}
        self.devices = {}
        self.codes = {}
        self.access = {}
        self.refresh = {}


class SsoHandler(BaseHandler):
    def identify(self, ctx):
        return ROUTES.get((ctx.method, ctx.raw_path), "Unknown"), None, None

    def error_response(self, status, code, message, extra=None, ctx=None):
        body = {"message": message}
        if code in OAUTH_NAMES:
            body = {"error": OAUTH_NAMES[code], "error_description": message}
        return Response(status, [("Content-Type", "application/json"), ("x-amzn-ErrorType", code)],
                        json.dumps(body).encode(), error_code=code)

    def log_extra(self, ctx, record):
        if getattr(ctx, "json", None) is not None:
            record["json"] = ctx.json

    def _ok(self, obj):
        obj = {k: v for k, v in obj.items() if v is not None}
        return Response(200, [("Content-Type", "application/json")], json.dumps(obj).encode())

    def handle_op(self, ctx, op, bucket, key):
        try:
            if op == "Unknown":
                raise SsoError("ResourceNotFoundException", "No route for %s %s" % (ctx.method, ctx.raw_path))
            if ctx.method == "POST" and op != "Logout":
                raw = ctx.read_body()
                try:
                    ctx.json = json.loads(raw) if raw else {}
                except ValueError:
                    raise SsoError("InvalidRequestException", "The request body is not JSON.")
            return getattr(self, "op_" + op)(ctx)
        except SsoError as e:
            return self.error_response(e.status, e.code, e.message, None, ctx)

    @property
    def s(self):
        return self.server.settings

    def _now(self):
        return self.server.clock.now()

    # ---------------------------------------------------------------- OIDC
    def op_RegisterClient(self, ctx):
        j = ctx.json
        if not j.get("clientName") or j.get("clientType") != "public":
            raise SsoError("InvalidRequestException", "clientName is required and clientType must be public.")
        cid, secret = "cid-" + secrets.token_urlsafe(12), "csecret-" + secrets.token_urlsafe(24)
        now = int(self._now())
        with self.server.lock:
            self.server.clients[cid] = {"secret": secret, "redirectUris": j.get("redirectUris") or [],
                                        "grantTypes": j.get("grantTypes") or [], "scopes": j.get("scopes") or []}
        return self._ok(merged({"clientId": cid, "clientSecret": secret, "clientIdIssuedAt": now,
                                "clientSecretExpiresAt": now + 90 * 86400}, self.s["register_overrides"]))

    def _client(self, j):
        c = self.server.clients.get(j.get("clientId"))
        if c is None or c["secret"] != j.get("clientSecret"):
            raise SsoError("InvalidClientException", "Invalid client credentials.")
        return c

    def op_StartDeviceAuthorization(self, ctx):
        j = ctx.json
        self._client(j)
        if not j.get("startUrl"):
            raise SsoError("InvalidRequestException", "startUrl is required.")
        dc = "dc-" + secrets.token_urlsafe(24)
        uc = "%s-%s" % (secrets.token_hex(2).upper(), secrets.token_hex(2).upper())
        base = self.s["verification_uri"] or self.server.url + "/device"
        with self.server.lock:
            self.server.devices[dc] = {"clientId": j["clientId"], "userCode": uc, "used": False, "approved": False,
                                       "expires": self._now() + self.s["device_expires_in"],
                                       "script": list(self.s["device_script"])}
        return self._ok(merged({"deviceCode": dc, "userCode": uc, "verificationUri": base,
                                "verificationUriComplete": base + "?user_code=" + uc,
                                "expiresIn": self.s["device_expires_in"], "interval": self.s["interval"]},
                               self.s["device_overrides"]))

    def op_Authorize(self, ctx):
        q = ctx.query
        c = self.server.clients.get(q.get("client_id"))
        if c is None or q.get("redirect_uri") not in c["redirectUris"]:
            return Response(400, [("Content-Type", "text/plain")], b"unknown client or redirect URI")
        if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" or not q.get(
                "code_challenge"):
            params = {"error": "invalid_request", "state": q.get("state", "")}
        elif not q.get("scopes") or not set(q["scopes"].split()) <= set(c["scopes"]):
            params = {"error": "invalid_scope", "state": q.get("state", "")}
        elif self.s["authorize"] == "deny":
            params = {"error": "access_denied", "error_description": "The user declined.", "state": q.get("state", "")}
        else:
            code = "code-" + secrets.token_urlsafe(18)
            with self.server.lock:
                self.server.codes[code] = {"clientId": q["client_id"], "redirectUri": q["redirect_uri"],
                                           "challenge": q["code_challenge"], "scopes": q.get("scopes")}
            params = {"code": code, "state": q.get("state", "")}
        return Response(302, [("Location", q["redirect_uri"] + "?" + urllib.parse.urlencode(params))])

    def _tokens(self, client_id):
        srv = self.server
        at = "at-" + secrets.token_urlsafe(32)
        exp = self.s["token_expires_in"]
        srv.access[at] = {"expires": self._now() + max(exp, 0), "clientId": client_id}
        out = {"accessToken": at, "tokenType": "Bearer", "expiresIn": exp}
        if self.s["refresh_token"]:
            rt = "rt-" + secrets.token_urlsafe(32)
            srv.refresh[rt] = client_id
            out["refreshToken"] = rt
        return merged(out, self.s["token_overrides"])

    def op_CreateToken(self, ctx):
        j = ctx.json
        self._client(j)
        srv = self.server
        gt = j.get("grantType")
        with srv.lock:
            if gt == "urn:ietf:params:oauth:grant-type:device_code":
                d = srv.devices.get(j.get("deviceCode"))
                if d is None or d["clientId"] != j["clientId"] or d["used"]:
                    raise SsoError("InvalidGrantException", "Invalid device code provided")
                if self._now() >= d["expires"]:
                    raise SsoError("ExpiredTokenException", "Device code has expired")
                if d["script"] and not d["approved"]:
                    step = d["script"].pop(0)
                    if step == "approve":
                        d["approved"] = True
                    else:
                        raise SsoError(step, "Scripted answer %s." % step)
                if not (d["approved"] or self.s["auto_approve"]):
                    raise SsoError("AuthorizationPendingException", "Authorization is still pending.")
                d["used"] = True
                return self._ok(self._tokens(j["clientId"]))
            if gt == "authorization_code":
                c = srv.codes.pop(j.get("code"), None)
                if c is None or c["clientId"] != j["clientId"] or c["redirectUri"] != j.get("redirectUri"):
                    raise SsoError("InvalidGrantException", "Invalid authorization code provided")
                verifier = j.get("codeVerifier") or ""
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
                if challenge != c["challenge"]:
                    raise SsoError("InvalidGrantException", "The code verifier does not match the challenge.")
                return self._ok(self._tokens(j["clientId"]))
            if gt == "refresh_token":
                rt = j.get("refreshToken")
                if srv.refresh.get(rt) != j["clientId"]:
                    raise SsoError("InvalidGrantException", "Invalid refresh token provided")
                if self.s["rotate_refresh_token"]:
                    del srv.refresh[rt]
                out = self._tokens(j["clientId"])
                if not self.s["rotate_refresh_token"]:
                    srv.refresh.pop(out.get("refreshToken"), None)
                    out.pop("refreshToken", None)
                return self._ok(out)
        raise SsoError("UnsupportedGrantTypeException", "Unsupported grant type: %s" % gt)

    # ---------------------------------------------------------------- portal
    def _bearer(self, ctx):
        tok = ctx.header("x-amz-sso_bearer_token")
        if tok is None:
            raise SsoError("UnauthorizedException", "Session token not found or invalid")
        a = self.server.access.get(tok)
        if a is None or self._now() >= a["expires"]:
            raise SsoError("UnauthorizedException", "Session token not found or invalid")
        return tok

    def _page(self, ctx, items):
        try:
            size = int(ctx.query.get("max_result", self.s["page_size"]))
        except ValueError:
            raise SsoError("InvalidRequestException", "max_result must be a number")
        size = max(1, min(size, self.s["page_size"]))
        start = 0
        if ctx.query.get("next_token"):
            try:
                start = int(base64.urlsafe_b64decode(ctx.query["next_token"]).decode())
            except (ValueError, UnicodeDecodeError):
                raise SsoError("InvalidRequestException", "Invalid next token")
        page = items[start:start + size]
        nxt = base64.urlsafe_b64encode(str(start + size).encode()).decode() if start + size < len(items) else None
        return page, nxt

    def op_ListAccounts(self, ctx):
        self._bearer(ctx)
        items = [{k: a[k] for k in ("accountId", "accountName", "emailAddress") if k in a}
                 for a in self.server.accounts]
        tokens = self.s["endless_tokens"]
        if tokens:
            with self.server.lock:
                n = self.server.endless_pages = getattr(self.server, "endless_pages", 0) + 1
            nxt = "page-%d" % n if tokens == "new" else tokens[(n - 1) % len(tokens)]
            return self._ok({"accountList": [], "nextToken": nxt})
        page, nxt = self._page(ctx, items)
        return self._ok({"accountList": page, "nextToken": nxt})

    def _account(self, account_id):
        for a in self.server.accounts:
            if a["accountId"] == account_id:
                return a
        raise SsoError("ResourceNotFoundException", "Account not found")

    def op_ListAccountRoles(self, ctx):
        self._bearer(ctx)
        a = self._account(ctx.query.get("account_id"))
        page, nxt = self._page(ctx, [{"roleName": r, "accountId": a["accountId"]} for r in a.get("roles", [])])
        return self._ok({"roleList": page, "nextToken": nxt})

    def op_GetRoleCredentials(self, ctx):
        tok = self._bearer(ctx)
        a = self._account(ctx.query.get("account_id"))
        role = ctx.query.get("role_name")
        if role not in a.get("roles", []):
            raise SsoError("ForbiddenException", "No access", status=403)
        user = "user-" + hashlib.sha256(tok.encode()).hexdigest()[:8]
        arn = "arn:aws:sts::%s:assumed-role/AWSReservedSSO_%s_0123456789abcdef/%s" % (a["accountId"], role, user)
        k = make_temporary(self.server, a["accountId"], arn, "AROAFAKESSO:%s" % user,
                           self.s["role_credentials_duration"])
        creds = {"accessKeyId": k.access_key, "secretAccessKey": k.secret_key, "sessionToken": k.session_token,
                 "expiration": int(k.expires * 1000)}
        overrides = dict(self.s["role_credentials_overrides"])
        if "roleCredentials" in overrides and overrides.pop("roleCredentials") is None:
            return self._ok({})
        for name, value in overrides.items():
            if value is None:
                creds.pop(name, None)
            else:
                creds[name] = value
        return self._ok({"roleCredentials": creds})

    def op_Logout(self, ctx):
        tok = self._bearer(ctx)
        self.server.access.pop(tok, None)
        return Response(200)

    # ---------------------------------------------------------------- control
    def service_control(self, ctx, sub, data):
        srv = self.server
        with srv.lock:
            if sub == "sso/settings" and ctx.method == "POST":
                srv.settings.update(data)
                return dict(srv.settings)
            if sub == "sso/approve" and ctx.method == "POST":
                n = 0
                for d in srv.devices.values():
                    if "user_code" not in data or d["userCode"] == data["user_code"]:
                        d["approved"] = True
                        n += 1
                return {"approved": n}
            if sub == "sso/expire_tokens" and ctx.method == "POST":
                for a in srv.access.values():
                    a["expires"] = 0
                return {}
            if sub == "sso/accounts" and ctx.method == "POST":
                srv.accounts = data["accounts"]
                return {}
            if sub == "sso/state":
                return {"clients": list(srv.clients), "devices": srv.devices, "access_tokens": len(srv.access),
                        "refresh_tokens": len(srv.refresh)}
        return None


if __name__ == "__main__":
    serve_main(SsoServer, SsoHandler, "IAM Identity Center fake")
