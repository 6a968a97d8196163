"""A read-only FUSE file system whose folder big/ cannot be listed to the end: the first request
for its entries of each opening is answered, every later one fails with EIO. Run with Debian's python3 (fusepy):

    broken_listing_fs.py MOUNTPOINT FILE_COUNT
"""

import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

# An hour back, so a sync walk does not hold the files back as being written.
STAMP = time.time() - 3600


class BrokenListing(Operations):
    def __init__(self, count):
        # Long names, so the folder's entries do not fit one answer.
        self.files = {"/top.txt": b"top\n"}
        for i in range(count):
            self.files["/big/f%02d%s" % (i, "x" * 200)] = b"x"
        self.listings = {}  # handle of an opened folder: how often it was asked for entries
        self.next_handle = 1

    def names_in(self, path):
        inside = path.rstrip("/") + "/"
        names = {p[len(inside):].split("/")[0] for p in self.files if p.startswith(inside)}
        return sorted(names)

    def getattr(self, path, fh=None):
        common = {"st_atime": STAMP, "st_mtime": STAMP, "st_ctime": STAMP, "st_uid": 0, "st_gid": 0}
        if path in self.files:
            return dict(common, st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(self.files[path]))
        if path == "/" or self.names_in(path):
            return dict(common, st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_size=0)
        raise FuseOSError(errno.ENOENT)

    def opendir(self, path):
        self.next_handle += 1
        self.listings[self.next_handle] = 0
        return self.next_handle

    def releasedir(self, path, fh):
        self.listings.pop(fh, None)
        return 0

    def readdir_from(self, path, fh, offset):
        """The entries from `offset` on, each with the offset of the one after it."""
        self.listings[fh] = self.listings.get(fh, 0) + 1
        if path == "/big" and self.listings[fh] > 1:
            raise FuseOSError(errno.EIO)
        entries = [".", ".."] + self.names_in(path)
        return [(name, i + 1) for i, name in enumerate(entries) if i >= offset]

    def open(self, path, flags):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        return self.files[path][offset:offset + size]


class OffsetFUSE(FUSE):
    """Hands a listing's offset on, which fusepy's own readdir leaves out: with offsets the kernel
    asks again for what did not fit one answer."""

    def readdir(self, path, buf, filler, offset, fip):
        for name, after in self.operations("readdir_from", self._decode_optional_path(path), fip.contents.fh,
                                           offset):
            if filler(buf, name.encode(self.encoding), None, after) != 0:
                break
        return 0


if __name__ == "__main__":
    OffsetFUSE(BrokenListing(int(sys.argv[2])), sys.argv[1], foreground=True, ro=True, nothreads=True)
