"""The program as the package installs it: started from a staged install (DESTDIR) by the command
of its desktop entry, never from the build tree (see CMakeLists.txt)."""
import json
import os
import signal
import subprocess
import unittest

import test_window
from test_window import ERROR_LINE, WindowBase, has_text, wait_for
from deadlines import scaled

STAGE = os.environ["QV_STAGE"]
APP = "com.quorvane.desktop"


def desktop_entry():
    with open(os.path.join(STAGE, "usr/share/applications/%s.desktop" % APP)) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))


def window_icons(window):
    """The window's _NET_WM_ICON as {side: [ARGB, ...]}."""
    # xprop shows only the start of a long property unless told its length.
    out = subprocess.run(["xprop", "-len", "4000000", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True, check=True).stdout
    if "=" not in out:
        return {}
    values = [int(v, 0) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_argb(path):
    raw = subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], capture_output=True, check=True).stdout
    return [(raw[i + 3] << 24) | (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2] for i in range(0, len(raw), 4)]


class InstalledWindowTest(WindowBase):
    def test_started_by_its_desktop_entry_from_the_staged_install(self):
        entry = desktop_entry()
        # A launcher runs the entry's command through PATH: here the staged /usr/bin comes first.
        command = entry["Exec"].split()
        self.assertEqual(command, ["quorvane"])
        self.env["PATH"] = os.path.join(STAGE, "usr/bin") + os.pathsep + self.env["PATH"]
        test_window.PROGRAM = command[0]
        # Update checks on, and every address but loopback a dead proxy: a package install asks
        # nobody and says that its package manager brings the updates.
        self.env.update(QV_LOG="info,quorvane_core::updater=debug", HTTPS_PROXY="http://127.0.0.1:9",
                        HTTP_PROXY="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
                        http_proxy="http://127.0.0.1:9")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], APP, "settings.json"), "w") as f:
            json.dump({"updateCheckEnabled": True}, f)

        proc, err = self.start("installed")
        window = self.main_window(proc, err)
        exe = os.readlink("/proc/%d/exe" % proc.pid)
        self.assertEqual(exe, os.path.join(STAGE, "usr/bin/quorvane"))

        # The desktop matches the window to the entry by its class, and shows the entry's icon.
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                                  check=True).stdout
        self.assertEqual(wm_class.split("=", 1)[1].strip(), '"%s", "%s"' % (APP, entry["StartupWMClass"]))
        icons = window_icons(window)
        for side in (48, 128, 256):
            installed = os.path.join(STAGE, "usr/share/icons/hicolor/%dx%d/apps/%s.png" % (side, side, entry["Icon"]))
            self.assertIn((side, side), icons)
            self.assertEqual(icons[(side, side)], png_argb(installed), side)

        wait_for(lambda: "skipping the update check: the package manager owns this install" in self.text_of(err),
                 "the update check to be left to the package manager")
        self.assertIn('flavour="Deb"', self.text_of(err))
        self.assertNotIn("quorvane_core::updater: update check failed", self.text_of(err))
        self.shot("window-installed.png", lambda p: has_text(p, "1200x300+0+0"), "the page drawn")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        self.assertIsNone(ERROR_LINE.search(self.text_of(err)), self.text_of(err))


if __name__ == "__main__":
    unittest.main()
