#!/usr/bin/env python3
"""A stand-in browser for sign-in tests: GETs the authorisation URL it is given, follows the 302
to the loopback listener and records what it saw as one JSON line in $QV_BROWSER_LOG.

  sso_browser.py URL
Environment: QV_BROWSER_LOG (required), QV_BROWSER_HOLD seconds to stay open after the page
(a browser left in the foreground), QV_BROWSER_TARGET to replace the redirect's path and query
(e.g. a wrong state), QV_BROWSER_EXIT the exit status.
"""
import http.client
import json
import os
import sys
import time
import urllib.parse


def get(url):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
    target = parts.path + ("?" + parts.query if parts.query else "")
    conn.request("GET", target)
    response = conn.getresponse()
    return response.status, dict(response.getheaders()), response.read().decode("utf-8", "replace")


def main():
    url = sys.argv[1]
    record = {"authorize": url, "pid": os.getpid()}
    status, headers, _ = get(url)
    record["authorize_status"] = status
    location = headers.get("Location")
    if location:
        if os.environ.get("QV_BROWSER_TARGET"):
            parts = urllib.parse.urlsplit(location)
            location = "%s://%s%s" % (parts.scheme, parts.netloc, os.environ["QV_BROWSER_TARGET"])
        record["location"] = location
        try:
            record["page_status"], record["page_headers"], record["page"] = get(location)
        except (OSError, http.client.HTTPException) as e:
            record["page_error"] = str(e)
    with open(os.environ["QV_BROWSER_LOG"], "a") as f:
        f.write(json.dumps(record) + "\n")
    time.sleep(float(os.environ.get("QV_BROWSER_HOLD", "0")))
    sys.exit(int(os.environ.get("QV_BROWSER_EXIT", "0")))


if __name__ == "__main__":
    main()
