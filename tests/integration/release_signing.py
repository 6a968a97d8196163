"""Signed update fixtures for the release fake: minisign's own tool signs, and a small signer on
the `cryptography` package makes what the tool will not (a signature under another key id)."""

import base64
import hashlib
import os
import subprocess
import tempfile

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def b64(data):
    return base64.b64encode(data).decode()


class MinisignKey:
    """A key pair made by `minisign -G` in its own folder."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="qv-minisign-")
        self.pub = os.path.join(self.folder, "key.pub")
        self.key = os.path.join(self.folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.pub, "-s", self.key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(self.pub, "rb") as f:
            self.public_file = f.read()
        # An unencrypted secret key: algorithm, kdf and checksum names, salt, limits, then key id,
        # the Ed25519 seed and public key, and a checksum.
        with open(self.key, "rb") as f:
            raw = base64.b64decode(f.read().splitlines()[1])
        self.key_id = raw[54:62]
        self.seed = raw[62:94]

    def public_key_text(self):
        return b64(self.public_file)

    def sign_file(self, data, trusted_comment, legacy=False):
        """The signature file's text as minisign writes it."""
        path = os.path.join(self.folder, "data")
        with open(path, "wb") as f:
            f.write(data)
        args = ["minisign", "-S", "-s", self.key, "-m", path, "-x", path + ".minisig", "-t", trusted_comment]
        if legacy:
            args.insert(2, "-l")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return f.read()

    def sign(self, data, trusted_comment, legacy=False):
        return b64(self.sign_file(data, trusted_comment, legacy))

    def sign_as(self, data, trusted_comment, key_id):
        """A valid signature by this key that names another key id."""
        secret = Ed25519PrivateKey.from_private_bytes(self.seed)
        signature = secret.sign(hashlib.blake2b(data, digest_size=64).digest())
        comment = trusted_comment.encode()
        global_signature = secret.sign(signature + comment)
        text = (b"untrusted comment: signature from a test signer\n" + base64.b64encode(b"ED" + key_id + signature) +
                b"\ntrusted comment: " + comment + b"\n" + base64.b64encode(global_signature) + b"\n")
        return b64(text)

    def sign_edited(self, data, trusted_comment, edited_comment):
        """A signature whose trusted comment was changed after signing."""
        text = self.sign_file(data, trusted_comment)
        return b64(text.replace(b"trusted comment: " + trusted_comment.encode(),
                                b"trusted comment: " + edited_comment.encode()))
