"""A loopback TCP relay that counts the HTTP requests passing through it, for comparing how
many requests each S3 client sends for the same copy. Bodies here are small (server-side
copies), so a request line at the start of a line is a request.

    request_counter.py UPSTREAM_PORT  -> prints its own port, then serves until killed;
    GET http://127.0.0.1:PORT/__count answers the count so far and resets it;
    GET http://127.0.0.1:PORT/__kinds answers the same requests by kind ("GET 3 ListObjectsV2 100 PUT 2",
    a listing being a GET with list-type=2), without resetting.
"""
import asyncio
import re
import sys

REQUEST_LINE = re.compile(rb"(?:^|\r\n)(GET|PUT|POST|HEAD|DELETE) (/\S*) HTTP/1\.[01]\r\n")
count = 0
kinds = {}


def tally(found):
    global count
    count += len(found)
    for method, target in found:
        kind = "ListObjectsV2" if method == b"GET" and b"list-type=2" in target else method.decode()
        kinds[kind] = kinds.get(kind, 0) + 1


async def pipe(reader, writer, counting):
    global count
    tail = b""
    try:
        while True:
            data = await reader.read(1 << 16)
            if not data:
                break
            if counting:
                seen = tail + data
                tally(REQUEST_LINE.findall(seen)[len(REQUEST_LINE.findall(tail)):])
                tail = seen[-256:]
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def handle(reader, writer, upstream):
    global count
    first = await reader.read(1 << 16)
    if first.startswith(b"GET /__kinds "):
        body = " ".join("%s %d" % item for item in sorted(kinds.items())).encode()
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        await writer.drain()
        writer.close()
        return
    if first.startswith(b"GET /__count "):
        body = str(count).encode()
        count = 0
        kinds.clear()
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        await writer.drain()
        writer.close()
        return
    up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
    tally(REQUEST_LINE.findall(first))
    up_writer.write(first)
    await asyncio.gather(pipe(reader, up_writer, True), pipe(up_reader, writer, False))


async def main():
    upstream = int(sys.argv[1])
    server = await asyncio.start_server(lambda r, w: handle(r, w, upstream), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
