#!/usr/bin/env python3
"""A stand-in herdr for tests: the JSON socket server and the command line.

  fake_herdr.py serve SOCKET --state FILE --log FILE [--mode OCTAL] [knobs]
      the socket shows up only once it listens with its mode (600 unless given)
  fake_herdr.py cli api snapshot            (socket from HERDR_SOCKET_PATH)
  fake_herdr.py cli api schema --json       (the methods it serves)
  fake_herdr.py cli pane read ID --source visible|recent [--lines N]
      (with "recent", the state's "pane_history" of the pane when it has one)
  fake_herdr.py cli pane send-keys ID KEY...
  fake_herdr.py cli terminal session control|observe TERMINAL --cols C --rows R [--takeover]
      shows the pane whose terminal it is as JSON frame lines on stdout and
      takes terminal.input / terminal.resize / terminal.release lines on
      stdin; a terminal listed in the state's "controlled" is refused to a
      control client without --takeover. A pane with "cols" and "rows" has
      that size for a watching client (the controlling client's size); a
      controlling client sizes it itself.

Knobs (also settable at run time with the "fake.set" method):
  silent        answer nothing but the fake.* methods
  no_pong       answer "ping" with something that is not a pong
  invalid       invalid lines written before each answer
  events_first  an event line before each answer
  wrong_id      an answer with another id before each answer
  long_line     a line of 9 MiB before each answer
  error_code    {"method": code}: answer that method with a numeric error code
  garbled       {"method": "json"|"type"}: answer that method with a line that is
                no JSON, or with a result of a type herdr does not have
"""
import base64
import json
import os
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()
STATE = {"snapshot": {"workspaces": [], "tabs": [], "panes": []}, "pane_text": {}}
KNOBS = {"answers": True, "silent": False, "no_pong": False, "invalid": 0, "events_first": False, "wrong_id": False,
         "long_line": False, "error_code": {}, "garbled": {}}
SUBSCRIBERS = []  # (handler, subscriptions)
LOG_PATH = None


def log(entry):
    if not LOG_PATH:
        return
    with LOCK:
        with open(LOG_PATH, "a") as f:
            f.write(json.dumps(entry) + "\n")


def read_pane(state, params):
    """The visible text ("pane_text"), or with "source": "recent" the pane's
    history ("pane_history", else its visible text) cut to its last "lines"."""
    pane_id = params.get("pane_id")
    text = state["pane_text"].get(pane_id, "")
    if params.get("source") == "recent":
        text = state.get("pane_history", {}).get(pane_id, text)
        lines = params.get("lines")
        if isinstance(lines, int) and lines > 0:
            text = "\n".join(text.rstrip("\n").split("\n")[-lines:]) + "\n"
    return text


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.wlock = threading.Lock()
        self.holds = set()  # the terminals this connection took control of

    def send(self, obj_or_text):
        line = obj_or_text if isinstance(obj_or_text, str) else json.dumps(obj_or_text, separators=(",", ":"))
        with self.wlock:
            self.wfile.write(line.encode() + b"\n")
            self.wfile.flush()

    def handle(self):
        try:
            for raw in self.rfile:
                try:
                    req = json.loads(raw)
                except ValueError:
                    continue
                log({"line": raw.decode(errors="replace").rstrip("\n")})
                self.dispatch(req)
        except (ConnectionError, OSError):
            pass
        finally:
            with LOCK:
                SUBSCRIBERS[:] = [s for s in SUBSCRIBERS if s[0] is not self]
                # As herdr does: a client that goes lets go of what it controlled.
                controlled = STATE.setdefault("controlled", [])
                for tid in self.holds:
                    if tid in controlled:
                        controlled.remove(tid)

    def answer(self, rid, method, result):
        with LOCK:
            k = dict(KNOBS)
        if not method.startswith("fake."):
            if k["silent"]:
                return
            for _ in range(int(k["invalid"])):
                self.send("this is not json")
            if k["events_first"]:
                self.send({"event": "tab.renamed", "data": {"tab_id": "t0"}})
            if k["wrong_id"]:
                self.send({"id": "zz9", "result": {"type": "wrong"}})
            if k["long_line"]:
                self.send('{"id":"zz8","result":"' + "x" * (9 * 1024 * 1024) + '"}')
            garbled = k["garbled"].get(method)
            if garbled == "json":
                self.send('{"id":"' + str(rid) + '","result":')
                return
            if garbled == "type":
                self.send({"id": rid, "result": {"type": "no_such_type", "value": 7}})
                return
            code = k["error_code"].get(method)
            if code is not None:
                self.send({"id": rid, "error": {"code": code, "message": "refused by the fake\x07 herdr"}})
                return
        self.send({"id": rid, "result": result})

    def dispatch(self, req):
        rid, method, params = req.get("id"), req.get("method", ""), req.get("params")
        with LOCK:
            state = json.loads(json.dumps(STATE))
        if method == "ping":
            with LOCK:
                no_pong = KNOBS["no_pong"]
            self.answer(rid, method, {"type": "nope"} if no_pong else
                        {"type": "pong", "version": "0.4.0-fake", "protocol": 1})
        elif method == "events.subscribe":
            with LOCK:
                SUBSCRIBERS.append((self, params.get("subscriptions", [])))
            self.answer(rid, method, {"type": "subscription_started", "extra": 1})
        elif method == "session.snapshot":
            self.answer(rid, method, {"snapshot": state["snapshot"]})
        elif method == "pane.get":
            pane = next((p for p in state["snapshot"]["panes"] if p.get("pane_id") == params.get("pane_id")), None)
            if pane is None:
                self.send({"id": rid, "error": {"code": "not_found", "message": "no such pane"}})
            else:
                self.answer(rid, method, {"pane": pane})
        elif method == "pane.read":
            self.answer(rid, method, {"read": {"text": read_pane(state, params)}})
        elif method == "pane.send_input":
            pane_id = params.get("pane_id")
            with LOCK:
                for p in STATE["snapshot"]["panes"]:
                    if p.get("pane_id") == pane_id:
                        p["agent_status"] = "working"
                STATE["pane_text"][pane_id] = "Thinking\n"
            self.answer(rid, method, {"type": "ok"})
        elif method == "pane.send_keys":
            # An agent takes "enter" or "y" as its answer and goes back to work;
            # with "answers": false the dialog stays.
            pane_id = params.get("pane_id")
            with LOCK:
                answers = KNOBS.get("answers", True)
                if answers and any(k in ("enter", "y") for k in params.get("keys", [])):
                    for p in STATE["snapshot"]["panes"]:
                        if p.get("pane_id") == pane_id:
                            p["agent_status"] = "working"
                    for a in STATE["snapshot"].get("agents", []):
                        if a.get("pane_id") == pane_id:
                            a["agent_status"] = "working"
                    STATE["pane_text"][pane_id] = "Working on it\n"
            self.answer(rid, method, {"type": "ok"})
        elif method == "terminal.attach":
            tid = params.get("terminal_id")
            with LOCK:
                controlled = STATE.setdefault("controlled", [])
                held = tid in controlled
                pane = next((p for p in STATE["snapshot"]["panes"] if p.get("terminal_id") == tid), None)
                if params.get("mode") == "control" and held and not params.get("takeover"):
                    refused = True
                else:
                    refused = False
                    if pane is not None and params.get("mode") == "control" and not held:
                        controlled.append(tid)
                    if pane is not None and params.get("mode") == "control":
                        self.holds.add(tid)
                text = STATE["pane_text"].get(pane.get("pane_id"), "") if pane else ""
            if refused:
                self.send({"id": rid, "error": {"code": "terminal_controlled",
                                                "message": "terminal %s is controlled by another client; "
                                                           "retry with --takeover" % tid}})
            elif pane is None:
                self.send({"id": rid, "error": {"code": "not_found", "message": "no such terminal"}})
            else:
                result = {"text": text}
                if params.get("mode") == "observe" and "cols" in pane and "rows" in pane:
                    result.update({"cols": pane["cols"], "rows": pane["rows"]})
                self.answer(rid, method, result)
        elif method in ("terminal.input", "terminal.resize"):
            self.answer(rid, method, {"type": "ok"})
        elif method == "terminal.release":
            with LOCK:
                controlled = STATE.setdefault("controlled", [])
                if params.get("terminal_id") in controlled:
                    controlled.remove(params.get("terminal_id"))
            self.answer(rid, method, {"type": "ok"})
        elif method == "fake.set":
            with LOCK:
                KNOBS.update(params.get("knobs", {}))
                if "state" in params:
                    STATE.clear()
                    STATE.update(params["state"])
            self.answer(rid, method, {})
        elif method == "fake.emit":
            with LOCK:
                subs = list(SUBSCRIBERS)
            event = params["event"]
            for handler, wanted in subs:
                types = [w.get("type") for w in wanted if isinstance(w, dict)]
                panes = [w.get("pane_id") for w in wanted if isinstance(w, dict) and "pane_id" in w]
                if event not in types:
                    continue
                if panes and params["data"].get("pane_id") not in panes:
                    continue
                try:
                    for _ in range(int(params.get("repeat", 1))):
                        handler.send({"event": event, "data": params["data"]})
                except OSError:
                    pass
            self.answer(rid, method, {"subscribers": len(subs)})
        elif method == "fake.close_subscribers":
            with LOCK:
                subs = list(SUBSCRIBERS)
                SUBSCRIBERS.clear()
            for handler, _ in subs:
                try:
                    handler.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.answer(rid, method, {"closed": len(subs)})
        else:
            self.send({"id": rid, "error": {"code": -32601, "message": "unknown method " + str(method)}})


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def serve(argv):
    global LOG_PATH
    path = argv[0]
    args = argv[1:]
    mode = 0o600
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--state":
            with open(args[i + 1]) as f:
                STATE.update(json.load(f))
            i += 2
        elif a == "--log":
            LOG_PATH = args[i + 1]
            i += 2
        elif a == "--mode":
            mode = int(args[i + 1], 8)
            i += 2
        elif a == "--knobs":
            KNOBS.update(json.loads(args[i + 1]))
            i += 2
        else:
            raise SystemExit("unknown option " + a)
    if os.path.exists(path):
        os.unlink(path)
    # Bound and set up under another name, then moved into place: whoever
    # waits for the socket finds it listening with its mode, and a mode set
    # after that is not undone.
    staging = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".new")
    if os.path.exists(staging):
        os.unlink(staging)
    server = Server(staging, Handler)
    os.chmod(staging, mode)
    os.rename(staging, path)
    server.serve_forever()


def request(f, rid, method, params):
    f.write(json.dumps({"id": rid, "method": method, "params": params}).encode() + b"\n")
    f.flush()
    for raw in f:
        try:
            msg = json.loads(raw)
        except ValueError:
            continue
        if msg.get("id") == rid:
            return msg
    return {"error": {"message": "the server went away"}}


def frame(seq, text, cols=0, rows=0, full=False):
    out = {"type": "terminal.frame", "seq": seq, "encoding": "ansi",
           "bytes": base64.b64encode(text.encode()).decode()}
    if full:
        out.update({"full": True, "width": cols, "height": rows})
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()


def terminal_session(sock_path, argv):
    # terminal session MODE TERMINAL --cols C --rows R [--takeover]
    mode, tid = argv[2], argv[3]
    rest = argv[4:]
    cols = int(rest[rest.index("--cols") + 1]) if "--cols" in rest else 80
    rows = int(rest[rest.index("--rows") + 1]) if "--rows" in rest else 24
    takeover = "--takeover" in rest
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(sock_path)
    except OSError as e:
        print("terminal attach failed: cannot reach the server: %s" % e, file=sys.stderr)
        return 1
    f = s.makefile("rwb")
    answer = request(f, "t0", "terminal.attach",
                     {"terminal_id": tid, "mode": mode, "takeover": takeover, "cols": cols, "rows": rows})
    if "error" in answer:
        sys.stderr.write("terminal attach failed: %s\n" % answer["error"].get("message"))
        sys.stderr.flush()
        return 1
    seq = 1
    cols, rows = answer["result"].get("cols", cols), answer["result"].get("rows", rows)
    frame(seq, answer["result"]["text"].replace("\n", "\r\n"), cols, rows, True)
    n = 0
    for raw in sys.stdin.buffer:
        try:
            msg = json.loads(raw)
        except ValueError:
            continue
        if not isinstance(msg, dict):
            continue
        kind = msg.get("type", "")
        n += 1
        params = dict(msg)
        params["terminal_id"] = tid
        params["mode"] = mode
        request(f, "t%d" % n, kind, params)
        seq += 1
        if kind == "terminal.input" and mode == "control":
            frame(seq, base64.b64decode(msg.get("bytes", "")).decode(errors="replace"))
        elif kind == "terminal.resize":
            frame(seq, "[size %sx%s]" % (msg.get("cols"), msg.get("rows")))
        elif kind == "terminal.release":
            sys.stdout.write(json.dumps({"type": "terminal.closed", "reason": "released"}) + "\n")
            sys.stdout.flush()
            return 0
    return 0


def cli(argv):
    sock_path = os.environ.get("HERDR_SOCKET_PATH", "")
    if len(argv) >= 4 and argv[:2] == ["terminal", "session"]:
        return terminal_session(sock_path, argv)
    if argv[:3] == ["api", "schema", "--json"]:
        # The request methods the stand-in serves, as herdr's schema names them.
        served = ["pane.get", "pane.read", "pane.send_keys", "pane.send_text", "ping", "session.snapshot",
                  "events.subscribe", "terminal.attach"]
        print(json.dumps({"schemas": {"request": {"oneOf": [{"properties": {"method": {"const": m}}} for m in served]}}}))
        return 0
    if argv[:2] == ["api", "snapshot"]:
        method, params = "session.snapshot", {}
    elif len(argv) >= 3 and argv[:2] == ["pane", "read"]:
        method, params = "pane.read", {"pane_id": argv[2], "source": "visible", "format": "text"}
        rest = argv[3:]
        for flag, name in (("--source", "source"), ("--lines", "lines")):
            if flag in rest and rest.index(flag) + 1 < len(rest):
                value = rest[rest.index(flag) + 1]
                params[name] = int(value) if name == "lines" and value.isdigit() else value
    elif len(argv) >= 4 and argv[:2] == ["pane", "send-keys"]:
        method, params = "pane.send_keys", {"pane_id": argv[2], "keys": argv[3:]}
    else:
        print("usage: herdr api snapshot | pane read ID --source visible|recent [--lines N] | pane send-keys ID KEY...",
              file=sys.stderr)
        return 2
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(sock_path)
    except OSError as e:
        print("herdr: cannot reach the server: %s" % e, file=sys.stderr)
        return 1
    f = s.makefile("rwb")
    f.write(json.dumps({"id": "cli1", "method": method, "params": params}).encode() + b"\n")
    f.flush()
    for raw in f:
        try:
            msg = json.loads(raw)
        except ValueError:
            continue
        if msg.get("id") != "cli1":
            continue
        if "error" in msg:
            print("herdr: " + str(msg["error"].get("message")), file=sys.stderr)
            return 1
        result = msg["result"]
        if method == "session.snapshot":
            print(json.dumps(result.get("snapshot", result)))
        elif method == "pane.read":
            sys.stdout.write(result["read"]["text"])
        return 0
    return 1


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        serve(sys.argv[2:])
    elif len(sys.argv) >= 2 and sys.argv[1] == "cli":
        sys.exit(cli(sys.argv[2:]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
