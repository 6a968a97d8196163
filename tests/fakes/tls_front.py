"""A TLS front for a plain fake, with a test CA made at start.

  python3 tests/fakes/tls_front.py --to http://127.0.0.1:P
prints one JSON line: {"url": "https://127.0.0.1:Q", "ca": "/tmp/.../ca.pem"}. Every connection is
passed byte for byte to the fake behind it once its handshake is done, so the fake's SigV4 checks,
faults and request log work as they do over plain http. The certificate is for 127.0.0.1 and
localhost. Stop it with SIGTERM.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from release_fake import make_pki  # noqa: E402


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, upstream):
    conn.settimeout(30)
    try:
        conn.do_handshake()
    except (ssl.SSLError, OSError):
        conn.close()  # the client refused the certificate, or went away
        return
    conn.settimeout(None)
    try:
        back = socket.create_connection(upstream, timeout=10)
    except OSError:
        conn.close()
        return
    back.settimeout(None)
    other = threading.Thread(target=pump, args=(back, conn), daemon=True)
    other.start()
    pump(conn, back)
    other.join()
    conn.close()
    back.close()


def main():
    p = argparse.ArgumentParser(description="TLS front for a plain fake")
    p.add_argument("--to", required=True, help="the fake's http URL")
    a = p.parse_args()
    target = urllib.parse.urlsplit(a.to)
    upstream = (target.hostname, target.port)
    folder = tempfile.mkdtemp(prefix="qv_tls_front_")
    signal.signal(signal.SIGTERM, lambda *_: (shutil.rmtree(folder, ignore_errors=True), os._exit(0)))
    ca, cert, key = make_pki(folder)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(json.dumps({"url": "https://127.0.0.1:%d" % listener.getsockname()[1], "ca": ca}), flush=True)
    while True:
        raw, _ = listener.accept()
        conn = tls.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=serve, args=(conn, upstream), daemon=True).start()


if __name__ == "__main__":
    main()
