"""The IAM Identity Center fake with two answers the client must also cope with.

  python3 sso_peer.py FAKES_DIR --port 0 --config '{...}'

- An error code in the long restJson1 form ("aws.protocols#Name:http://...") is sent only as
  the body's "__type", without the x-amzn-ErrorType header, as some services answer.
- Setting "repeat_next_token": every ListAccounts page names the same nextToken.
"""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.abspath(sys.argv.pop(1)))

from fakebase import Response, serve_main  # noqa: E402
from sso_fake import SsoHandler, SsoServer  # noqa: E402


class Handler(SsoHandler):
    def error_response(self, status, code, message, extra=None, ctx=None):
        if "#" in code:
            body = json.dumps({"__type": code, "message": message}).encode()
            return Response(status, [("Content-Type", "application/json")], body, error_code=code)
        return super().error_response(status, code, message, extra, ctx)

    def op_ListAccounts(self, ctx):
        resp = super().op_ListAccounts(ctx)
        if self.s.get("repeat_next_token"):
            page = json.loads(resp.body)
            page["nextToken"] = base64.urlsafe_b64encode(b"2").decode()
            resp.body = json.dumps(page).encode()
        return resp


if __name__ == "__main__":
    serve_main(SsoServer, Handler, "IAM Identity Center fake for the client tests")
