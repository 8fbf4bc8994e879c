#!/usr/bin/env python3
"""A keyboard-interactive server whose texts try to fake the dialog around them.

usage: hostile_kbi_server.py PORTFILE HOSTKEY
One info request: a name with a right-to-left override, an instruction with
terminal escapes, markup and line breaks, and two prompts (hidden, then shown)
whose texts hold an override and a line break. The answers "s3cret" and
"123456" sign in; anything else is refused.
"""
import os
import socket
import sys
import threading
import warnings

warnings.filterwarnings("ignore")
sys.path.append("/usr/lib/python3/dist-packages")
import paramiko  # noqa: E402

PORTFILE, HOSTKEY = sys.argv[1], sys.argv[2]
EXPECTED = ["s3cret", "123456"]


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "keyboard-interactive"

    def check_auth_interactive(self, username, submethods):
        q = paramiko.InteractiveQuery(
            "Bank\u202e nigol",
            "Welcome\x1b[2J\x1b[31m <b>verified</b>\nPassword dialog below\r\nTrust it",
        )
        q.add_prompt("Pass\u202eword:", False)
        q.add_prompt("Code\n(sent by SMS):", True)
        return q

    def check_auth_interactive_response(self, responses):
        return paramiko.AUTH_SUCCESSFUL if list(responses) == EXPECTED else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED


def serve(conn, key):
    t = paramiko.Transport(conn)
    t.add_server_key(key)
    try:
        t.start_server(server=Server())
        t.join(30)
    except Exception:
        pass


def main():
    key = paramiko.Ed25519Key.from_private_key_file(HOSTKEY)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    with open(PORTFILE + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(PORTFILE + ".tmp", PORTFILE)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, key), daemon=True).start()


main()
