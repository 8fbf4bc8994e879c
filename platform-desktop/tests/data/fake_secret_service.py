#!/usr/bin/python3
"""A small Secret Service for the cases gnome-keyring cannot be made to show:
a missing default alias, a refused session algorithm, a locked collection with
an unlock prompt that the user accepts or dismisses. Every method call is
appended to the log file, one name per line, so tests can check what was sent.

usage: fake_secret_service.py LOG [--alias-none] [--refuse-algorithm]
                              [--locked accept|dismiss|noprompt]
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from gi.repository import GLib

P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPS = "org.freedesktop.DBus.Properties"
COLL_PATH = "/org/freedesktop/secrets/collection/fake"

log_path = sys.argv[1]
args = sys.argv[2:]
alias_none = "--alias-none" in args
refuse = "--refuse-algorithm" in args
locked_mode = args[args.index("--locked") + 1] if "--locked" in args else None


def log(name):
    with open(log_path, "a") as f:
        f.write(name + "\n")


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, dismiss, on_accept):
        super().__init__(bus, path)
        self.dismiss = dismiss
        self.on_accept = on_accept

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, window_id):
        log("Prompt " + window_id)
        if not self.dismiss:
            self.on_accept()
        GLib.idle_add(lambda: self.Completed(self.dismiss, dbus.Array([], signature="o", variant_level=1)) and False)

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Item(dbus.service.Object):
    def __init__(self, bus, path, service, attrs, plain):
        super().__init__(bus, path)
        self.service, self.attrs, self.plain = service, attrs, plain

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        log("GetSecret")
        key = self.service.keys[str(session)]
        iv = os.urandom(16)
        enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        padder = padding.PKCS7(128).padder()
        data = enc.update(padder.update(self.plain) + padder.finalize()) + enc.finalize()
        return (session, dbus.ByteArray(iv), dbus.ByteArray(data), "application/octet-stream")

    @dbus.service.method(ITEM, out_signature="o")
    def Delete(self):
        log("Delete")
        self.service.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, COLL_PATH)
        self.service = service
        self.locked = locked_mode is not None

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        log("Get " + name)
        if name == "Locked":
            return dbus.Boolean(self.locked)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attrs):
        log("SearchItems")
        want = dict(attrs)
        return dbus.Array([i.__dbus_object_path__ for i in self.service.items
                           if all(i.attrs.get(k) == v for k, v in want.items())], signature="o")

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, props, secret, replace):
        log("CreateItem")
        attrs = dict(props.get("org.freedesktop.Secret.Item.Attributes", {}))
        if replace:
            for old in [i for i in self.service.items if i.attrs == attrs]:
                self.service.items.remove(old)
                old.remove_from_connection()
        session, params, value, _ = secret
        self.service.counter += 1
        plain = self.service.open(self.service.keys[str(session)], bytes(params), bytes(value))
        item = Item(self.service.bus, "%s/i%d" % (COLL_PATH, self.service.counter), self.service, attrs, plain)
        self.service.items.append(item)
        return (dbus.ObjectPath(item.__dbus_object_path__), dbus.ObjectPath("/"))


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/secrets")
        self.bus = bus
        self.keys = {}
        self.items = []
        self.counter = 0
        self.collection = Collection(bus, self)

    def open(self, key, params, value):
        dec = Cipher(algorithms.AES(key), modes.CBC(params)).decryptor()
        unpad = padding.PKCS7(128).unpadder()
        return unpad.update(dec.update(value) + dec.finalize()) + unpad.finalize()

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, client_public):
        log("OpenSession " + algorithm)
        if refuse or algorithm != "dh-ietf1024-sha256-aes128-cbc-pkcs7":
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.NotSupported")
        x = int.from_bytes(os.urandom(64), "big")
        ours = pow(2, x, P)
        shared = pow(int.from_bytes(bytes(client_public), "big"), x, P).to_bytes(128, "big")
        key = HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=b"").derive(shared)
        path = "/org/freedesktop/secrets/session/s%d" % len(self.keys)
        self.keys[path] = key
        return (dbus.ByteArray(ours.to_bytes(128, "big")), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log("ReadAlias " + name)
        return dbus.ObjectPath("/" if alias_none else COLL_PATH)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, props, alias):
        log("CreateCollection")
        return (dbus.ObjectPath(COLL_PATH), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock")
        if locked_mode == "noprompt":
            self.collection.locked = False
            return (dbus.Array([COLL_PATH], signature="o"), dbus.ObjectPath("/"))
        path = "/org/freedesktop/secrets/prompt/p%d" % self.counter
        self.counter += 1

        def accept():
            self.collection.locked = False

        Prompt(self.bus, path, locked_mode == "dismiss", accept)
        return (dbus.Array([], signature="o"), dbus.ObjectPath(path))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    Service(bus)
    log("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
