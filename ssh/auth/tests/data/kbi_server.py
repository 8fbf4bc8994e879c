#!/usr/bin/env python3
"""A keyboard-interactive server for sign-in tests.

usage: kbi_server.py PORTFILE HOSTKEY MODE
MODE "prompts": one info request with three prompts (echo on, off, on); the
answers "alice", "s3cret", "42" succeed. MODE "endless": info requests without
end (a fresh prompt each time). MODE "empty": a request with no prompts, then
success. MODE "none": the "none" request succeeds. MODE "hostile": one request
whose name, instruction and prompts try to pass for the client's own dialog
(an override, terminal escapes, markup, line breaks); the answers "s3cret"
and "123456" succeed.
"""
import socket
import sys
import threading
import warnings

warnings.filterwarnings("ignore")
sys.path.append("/usr/lib/python3/dist-packages")
import paramiko  # noqa: E402

PORTFILE, HOSTKEY, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
EXPECTED = ["s3cret", "123456"] if MODE == "hostile" else ["alice", "s3cret", "42"]


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.rounds = 0

    def check_auth_none(self, username):
        return paramiko.AUTH_SUCCESSFUL if MODE == "none" else paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "keyboard-interactive"

    def check_auth_interactive(self, username, submethods):
        if MODE == "hostile":
            q = paramiko.InteractiveQuery(
                "Bank\u202e nigol",
                "Welcome\x1b[2J\x1b[31m <b>verified</b>\nPassword dialog below\r\nTrust it",
            )
            q.add_prompt("Pass\u202eword:", False)
            q.add_prompt("Code\n(sent by SMS):", True)
            return q
        q = paramiko.InteractiveQuery("korvane-test", "answer \x1b[31mplease\x1b[0m")
        if MODE == "prompts":
            q.add_prompt("User: ", True)
            q.add_prompt("Secret: ", False)
            q.add_prompt("Number: ", True)
        elif MODE == "endless":
            q.add_prompt("Round %d: " % self.rounds, True)
        return q

    def check_auth_interactive_response(self, responses):
        self.rounds += 1
        if MODE in ("prompts", "hostile"):
            return paramiko.AUTH_SUCCESSFUL if list(responses) == EXPECTED else paramiko.AUTH_FAILED
        if MODE == "empty":
            return paramiko.AUTH_SUCCESSFUL
        q = paramiko.InteractiveQuery("", "")
        q.add_prompt("Round %d: " % self.rounds, True)
        return q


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
    import os
    os.rename(PORTFILE + ".tmp", PORTFILE)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, key), daemon=True).start()


main()
