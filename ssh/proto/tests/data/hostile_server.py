#!/usr/bin/env python3
"""A scripted misbehaving SSH server for the client's hostile-server tests.

usage: hostile_server.py MODE PORTFILE
Listens on 127.0.0.1 (free port written to PORTFILE), serves one connection.
Raw modes (before any keys): truncated-ident, long-ident, oversized,
strict-ignore-during-kex, strict-ignore-before-kexinit, lax-ignore-during-kex.
Modes with paramiko: bad-host-signature, and after a real exchange bad-mac,
window-overrun, unknown-channel.
"""
import os
import socket
import struct
import sys
import threading
import time
import warnings

warnings.filterwarnings("ignore")
sys.path.append("/usr/lib/python3/dist-packages")


def packet(payload):
    pad = 8 - ((5 + len(payload)) % 8)
    if pad < 4:
        pad += 8
    return struct.pack(">IB", 1 + len(payload) + pad, pad) + payload + b"\0" * pad


def sshstr(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def kexinit(strict):
    kex = "curve25519-sha256" + (",kex-strict-s-v00@openssh.com" if strict else "")
    lists = [kex, "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256", "hmac-sha2-256", "none", "none", "", ""]
    return bytes([20]) + os.urandom(16) + b"".join(sshstr(x) for x in lists) + b"\0" + b"\0\0\0\0"


def read_line(conn):
    data = b""
    while not data.endswith(b"\n"):
        c = conn.recv(1)
        if not c:
            break
        data += c
    return data


def raw_mode(mode, conn):
    if mode == "truncated-ident":
        conn.sendall(b"SSH-2.0-Fak")
        return
    if mode == "long-ident":
        conn.sendall(b"SSH-2.0-" + b"x" * 400)
        time.sleep(1)
        return
    conn.sendall(b"SSH-2.0-HostileServer\r\n")
    read_line(conn)
    if mode == "oversized":
        conn.sendall(struct.pack(">IB", 0x01000000, 4) + b"\0" * 64)
        time.sleep(1)
        return
    ignore = packet(bytes([2]) + sshstr("x"))
    if mode == "strict-ignore-before-kexinit":
        conn.sendall(ignore + packet(kexinit(True)))
    else:
        conn.sendall(packet(kexinit(mode.startswith("strict"))) + ignore)
    time.sleep(1)


def paramiko_mode(mode, conn):
    import paramiko

    host_key = paramiko.Ed25519Key.from_private_key_file(os.environ["HOSTILE_HOST_KEY"])
    if mode == "bad-host-signature":
        honest = host_key.sign_ssh_data
        host_key.sign_ssh_data = lambda data, algorithm=None: honest(b"not the exchange hash")
    exec_seen = threading.Event()

    class Server(paramiko.ServerInterface):
        def get_allowed_auths(self, username):
            return "none"

        def check_auth_none(self, username):
            return paramiko.AUTH_SUCCESSFUL

        def check_channel_request(self, kind, chanid):
            return paramiko.OPEN_SUCCEEDED

        def check_channel_exec_request(self, channel, command):
            exec_seen.set()
            return True

    t = paramiko.Transport(conn)
    t.add_server_key(host_key)
    t.start_server(server=Server())
    chan = t.accept(20)
    if chan is None or not exec_seen.wait(20):
        return
    time.sleep(0.2)
    if mode == "bad-mac":
        t.packetizer._Packetizer__mac_key_out = b"\x55" * 64
        chan.send(b"this packet carries a wrong MAC")
    elif mode == "window-overrun":
        # Straight to the transport, past the window the client gave.
        for _ in range(70):
            m = paramiko.Message()
            m.add_byte(bytes([94]))
            m.add_int(chan.remote_chanid)
            m.add_string(b"y" * 32768)
            t._send_user_message(m)
    elif mode == "unknown-channel":
        m = paramiko.Message()
        m.add_byte(bytes([94]))
        m.add_int(77)
        m.add_string(b"nobody opened me")
        t._send_user_message(m)
    time.sleep(2)
    t.close()


def main():
    mode, portfile = sys.argv[1], sys.argv[2]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    srv.settimeout(30)
    conn, _ = srv.accept()
    try:
        if mode in ("bad-mac", "window-overrun", "unknown-channel", "bad-host-signature"):
            paramiko_mode(mode, conn)
        else:
            raw_mode(mode, conn)
    except Exception as e:  # the client hanging up is the expected end
        print("server:", e, file=sys.stderr)
    conn.close()


if __name__ == "__main__":
    main()
