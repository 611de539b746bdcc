#!/usr/bin/python3
# A stand-in freedesktop notification service for the tests: owns org.freedesktop.Notifications on
# the bus given by --bus (or DBUS_SESSION_BUS_ADDRESS) and appends one JSON line per Notify call to
# --log. With --hang it records the call but never answers it. Prints "ready" once it owns the name.
import argparse, json, os, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""

p = argparse.ArgumentParser()
p.add_argument("--log", required=True)
p.add_argument("--bus", default=os.environ.get("DBUS_SESSION_BUS_ADDRESS"))
p.add_argument("--hang", action="store_true")
a = p.parse_args()

loop = GLib.MainLoop()
held = []
counter = [0]

def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        with open(a.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app": app, "summary": summary, "body": body}, ensure_ascii=False) + "\n")
        if a.hang:
            held.append(invocation)
            return
        counter[0] += 1
        invocation.return_value(GLib.Variant("(u)", (counter[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("quarn-test", "quarn", "1", "1.2")))
    else:
        invocation.return_value(None)

conn = Gio.DBusConnection.new_for_address_sync(
    a.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

def acquired(*_):
    print("ready", flush=True)

def lost(*_):
    print("notify service: could not own org.freedesktop.Notifications", file=sys.stderr, flush=True)
    loop.quit()

Gio.bus_own_name_on_connection(conn, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                               acquired, lost)
loop.run()
sys.exit(1)
