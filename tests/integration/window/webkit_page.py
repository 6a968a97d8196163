"""The built page in a WebKitGTK view of its own, for states the program cannot reach on a test
machine (an update offer needs the build's own signing key). Run by Debian's Python, which has
the GObject bindings:

  /usr/bin/python3 webkit_page.py PAGE_DIR BRIDGE_JS

serves PAGE_DIR on loopback under the shell's content security policy, injects BRIDGE_JS before
the page's scripts, and shows the page in a 1200x800 window. It prints {"ready": true} once the
page has loaded, then reads one JSON line per command from stdin: {"eval": "<expression>"}
answers {"value": <its JSON>} or {"error": "<text>"}."""
import json
import os
import sys
import threading
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

POLICY = "; ".join([
    "base-uri 'none'", "connect-src ipc: http://ipc.localhost", "default-src 'self'", "font-src 'self'",
    "form-action 'none'", "frame-ancestors 'none'", "frame-src 'none'", "img-src 'self' data:",
    "object-src 'none'", "script-src 'self'", "style-src 'self'",
])


class PageHandler(SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Content-Security-Policy", POLICY)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def reply(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main():
    page_dir, bridge_path = sys.argv[1], sys.argv[2]
    with open(bridge_path) as f:
        bridge = f.read()
    server = ThreadingHTTPServer(("127.0.0.1", 0), partial(PageHandler, directory=page_dir))
    threading.Thread(target=server.serve_forever, daemon=True).start()

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript.new(bridge, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.Window(title="Quorvane page")
    window.set_default_size(1200, 800)
    window.move(0, 0)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            reply({"ready": True})
    view.connect("load-changed", loaded)

    def evaluated(source, result):
        try:
            value = source.evaluate_javascript_finish(result)
            reply({"value": json.loads(value.to_json(0) or "null")})
        except GLib.Error as err:
            reply({"error": err.message})

    def command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        message = json.loads(line)
        view.evaluate_javascript(message["eval"], -1, None, None, None, evaluated)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, command)
    view.load_uri("http://127.0.0.1:%d/" % server.server_address[1])
    window.show_all()
    Gtk.main()
    server.shutdown()


if __name__ == "__main__":
    os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    main()
