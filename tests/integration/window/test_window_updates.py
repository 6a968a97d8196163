"""Settings in the real window, and the update banner and restart dialog in WebKit (see
CMakeLists.txt). States the release fake cannot hold still (a download part way, two transfers
running) are shown on the built page in a WebKitGTK view with a stand-in bridge; installing and
restarting against the fake are in test_window_relaunch.py."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, mean_brightness, screenshot, wait_for
from deadlines import scaled

PAGE_DIR = os.environ.get("QV_PAGE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                                       "frontend", "dist"))
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webkit_page.py")

# An offer, an install driven from the test through window.__sendInstall and __installDone, two
# running transfers, and every page error kept in window.__problems.
BRIDGE = r"""(() => {
  window.__problems = [];
  window.addEventListener("error", (e) => window.__problems.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.__problems.push(String(e.reason)));
  document.addEventListener("securitypolicyviolation", (e) => window.__problems.push("policy " + e.violatedDirective));
  const callbacks = new Map();
  let next = 1;
  let installChannel = 0;
  let sends = 0;
  window.__sendInstall = (message) => callbacks.get(installChannel)?.({ index: sends++, message });
  const transfer = (id) => ({ transferId: id, direction: "Upload", accountContextId: "a", bucket: "photos", key: id + ".jpg",
    localPath: "/tmp/" + id + ".jpg", remappedLocalName: null, destination: null, route: null, failedAt: null,
    moveRefusal: null, verification: null, state: "Running", bytesDone: 10, bytesTotal: 100, error: null, createdAt: 1 });
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: true,
      updateEndpoint: "https://updates.quorvane.com/desktop/latest.json",
      licenceTermsAddress: "https://quorvane.com/eula", privacyNoticeAddress: "https://quorvane.com/privacy" }),
    settings_get: () => ({ updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    accounts_list: () => [],
    transfers_subscribe: () => [transfer("t1"), transfer("t2")],
    updates_check: () => ({ state: "Available", currentVersion: "0.4.1", update: { version: "0.5.0",
      notes: "Faster listings in large buckets.\nSync jobs wait for a folder that is away.\nSafer names in conflict copies.",
      publishedAt: 1714564800000, requiresKeychainReauth: false } }),
    updates_install: (r, args) => { installChannel = Number(String(args.onEvent).split(":")[1]); sends = 0;
      return new Promise((ok) => { window.__installDone = ok; }); },
    updates_relaunch: () => new Promise(() => {}),
  };
  window.__QUORVANE_IPC__ = {
    invokeKey: "k",
    invoke(command, args) {
      const handler = handlers[command];
      if (!handler) return new Promise(() => {});
      try { return Promise.resolve(handler(args.request, args)); } catch (e) { return Promise.reject(e); }
    },
    registerChannel(cb) { const id = next++; callbacks.set(id, cb); return id; },
    unregisterChannel(id) { callbacks.delete(id); },
  };
})();"""


def crop_of(rect):
    return "%dx%d+%d+%d" % (max(1, rect["width"]), max(1, rect["height"]), rect["x"], rect["y"])


class WindowSettingsTest(WindowBase):
    def test_settings_in_the_window(self):
        proc, err = self.start("settings")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        wait_for(lambda: has_text(screenshot("window-settings-before.png"), "160x38+1040+0"), "the title bar's buttons")
        self.keys(window, "ctrl+comma")
        # The dialog over its scrim, with its groups drawn (the Updates and About rows in its body).
        self.shot("window-settings.png",
                  lambda p: mean_brightness(p, "200x200+0+300") < 0.8 and has_text(p, "400x300+400+250"),
                  "the Settings dialog")
        proc.send_signal(2)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)


class WebKitUpdateBannerTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.isfile(os.path.join(PAGE_DIR, "index.html")), PAGE_DIR)
        self.folder = tempfile.mkdtemp(prefix="qv-webkit-")
        bridge = os.path.join(self.folder, "bridge.js")
        with open(bridge, "w") as f:
            f.write(BRIDGE)
        env = dict(os.environ, HOME=self.folder, XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                   XDG_DATA_HOME=os.path.join(self.folder, "data"))
        self.proc = subprocess.Popen(["/usr/bin/python3", RUNNER, PAGE_DIR, bridge], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(json.loads(self.proc.stdout.readline()), {"ready": True})

    def tearDown(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        subprocess.run(["rm", "-rf", self.folder], check=False)

    def eval(self, expression):
        self.proc.stdin.write(json.dumps({"eval": expression}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        self.assertNotIn("error", answer, expression)
        return answer["value"]

    def until(self, expression, what):
        return wait_for(lambda: self.eval(expression), what)

    def rect(self, selector):
        return self.until("(() => { const el = document.querySelector(%s); if (!el) return null; const r = el.getBoundingClientRect();"
                          " return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }; })()"
                          % json.dumps(selector), selector)

    def shot(self, name, selector):
        # The view paints after the DOM changed: the region must hold drawn text before the shot is kept.
        rect = self.rect(selector)
        time.sleep(0.3)
        return wait_for(lambda: (lambda p: p if has_text(p, crop_of(rect)) else None)(screenshot(name)), name)

    def click(self, text):
        self.eval("[...document.querySelectorAll('button')].find((b) => b.textContent === %s).click()" % json.dumps(text))

    def test_banner_from_the_offer_to_ready_and_the_restart_dialog(self):
        banner = '[aria-label="Update"]'
        self.until("document.querySelector('%s .banner__notes') !== null" % banner, "the offer")
        self.shot("webkit-update-available.png", banner)
        self.assertEqual(self.eval("document.querySelector('%s .banner__title').textContent" % banner), "Update available")

        self.click("Install and restart")
        # No size known yet: the bar has no value and is drawn striped.
        self.until("document.body.textContent.includes('Starting the download…')", "the starting line")
        self.assertIsNone(self.eval("document.querySelector('progress[aria-label=\"Update download\"]').getAttribute('value')"))
        self.shot("webkit-update-starting.png", banner)
        self.eval("window.__sendInstall({ event: 'Started', contentLength: 10000000 }),"
                  " window.__sendInstall({ event: 'Progress', downloaded: 4200000 })")
        self.until("document.body.textContent.includes('Downloading… 4.2 MB of 10 MB')", "the progress line")
        self.shot("webkit-update-downloading.png", banner)
        self.assertEqual(self.eval("document.querySelector('progress[aria-label=\"Update download\"]').position"), 0.42)

        self.eval("window.__installDone(null)")
        self.until("document.querySelector('%s .banner__title').textContent === 'Update ready'" % banner, "the ready banner")
        self.shot("webkit-update-ready.png", banner)

        self.click("Restart now")
        self.until("document.querySelector('[data-testid=\"restart-transfers\"]')?.textContent ==="
                   " '2 transfers are still in progress. Restarting now cancels them.'", "the restart dialog")
        self.shot("webkit-restart-dialog.png", '[role="dialog"]')
        self.assertEqual(self.eval("document.activeElement.textContent"), "Cancel")
        self.assertEqual(self.eval("window.__problems"), [])


if __name__ == "__main__":
    unittest.main()
