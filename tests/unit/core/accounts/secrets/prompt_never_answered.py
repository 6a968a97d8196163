"""A Secret Service whose items are locked and whose unlock prompt is never answered.

Owns org.freedesktop.secrets on the session bus named by DBUS_SESSION_BUS_ADDRESS, prints
"ready" once the name is owned, and serves until killed. A client that searches with unlocking
gets a prompt that is never answered, as when nobody types the keyring password; only a
dismissed prompt completes.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/>
      <arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="readwrite"/>
    <property name="Label" type="s" access="readwrite"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>
"""

ITEM = "/org/freedesktop/secrets/collection/login/1"
PROMPT = "/org/freedesktop/secrets/prompt/1"


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "OpenSession":
        if params.unpack()[0] != "plain":
            # Only the plain session, so no key exchange is needed here.
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
            return
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), "/org/freedesktop/secrets/session/1")))
    elif method == "SearchItems":
        invocation.return_value(GLib.Variant("(aoao)", ([], [ITEM])))
    elif method == "Unlock":
        invocation.return_value(GLib.Variant("(aoo)", ([], PROMPT)))
    elif method == "Prompt":
        invocation.return_value(None)  # accepted; nobody answers it
    elif method == "Dismiss":
        invocation.return_value(None)
        # As a real service does: a dismissed prompt completes as dismissed.
        conn.emit_signal(None, PROMPT, "org.freedesktop.Secret.Prompt", "Completed",
                         GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))
    else:
        invocation.return_value(None)


ITEM_PROPERTIES = {
    "Locked": GLib.Variant("b", True),
    "Attributes": GLib.Variant("a{ss}", {"service": "Quorvane"}),
    "Label": GLib.Variant("s", "locked"),
    "Created": GLib.Variant("t", 0),
    "Modified": GLib.Variant("t", 0),
}


def on_get(conn, sender, path, iface, name):
    return ITEM_PROPERTIES[name]


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    conn.register_object("/org/freedesktop/secrets", node.interfaces[0], on_call, None, None)
    conn.register_object(ITEM, node.interfaces[1], on_call, on_get, None)
    conn.register_object(PROMPT, node.interfaces[2], on_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(conn, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
