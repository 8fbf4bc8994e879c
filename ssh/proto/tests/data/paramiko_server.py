#!/usr/bin/env python3
"""paramiko as an independent SSH server, with mlkem768x25519-sha256 added as
a key-exchange class built on cryptography's ML-KEM-768 and X25519.

usage: paramiko_server.py PORTFILE HOSTKEY PASSWORD
Serves connections until killed. Password sign-in with PASSWORD; exec runs the
command with /bin/sh and returns its output and exit status.
"""
import hashlib
import os
import socket
import subprocess
import sys
import threading
import time
import warnings

warnings.filterwarnings("ignore")
sys.path.append("/usr/lib/python3/dist-packages")

import paramiko  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import mlkem  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey  # noqa: E402
from paramiko.message import Message  # noqa: E402

RAW = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)


class KexMlkem768X25519:
    name = "mlkem768x25519-sha256"
    hash_algo = hashlib.sha256

    def __init__(self, transport):
        self.transport = transport

    def start_kex(self):
        self.transport._expect_packet(30)

    def parse_next(self, ptype, m):
        t = self.transport
        q_c = m.get_string()
        if len(q_c) != 1184 + 32:
            raise paramiko.SSHException("bad hybrid init")
        shared, ct = mlkem.MLKEM768PublicKey.from_public_bytes(q_c[:1184]).encapsulate()
        xk = X25519PrivateKey.generate()
        x_shared = xk.exchange(X25519PublicKey.from_public_bytes(q_c[1184:]))
        k = hashlib.sha256(shared + x_shared).digest()
        q_s = ct + xk.public_key().public_bytes(*RAW)
        hm = Message()
        hm.add(t.remote_version, t.local_version, t.remote_kex_init, t.local_kex_init)
        key_bytes = t.get_server_key().asbytes()
        hm.add_string(key_bytes)
        hm.add_string(q_c)
        hm.add_string(q_s)
        hm.add_string(k)  # a string, not an mpint
        h = self.hash_algo(hm.asbytes()).digest()
        t._set_K_H(k, h)
        sig = t.get_server_key().sign_ssh_data(h, t.host_key_type)
        r = Message()
        r.add_byte(bytes([31]))
        r.add_string(key_bytes)
        r.add_string(q_s)
        r.add_string(sig)
        t._send_message(r)
        t._activate_outbound()


class HybridTransport(paramiko.Transport):
    _preferred_kex = ("mlkem768x25519-sha256",) + paramiko.Transport._preferred_kex
    _kex_info = dict(paramiko.Transport._kex_info)
    _kex_info["mlkem768x25519-sha256"] = KexMlkem768X25519

    def _compute_key(self, id, nbytes):
        if not isinstance(self.K, bytes):
            return super()._compute_key(id, nbytes)
        # K is the hybrid's string-encoded secret.
        def block(tail):
            m = Message()
            m.add_string(self.K)
            m.add_bytes(self.H)
            m.add_bytes(tail)
            return hashlib.sha256(m.asbytes()).digest()
        out = sofar = block(id.encode() + self.session_id)
        while len(out) < nbytes:
            d = block(sofar)
            out += d
            sofar += d
        return out[:nbytes]


class Server(paramiko.ServerInterface):
    def __init__(self, password):
        self.password = password

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL if password == self.password else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        def run():
            # paramiko sends the request's reply after this method returns, so
            # output sent now could overtake it. Our clients send end of file
            # only after they saw the reply: wait for it (bounded, for others).
            channel.settimeout(10)
            try:
                while channel.recv(32768):
                    pass
            except Exception:
                pass
            channel.settimeout(None)
            p = subprocess.run(["/bin/sh", "-c", command.decode()], stdin=subprocess.DEVNULL, capture_output=True)
            channel.sendall(p.stdout)
            channel.sendall_stderr(p.stderr)
            channel.send_exit_status(p.returncode)
            channel.close()
        threading.Thread(target=run, daemon=True).start()
        return True


def serve(conn, key, password):
    try:
        t = HybridTransport(conn)
        t.add_server_key(key)
        t.start_server(server=Server(password))
        while t.is_active():
            ch = t.accept(1)
            if ch is None:
                continue
    except Exception as e:
        print("server:", e, file=sys.stderr)


def main():
    portfile, keyfile, password = sys.argv[1], sys.argv[2], sys.argv[3]
    key = paramiko.Ed25519Key.from_private_key_file(keyfile)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, key, password), daemon=True).start()


if __name__ == "__main__":
    main()
