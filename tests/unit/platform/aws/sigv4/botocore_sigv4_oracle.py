"""Signs a table of requests with botocore at a fixed clock (stdin JSON -> stdout JSON)."""
import datetime
import hashlib
import json
import sys
from unittest import mock

import botocore.auth as auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials


def sign(case):
    creds = Credentials(case["akid"], case["secret"], case.get("token") or None)
    headers = {name: value for name, value in case["headers"]}
    body = case.get("body", "").encode("utf-8")
    req = AWSRequest(method=case["method"], url=case["url"], headers=headers, data=body)
    if case["rules"] == "s3" and case["kind"] == "header":
        if case["payload_sha256"] == "UNSIGNED-PAYLOAD":
            req.context["client_config"] = Config(s3={"payload_signing_enabled": False})
        elif hashlib.sha256(body).hexdigest() != case["payload_sha256"]:
            raise SystemExit(f"{case['name']}: payload hash does not match the body")
    if case["kind"] == "header":
        cls = auth.S3SigV4Auth if case["rules"] == "s3" else auth.SigV4Auth
        signer = cls(creds, case["service"], case["region"])
    else:
        cls = auth.S3SigV4QueryAuth if case["rules"] == "s3" else auth.SigV4QueryAuth
        signer = cls(creds, case["service"], case["region"], expires=case["expires"])
    seen = {}
    canonical, to_sign = signer.canonical_request, signer.string_to_sign

    def record_cr(r):
        seen["canonical_request"] = canonical(r)
        return seen["canonical_request"]

    def record_sts(r, cr):
        seen["string_to_sign"] = to_sign(r, cr)
        return seen["string_to_sign"]

    signer.canonical_request, signer.string_to_sign = record_cr, record_sts
    now = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    with mock.patch.object(auth, "get_current_datetime", lambda *a, **k: now):
        signer.add_auth(req)
    if case["kind"] == "header":
        seen["authorization"] = req.headers["Authorization"]
    else:
        seen["url"] = req.url
    return seen


def main():
    cases = json.load(sys.stdin)
    json.dump({c["name"]: sign(c) for c in cases}, sys.stdout)


if __name__ == "__main__":
    main()
