"""A loopback TCP relay that counts the HTTP requests passing through it, for comparing how
many requests each S3 client sends for the same work. It follows each connection's request
framing (headers, then a Content-Length or chunked body), so a request that comes straight after
a body on a kept-alive connection is counted too.

    request_counter.py UPSTREAM_PORT  -> prints its own port, then serves until killed;
    GET http://127.0.0.1:PORT/__count answers the count so far and resets it;
    GET http://127.0.0.1:PORT/__kinds answers the same requests by kind ("GET 3 ListObjectsV2 100 PUT 2",
    a listing being a GET with list-type=2), without resetting.
"""
import asyncio
import re
import sys

MAX_HEAD = 1 << 16
CONTENT_LENGTH = re.compile(rb"\r\ncontent-length:[ \t]*(\d+)[ \t]*(?=\r\n)", re.IGNORECASE)
CHUNKED = re.compile(rb"\r\ntransfer-encoding:[^\r\n]*chunked", re.IGNORECASE)
count = 0
kinds = {}


def tally(request_line):
    global count
    parts = request_line.split(b" ")
    method = parts[0].decode("latin-1")
    target = parts[1] if len(parts) > 1 else b""
    kind = "ListObjectsV2" if method == "GET" and b"list-type=2" in target else method
    count += 1
    kinds[kind] = kinds.get(kind, 0) + 1


class RequestFraming:
    """Reads a client's byte stream as a run of requests and tallies each one's request line."""

    def __init__(self):
        self.buffer = b""
        self.body_left = 0  # bytes of a Content-Length body still to come
        self.chunked = False

    def feed(self, data):
        self.buffer += data
        while self.buffer:
            if self.body_left:
                taken = min(self.body_left, len(self.buffer))
                self.body_left -= taken
                self.buffer = self.buffer[taken:]
                continue
            if self.chunked:
                if not self.skip_chunk():
                    return
                continue
            end = self.buffer.find(b"\r\n\r\n")
            if end < 0:
                if len(self.buffer) > MAX_HEAD:
                    raise ValueError("a request head over %d bytes" % MAX_HEAD)
                return
            head = self.buffer[:end + 2]
            self.buffer = self.buffer[end + 4:]
            tally(head.split(b"\r\n", 1)[0])
            length = CONTENT_LENGTH.search(head)
            self.chunked = CHUNKED.search(head) is not None
            self.body_left = 0 if self.chunked or length is None else int(length.group(1))

    def skip_chunk(self):
        """Drops one chunk (or the last chunk and its trailers); False until it is all here."""
        line_end = self.buffer.find(b"\r\n")
        if line_end < 0:
            return False
        size = int(self.buffer[:line_end].split(b";", 1)[0], 16)
        if size:
            if len(self.buffer) < line_end + 2 + size + 2:
                return False
            self.buffer = self.buffer[line_end + 2 + size + 2:]
            return True
        trailers_end = self.buffer.find(b"\r\n\r\n", line_end)  # at line_end when there are none
        if trailers_end < 0:
            return False
        self.buffer = self.buffer[trailers_end + 4:]
        self.chunked = False
        return True


async def pipe(reader, writer, framing):
    try:
        while True:
            data = await reader.read(1 << 16)
            if not data:
                break
            if framing is not None:
                framing.feed(data)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ValueError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def answer(writer, body):
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
    await writer.drain()
    writer.close()


async def handle(reader, writer, upstream):
    global count
    first = await reader.read(1 << 16)
    if first.startswith(b"GET /__kinds "):
        await answer(writer, " ".join("%s %d" % item for item in sorted(kinds.items())).encode())
        return
    if first.startswith(b"GET /__count "):
        body = str(count).encode()
        count = 0
        kinds.clear()
        await answer(writer, body)
        return
    up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
    framing = RequestFraming()
    try:
        framing.feed(first)
    except ValueError:
        writer.close()
        up_writer.close()
        return
    up_writer.write(first)
    await asyncio.gather(pipe(reader, up_writer, framing), pipe(up_reader, writer, None))


async def main():
    upstream = int(sys.argv[1])
    server = await asyncio.start_server(lambda r, w: handle(r, w, upstream), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
