"""The real window with a tray: a StatusNotifierWatcher of our own on the display session's bus
stands in for the panel. Quit from the tray menu, SIGTERM and SIGINT take the one quit sequence,
and each removes the icon's folder from the temporary directory."""
import json
import os
import queue
import shutil
import signal
import subprocess
import threading

from test_window import WindowBase, wait_for
from deadlines import scaled

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "tray_watcher.py")


class WindowTrayTest(WindowBase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "com.quorvane.desktop", "settings.json"), "w") as f:
            json.dump({"updateCheckEnabled": False, "keepRunningInTray": True}, f)
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)
        self.env["TMPDIR"] = self.tmp

    def start_watcher(self):
        # Debian's Python: its GObject bindings speak D-Bus.
        watcher = subprocess.Popen(["/usr/bin/python3", WATCHER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, bufsize=1, env=self.env)
        self.processes.append(watcher)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in watcher.stdout], daemon=True).start()
        watcher.next_line = lambda: lines.get(timeout=scaled(90))
        self.assertEqual(watcher.next_line(), "ready")
        return watcher

    def icon_folders(self):
        return [name for name in os.listdir(self.tmp) if name.startswith("qv-tray-")]

    def test_every_way_of_ending_removes_the_icon_folder(self):
        def tray_quit(proc, watcher):
            # Only the menu needs the icon registered with the panel.
            self.assertEqual(watcher.next_line(), "item")
            watcher.stdin.write("click Quit Quorvane\n")
            watcher.stdin.flush()

        ways = [("tray Quit", tray_quit),
                ("SIGTERM", lambda proc, watcher: proc.send_signal(signal.SIGTERM)),
                ("SIGINT", lambda proc, watcher: proc.send_signal(signal.SIGINT))]
        for name, end in ways:
            with self.subTest(name):
                watcher = self.start_watcher()
                try:
                    proc, err = self.start("tray-" + name.replace(" ", "-"))
                    self.main_window(proc, err)
                    wait_for(self.icon_folders, "the tray icon's folder")
                    end(proc, watcher)
                    self.assertEqual(proc.wait(timeout=scaled(60)), 0)
                    log = self.text_of(err)
                    self.assertEqual(log.count("stopping sync"), 1, log)
                    self.assertIn('stopping sync why="a quit was requested"', log)
                    self.assertEqual(self.icon_folders(), [], log)
                finally:
                    watcher.kill()
                    watcher.wait()
                    for folder in self.icon_folders():
                        shutil.rmtree(os.path.join(self.tmp, folder))


if __name__ == "__main__":
    import unittest
    unittest.main()
