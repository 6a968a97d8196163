"""Checksums S3 knows: CRC32, CRC32C, CRC64NVME, SHA1, SHA256, plus combining.

Standard library only. CRC32 uses zlib; CRC32C uses ISA-L through ctypes when the
library is present (much faster), otherwise a table. CRC64NVME is table-driven.
"""
import base64
import ctypes
import ctypes.util
import hashlib
import zlib

ALGORITHMS = ("CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256")
CRC_WIDTH = {"CRC32": 32, "CRC32C": 32, "CRC64NVME": 64}
# Reflected polynomials.
_POLY = {"CRC32": 0xEDB88320, "CRC32C": 0x82F63B78, "CRC64NVME": 0x9A6C9329AC4BC9B5}


def _table(poly):
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ poly if c & 1 else c >> 1
        t.append(c)
    return t


_TABLES = {}


def _crc_py(name, data, crc):
    table = _TABLES.get(name)
    if table is None:
        table = _TABLES[name] = _table(_POLY[name])
    mask = (1 << CRC_WIDTH[name]) - 1
    c = crc ^ mask
    for b in data:
        c = table[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ mask


_isal = None
try:
    _path = ctypes.util.find_library("isal") or "libisal.so.2"
    _isal = ctypes.CDLL(_path)
    _isal.crc32_iscsi.restype = ctypes.c_uint32
    _isal.crc32_iscsi.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint32]
except (OSError, AttributeError):
    _isal = None


def crc_update(name, crc, data):
    """Continue a CRC (0 to start) over data."""
    if name == "CRC32":
        return zlib.crc32(data, crc)
    if name == "CRC32C" and _isal is not None:
        b = bytes(data)
        # ISA-L's crc32_iscsi works on the raw register (no final inversion).
        return _isal.crc32_iscsi(b, len(b), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
    return _crc_py(name, data, crc)


def _gf2_mulmod(a, b, poly, width):
    """Multiply two reflected polynomials modulo poly (reflected representation)."""
    top = 1 << (width - 1)
    p = 0
    while a:
        if a & top:
            p ^= b
        a = (a << 1) & ((1 << width) - 1)
        b = (b >> 1) ^ poly if b & 1 else b >> 1
    return p


def _x_pow_8n(n, poly, width):
    """x^(8n) mod poly, reflected."""
    result = 1 << (width - 1)  # x^0
    base = 1 << (width - 9)  # x^8
    while n:
        if n & 1:
            result = _gf2_mulmod(result, base, poly, width)
        base = _gf2_mulmod(base, base, poly, width)
        n >>= 1
    return result


def crc_combine(name, crc1, crc2, len2):
    """CRC of A||B from crc(A), crc(B) and len(B)."""
    width = CRC_WIDTH[name]
    return _gf2_mulmod(_x_pow_8n(len2, _POLY[name], width), crc1, _POLY[name], width) ^ crc2


def crc_repeat(name, crc_block, block_len, count):
    """CRC of a block repeated count times."""
    result, result_len = 0, 0
    run, run_len = crc_block, block_len
    while count:
        if count & 1:
            result = crc_combine(name, result, run, run_len) if result_len else run
            result_len += run_len
        run = crc_combine(name, run, run, run_len)
        run_len *= 2
        count >>= 1
    return result


def crc_to_b64(name, value):
    return base64.b64encode(value.to_bytes(CRC_WIDTH[name] // 8, "big")).decode()


def crc_from_b64(name, text):
    raw = base64.b64decode(text)
    if len(raw) != CRC_WIDTH[name] // 8:
        raise ValueError("bad length")
    return int.from_bytes(raw, "big")


class Hasher:
    """Incremental checksum of one algorithm; digest() is base64 as S3 sends it."""

    def __init__(self, name):
        self.name = name
        self.length = 0
        if name in CRC_WIDTH:
            self.crc = 0
            self.h = None
        else:
            self.h = hashlib.new(name.lower())

    def update(self, data):
        self.length += len(data)
        if self.h is not None:
            self.h.update(data)
        else:
            self.crc = crc_update(self.name, self.crc, data)

    def raw(self):
        return self.h.digest() if self.h is not None else self.crc.to_bytes(CRC_WIDTH[self.name] // 8, "big")

    def digest(self):
        return base64.b64encode(self.raw()).decode()


def checksum_b64(name, data):
    h = Hasher(name)
    h.update(data)
    return h.digest()


def composite_b64(name, part_b64s):
    """COMPOSITE checksum: the checksum of the concatenated raw part checksums, plus -N."""
    joined = b"".join(base64.b64decode(p) for p in part_b64s)
    return "%s-%d" % (checksum_b64(name, joined), len(part_b64s))


def full_object_b64(name, parts):
    """FULL_OBJECT CRC from (b64, length) of each part, in order."""
    crc, first = 0, True
    for b64, length in parts:
        v = crc_from_b64(name, b64)
        crc = v if first else crc_combine(name, crc, v, length)
        first = False
    return crc_to_b64(name, crc)


def md5_b64(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()
