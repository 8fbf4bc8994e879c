#!/usr/bin/env python3
"""A small WebDAV server for the faults real servers show now and then.

Prints its port, then serves 127.0.0.1 until killed. The first path segment picks
the behaviour:
  /plain/...   a store that ignores If-Match and If-None-Match
  /close/...   the same, closing the connection after every reply
  /status/CODE[/RETRY]/...  every request answers CODE (with Retry-After RETRY)
  /redirect/...  301 to /elsewhere/ (counted: a client must not follow it)
  /offsite/...   302 to https://elsewhere.example:8443/dav/
  /trickle/N   GET: N bytes in three pieces a moment apart
  /hang/...    like /plain/, but a GET never answers
  /quiet/      GET: the head and one byte of ten, then nothing
  /slow/...    like /plain/, but a GET answers 14 bytes, one every 25 s
               (a large object over a slow link)
  /switch/...  like /plain/, unless a file beside the request log, named
               like it with ".status" added, holds a status: then every
               request answers that status (302 sends to another server)
  /escape/...  like /plain/, and a folder's listing also names entries whose
               decoded names climb out of it or hold a query
Requests seen are appended to the file named by the second argument.
"""
import hashlib
import http.server
import sys
import threading
import time
import urllib.parse

store = {}
collections = set()
lock = threading.Lock()
log_path = sys.argv[1] if len(sys.argv) > 1 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        if log_path:
            with open(log_path, "a") as f:
                cond = [k.lower() for k in self.headers.keys() if k.lower().startswith("if-")]
                f.write(" ".join([self.command, self.path] + cond) + "\n")

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def reply(self, code, data=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        if self.path.startswith("/close/"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if data:
            self.wfile.write(data)

    def handle_any(self):
        self.record()
        data = self.body()
        parts = self.path.split("/")
        mode = parts[1] if len(parts) > 1 else ""
        if mode == "status":
            code = int(parts[2])
            extra = [("Retry-After", urllib.parse.unquote(parts[3]))] if len(parts) > 4 and parts[3] else []
            return self.reply(code, b"no", extra)
        if mode == "redirect":
            return self.reply(301, b"", [("Location", "/elsewhere/")])
        if mode == "offsite":
            return self.reply(302, b"", [("Location", "https://user:pw@elsewhere.example:8443/dav/")])
        if mode == "trickle" and self.command == "GET":
            n = int(parts[2])
            payload = b"t" * n
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            third = max(1, n // 3)
            for i in range(0, n, third):
                self.wfile.write(payload[i:i + third])
                self.wfile.flush()
                time.sleep(0.2)
            return
        if mode == "hang" and self.command == "GET":
            time.sleep(3600)
        if mode in ("quiet", "slow") and self.command == "GET":
            n = 10 if mode == "quiet" else 14
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for i in range(n if mode == "slow" else 1):
                if i:
                    time.sleep(25)
                self.wfile.write(b"s")
                self.wfile.flush()
            if mode == "quiet":
                time.sleep(3600)
            return
        if mode == "switch" and log_path:
            try:
                with open(log_path + ".status") as f:
                    code = int(f.read().strip())
            except (OSError, ValueError):
                code = None
            if code == 302:
                return self.reply(302, b"", [("Location", "https://elsewhere.example:8443/dav/")])
            if code:
                return self.reply(code, b"no")
        if mode not in ("plain", "close", "hang", "escape", "switch", "quiet", "slow"):
            return self.reply(404)
        return self.dav(data)

    def dav(self, data):
        path = self.path
        with lock:
            if self.command == "MKCOL":
                if path in collections:
                    return self.reply(405)
                parent = path.rstrip("/").rsplit("/", 1)[0] + "/"
                if parent.count("/") > 2 and parent not in collections:
                    return self.reply(409)
                collections.add(path)
                return self.reply(201)
            if self.command == "PUT":
                parent = path.rsplit("/", 1)[0] + "/"
                if parent not in collections:
                    return self.reply(409)
                store[path] = data
                return self.reply(201)
            if self.command == "GET":
                if path not in store:
                    return self.reply(404)
                return self.reply(200, store[path], [("ETag", etag(store[path]))])
            if self.command == "DELETE":
                return self.reply(204 if store.pop(path, None) is not None else 404)
            if self.command == "PROPFIND":
                if path in store:
                    items = [(path, store[path])]
                elif path in collections:
                    items = [(path, None)]
                    if self.headers.get("Depth") == "1":
                        for p in sorted(collections):
                            if p != path and p.startswith(path) and "/" not in p[len(path):].rstrip("/"):
                                items.append((p, None))
                        for p, v in sorted(store.items()):
                            if p.startswith(path) and "/" not in p[len(path):]:
                                items.append((p, v))
                else:
                    return self.reply(404)
                made_up = []
                if path.startswith("/escape/") and path in collections and self.headers.get("Depth") == "1":
                    made_up = [(path + "..%2F..%2F", True), (path + "%2E%2E", True),
                               (path + "x%2F..%2F..%2Fsecret", False), (path + "a%3Fb", False)]
                return self.reply(207, multistatus(items, made_up), [("Content-Type", "application/xml")])
        return self.reply(405)

    do_GET = do_PUT = do_DELETE = do_MKCOL = do_PROPFIND = handle_any


def etag(data):
    return '"' + hashlib.sha256(data).hexdigest()[:16] + '"'


def multistatus(items, made_up=()):
    out = ['<?xml version="1.0"?><multistatus xmlns="DAV:">']
    for href, collection in made_up:
        props = "<resourcetype><collection/></resourcetype>" if collection else \
            "<resourcetype/><getcontentlength>1</getcontentlength><getetag>\"x\"</getetag>"
        out.append(f"<response><href>http://127.0.0.1{href}</href><propstat><prop>{props}</prop>"
                   "<status>HTTP/1.1 200 OK</status></propstat></response>")
    for p, v in items:
        href = "http://127.0.0.1" + urllib.parse.quote(p)
        if v is None:
            props = "<resourcetype><collection/></resourcetype>"
        else:
            props = f"<resourcetype/><getcontentlength>{len(v)}</getcontentlength><getetag>{etag(v)}</getetag>"
        out.append(f"<response><href>{href}</href><propstat><prop>{props}</prop>"
                   "<status>HTTP/1.1 200 OK</status></propstat></response>")
    out.append("</multistatus>")
    return "".join(out).encode()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
