"""Reference checksums for the C++ tests, computed apart from the code under test.

CRC32 and SHA-256 come from botocore's checksum classes (zlib and hashlib underneath);
CRC32C and CRC64-NVME are computed bit by bit from their published parameters. Long runs of
zero bytes (sparse files) are stepped over with x^(8n) mod P, checked here against the bit
loop on short runs first.

Input on stdin: {"cases": [{"id", "algorithms" (optional, default all), "parts": [{"pattern": [start, length]} | {"text": t} | {"zeros": n}]}]}.
Output: {id: {"CRC32": b64, "CRC32C": b64, "CRC64NVME": b64, "SHA256": b64}}.
"""
import base64
import hashlib
import json
import sys

from botocore.httpchecksum import Crc32Checksum, Sha256Checksum

PARAMS = {"CRC32C": (32, 0x82F63B78), "CRC64NVME": (64, 0x9A6C9329AC4BC9B5)}
MAX_CASES = 1000
MAX_PATTERN = 1 << 22


def pattern(start, length):
    """The bytes the C++ tests generate: b[i] = (i * 167 + 13 + (i >> 9)) mod 256."""
    return bytes(((i * 167 + 13 + (i >> 9)) & 0xFF) for i in range(start, start + length))


def bitwise(width, poly, reg, data):
    for b in data:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ poly if reg & 1 else reg >> 1
    return reg


def mulmod(width, poly, a, b):
    top = 1 << (width - 1)
    p = 0
    bit = top
    while bit:
        if a & bit:
            p ^= b
        b = (b >> 1) ^ poly if b & 1 else b >> 1
        bit >>= 1
    return p


def skip_zeros(width, poly, reg, n):
    """The register after n zero bytes: reg * x^(8n) mod P."""
    result = 1 << (width - 1)
    square = 1 << (width - 9)  # x^8
    while n:
        if n & 1:
            result = mulmod(width, poly, result, square)
        square = mulmod(width, poly, square, square)
        n >>= 1
    return mulmod(width, poly, reg, result)


def self_check():
    for name, (width, poly) in PARAMS.items():
        for n in (0, 1, 7, 64, 1000):
            reg = bitwise(width, poly, 0x1234567, b"ab")
            assert skip_zeros(width, poly, reg, n) == bitwise(width, poly, reg, bytes(n)), name


def b64(value, width):
    return base64.b64encode(value.to_bytes(width // 8, "big")).decode()


def compute(parts, wanted):
    crc32 = Crc32Checksum()
    sha = Sha256Checksum()
    regs = {name: (1 << w) - 1 for name, (w, _) in PARAMS.items()}
    zero_block = memoryview(bytes(1 << 20))
    for part in parts:
        if "pattern" in part or "text" in part:
            if "text" in part:
                data = part["text"].encode()
            else:
                start, length = part["pattern"]
                if not (0 <= length <= MAX_PATTERN):
                    raise ValueError("pattern too long")
                data = pattern(start, length)
            crc32.update(data)
            sha.update(data)
            for name, (w, p) in PARAMS.items():
                regs[name] = bitwise(w, p, regs[name], data)
        else:
            n = part["zeros"]
            if not (0 <= n <= 1 << 34):
                raise ValueError("zero run too long")
            for name, (w, p) in PARAMS.items():
                regs[name] = skip_zeros(w, p, regs[name], n)
            streams = [h for name, h in (("CRC32", crc32), ("SHA256", sha)) if name in wanted]
            left = n if streams else 0
            while left:
                block = zero_block[: min(left, len(zero_block))]
                for h in streams:
                    h.update(block)
                left -= len(block)
    out = {"CRC32": crc32.b64digest(), "SHA256": sha.b64digest()}
    for name, (w, _) in PARAMS.items():
        out[name] = b64(regs[name] ^ ((1 << w) - 1), w)
    return {k: v for k, v in out.items() if k in wanted}


def main():
    self_check()
    request = json.loads(sys.stdin.read())
    cases = request["cases"]
    if len(cases) > MAX_CASES:
        raise ValueError("too many cases")
    everything = ["CRC32", "CRC32C", "CRC64NVME", "SHA256"]
    json.dump({c["id"]: compute(c["parts"], c.get("algorithms", everything)) for c in cases}, sys.stdout)


if __name__ == "__main__":
    main()
