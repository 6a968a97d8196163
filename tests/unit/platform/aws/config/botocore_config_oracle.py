"""Loads pairs of shared config files with botocore (stdin JSON -> stdout JSON).

Input: [{"name", "home", "config", "credentials"}] with file paths (null: unset).
Output: {name: {"profiles": {...}, "sso_sessions": {...}} or {"error": "<class>"}}.
"""
import json
import os
import sys

if not sys.flags.utf8_mode:
    os.execv(sys.executable, [sys.executable, "-X", "utf8"] + sys.argv)

import botocore.session  # noqa: E402


def load(case):
    for var in ("AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_PROFILE",
                "AWS_DEFAULT_PROFILE"):
        os.environ.pop(var, None)
    os.environ["HOME"] = case["home"]
    if case["config"] is not None:
        os.environ["AWS_CONFIG_FILE"] = case["config"]
    if case["credentials"] is not None:
        os.environ["AWS_SHARED_CREDENTIALS_FILE"] = case["credentials"]
    try:
        full = botocore.session.Session().full_config
    except Exception as e:  # the class name is all the test compares
        return {"error": type(e).__name__}
    return {"profiles": full.get("profiles", {}), "sso_sessions": full.get("sso_sessions", {})}


def main():
    json.dump({c["name"]: load(c) for c in json.load(sys.stdin)}, sys.stdout)


if __name__ == "__main__":
    main()
