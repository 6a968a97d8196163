"""The Debian package, built by scripts/package from a clean copy of the source tree (no front-end
build, no node_modules, no build folders): its files, its control fields, the checks Debian's own
tools make of it, and an install and removal with dpkg. The staged install it leaves behind is the
one the installed-window test starts."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["QV_SOURCE_ROOT"]
WORK = os.environ["QV_PACKAGE_WORK"]
VERSION = os.environ["QV_VERSION"]
COPY = os.path.join(WORK, "src")
STAGE = os.path.join(WORK, "stage")
UNPACKED = os.path.join(WORK, "unpacked")
DEB = os.path.join(COPY, "dist", "quorvane_%s_amd64.deb" % VERSION)

APP = "com.quorvane.desktop"
FILES = sorted([
    "/usr/bin/quorvane",
    "/usr/share/applications/%s.desktop" % APP,
    "/usr/share/metainfo/%s.metainfo.xml" % APP,
    "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP,
    "/usr/share/icons/hicolor/48x48/apps/%s.png" % APP,
    "/usr/share/icons/hicolor/128x128/apps/%s.png" % APP,
    "/usr/share/icons/hicolor/256x256/apps/%s.png" % APP,
    "/usr/share/doc/quorvane/copyright",
    "/usr/share/doc/quorvane/changelog.gz",
])
# Libraries the program links: shlibdeps must have found each of them.
LINKED = ["libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsoup-3.0-0", "libsecret-1-0",
          "libcurl4", "libssl3", "libsodium23", "libicu72", "libre2-9", "libpugixml1v5", "libisal2", "libbrotli1",
          "zlib1g", "libglib2.0-0"]
RECOMMENDS = ["gnome-keyring", "libayatana-appindicator3-1", "xdg-utils", "fonts-noto-cjk", "fonts-noto-color-emoji"]


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def clean_copy():
    """The tree as a fresh checkout of it would be: tracked and new files, nothing ignored."""
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(COPY)
    for name in filter(None, listed.split("\0")):
        source = os.path.join(SOURCE, name)
        if not os.path.lexists(source):
            continue  # deleted in the work tree, not yet in a commit
        target = os.path.join(COPY, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


def control_field(name):
    return run("dpkg-deb", "-f", DEB, name, check=True).stdout.strip()


def relations(text):
    """Package names of a relation field, in order (alternatives and versions dropped)."""
    return [re.split(r"[\s(|]", item.strip(), maxsplit=1)[0] for item in text.split(",") if item.strip()]


def package_files():
    listing = run("dpkg-deb", "-c", DEB, check=True).stdout
    return sorted(line.split(None, 5)[5][1:] for line in listing.splitlines() if not line.startswith("d"))


def staged_files():
    found = []
    for folder, _, names in os.walk(STAGE):
        found += ["/" + os.path.relpath(os.path.join(folder, n), STAGE) for n in names]
    return sorted(found)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        clean_copy()
        for leftover in ("frontend/dist", "frontend/node_modules", "build", "build-package", "dist"):
            assert not os.path.exists(os.path.join(COPY, leftover)), leftover
        built = run(os.path.join(COPY, "scripts", "package"), cwd=COPY)
        if built.returncode != 0:
            raise AssertionError("scripts/package failed (%d):\n%s\n%s" % (built.returncode, built.stdout[-6000:],
                                                                         built.stderr[-6000:]))
        env = dict(os.environ, DESTDIR=STAGE)
        run("cmake", "--install", os.path.join(COPY, "build-package"), env=env, check=True)
        run("dpkg-deb", "-x", DEB, UNPACKED, check=True)

    @classmethod
    def tearDownClass(cls):
        # The package and the staged install stay; the copy's build and packages are large.
        for folder in ("build-package", "frontend/node_modules"):
            shutil.rmtree(os.path.join(COPY, folder), ignore_errors=True)

    def test_files_of_the_package_and_of_a_staged_install(self):
        self.assertEqual(package_files(), FILES)
        self.assertEqual(staged_files(), FILES)
        self.assertEqual(os.path.basename(DEB), "quorvane_%s_amd64.deb" % VERSION)

    def test_control_fields(self):
        self.assertEqual(control_field("Package"), "quorvane")
        self.assertEqual(control_field("Version"), VERSION)
        self.assertEqual(control_field("Architecture"), "amd64")
        depends = control_field("Depends")
        names = relations(depends)
        for library in LINKED:
            self.assertIn(library, names, depends)
        # Computed from the binary: run-time libraries only, each with the version its symbols need.
        for name in names:
            self.assertFalse(name.endswith("-dev"), depends)
        self.assertRegex(depends, r"libc6 \(>= 2\.\d+\)")
        self.assertNotIn("libayatana", depends)
        self.assertEqual(relations(control_field("Recommends")), RECOMMENDS)

    def test_debian_tools_accept_it(self):
        entry = os.path.join(UNPACKED, "usr/share/applications/%s.desktop" % APP)
        checked = run("desktop-file-validate", entry)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        checked = run("appstreamcli", "validate", "--no-net", os.path.join(UNPACKED, "usr/share/metainfo/%s.metainfo.xml" % APP))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        linted = run("lintian", "--fail-on", "error", DEB)
        print("lintian:\n" + (linted.stdout or "(nothing)"))
        self.assertNotRegex(linted.stdout, r"(?m)^E: ")
        self.assertEqual(linted.returncode, 0, linted.stdout + linted.stderr)

    def test_packaged_files_point_nowhere_else(self):
        binary = os.path.join(UNPACKED, "usr/bin/quorvane")
        sections = run("readelf", "-S", "-W", binary, check=True).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_", sections)
        # Stripped, and neither the build nor the source tree is named in any packaged file.
        for name in FILES:
            with open(os.path.join(UNPACKED, name[1:]), "rb") as f:
                data = f.read()
            for tree in (COPY, SOURCE, WORK):
                self.assertNotIn(tree.encode(), data, name)
        with open(os.path.join(UNPACKED, "usr/share/applications/%s.desktop" % APP)) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        for key, value in {"Name": "Quorvane", "Exec": "quorvane", "Icon": APP, "Terminal": "false",
                           "Categories": "Network;FileTransfer;", "StartupNotify": "true",
                           "StartupWMClass": "Quorvane"}.items():
            self.assertEqual(entry.get(key), value, key)
        with open(os.path.join(UNPACKED, "usr/share/metainfo/%s.metainfo.xml" % APP)) as f:
            meta = f.read()
        self.assertIn("<id>%s</id>" % APP, meta)
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP, meta)
        self.assertRegex(meta, r'<release version="%s" date="\d{4}-\d\d-\d\d"/>' % re.escape(VERSION))
        for size in (48, 128, 256):
            info = run("identify", "-format", "%w %h %m",
                       os.path.join(UNPACKED, "usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP)), check=True)
            self.assertEqual(info.stdout, "%d %d PNG" % (size, size))

    def test_install_and_remove_leave_nothing_in_usr(self):
        root = tempfile.mkdtemp(prefix="qv-dpkg-")
        self.addCleanup(shutil.rmtree, root, True)
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The private database knows none of the libraries, so only the dependencies are forced.
        installed = run("dpkg", "--root=" + root, "--force-depends", "-i", DEB)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/quorvane")))
        removed = run("dpkg", "--root=" + root, "--force-depends", "--purge", "quorvane")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        left = [os.path.join(d, n) for d, ds, ns in os.walk(os.path.join(root, "usr")) for n in ns + ds]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
