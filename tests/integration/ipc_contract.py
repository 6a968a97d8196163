"""The shapes the front end declares for each command's reply and events (frontend/src/ipc,
read by frontend/scripts/ipc-schema.mjs through the TypeScript checker), and a check of a
payload against one. A member the declaration lacks, a missing member and a wrong type are
each reported with their path."""

import json
import os
import subprocess

FRONTEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend")


def load_schema():
    text = subprocess.run(["node", os.path.join(FRONTEND, "scripts", "ipc-schema.mjs")], check=True,
                          capture_output=True, text=True, timeout=120).stdout
    return json.loads(text)


def _type_of(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    return "object"


def problems(shape, value, path="$"):
    """Every way `value` differs from `shape`; empty when it fits."""
    if "const" in shape:
        return [] if value == shape["const"] and _type_of(value) == _type_of(shape["const"]) else [
            f"{path}: expected {json.dumps(shape['const'])}, got {json.dumps(value)}"]
    if "anyOf" in shape:
        found = [problems(s, value, path) for s in shape["anyOf"]]
        if any(not p for p in found):
            return []
        # A variant that fits the value's own type, then the nearest one, says what is wrong.
        return min(found, key=lambda p: (any(line.startswith(path + ": ") for line in p), len(p)))
    if "array" in shape:
        if not isinstance(value, list):
            return [f"{path}: expected an array, got {_type_of(value)}"]
        return [p for i, item in enumerate(value) for p in problems(shape["array"], item, f"{path}[{i}]")]
    if "object" in shape:
        if not isinstance(value, dict):
            return [f"{path}: expected an object, got {_type_of(value)}"]
        found = []
        for name, member in shape["object"].items():
            if name in value:
                found += problems(member["shape"], value[name], f"{path}.{name}")
            elif not member["optional"]:
                found.append(f"{path}.{name}: missing")
        if not shape["open"]:
            found += [f"{path}.{name}: not declared" for name in value if name not in shape["object"]]
        return found
    kind = shape["type"]
    if kind == "unknown":
        return []
    if kind in ("never", "undefined"):
        return [f"{path}: expected nothing, got {_type_of(value)}"]
    if _type_of(value) != kind:
        return [f"{path}: expected {kind}, got {_type_of(value)} {json.dumps(value)[:80]}"]
    return []
