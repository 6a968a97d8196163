#!/usr/bin/python3
"""A StatusNotifierWatcher on the session bus, standing in for a desktop panel: it prints
"ready" once it owns the name, "item" when the program's icon registers, and on a line
"click LABEL" on its standard input activates that entry of the icon's menu.

Runs under Debian's /usr/bin/python3, whose GObject bindings speak D-Bus."""
import sys
import threading

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

items = []


def say(text):
    print(text, flush=True)


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        name = params.unpack()[0]
        # An item gives its object path, or its bus name with the default path.
        items.append((sender, name) if name.startswith("/") else (name, "/StatusNotifierItem"))
        say("item")
    invocation.return_value(None)


def on_get(bus, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [a + p for a, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def find(layout, label):
    ident, props, children = layout
    if props.get("label") == label:
        return ident
    for child in children:
        found = find(child, label)
        if found is not None:
            return found
    return None


def click(bus, label):
    owner, path = items[-1]
    menu = bus.call_sync(owner, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    layout = bus.call_sync(owner, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
    ident = find(layout, label)
    bus.call_sync(owner, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    say("clicked")


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: say("ready"), lambda *a: loop.quit())

    def read_commands():
        for line in sys.stdin:
            words = line.split(None, 1)
            if words and words[0] == "click":
                GLib.idle_add(lambda label=words[1].strip(): click(bus, label) and False)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
