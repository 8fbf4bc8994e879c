# A scripted HTTP(S) server for the update transport's tests. Prints its port,
# then serves until stdin closes. Routes:
#   /ok/N  /chunked/N  /echo  /status/S  /loc/<text>  /redir/K  /cl/N
#   /broken-chunk  /stall  /file/<absolute path>
# With --silent it accepts connections and never answers (a handshake that
# never ends). With --tls CERT KEY it speaks TLS. With --log FILE each
# request's first line is appended to FILE as it arrives.
import socket, ssl, sys, threading, time, urllib.parse

LOG = None
LOG_LOCK = threading.Lock()

def respond(conn, path, raw):
    def send(status, headers=(), body=b'', reason='X'):
        head = 'HTTP/1.1 %d %s\r\n' % (status, reason)
        for k, v in headers:
            head += '%s: %s\r\n' % (k, v)
        head += 'Connection: close\r\n\r\n'
        conn.sendall(head.encode('latin-1') + body)
    parts = path.split('?')[0].split('/')
    kind = parts[1] if len(parts) > 1 else ''
    arg = '/'.join(parts[2:])
    if kind == 'ok':
        body = b'a' * int(arg)
        send(200, [('Content-Length', str(len(body)))], body)
    elif kind == 'chunked':
        n = int(arg)
        conn.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n')
        while n > 0:
            k = min(n, 4096)
            conn.sendall(b'%x\r\n%s\r\n' % (k, b'b' * k))
            n -= k
        conn.sendall(b'0\r\n\r\n')
    elif kind == 'file':
        data = open('/' + urllib.parse.unquote(arg), 'rb').read()
        send(200, [('Content-Length', str(len(data)))], data)
    elif kind == 'echo':
        send(200, [('Content-Length', str(len(raw)))], raw)
    elif kind == 'status':
        send(int(arg))
    elif kind == 'loc':
        send(302, [('Location', urllib.parse.unquote(arg))])
    elif kind == 'redir':
        k = int(arg)
        if k == 0:
            send(200, [('Content-Length', '4')], b'done')
        else:
            send([301, 302, 303, 307, 308][k % 5], [('Location', '/redir/%d' % (k - 1))])
    elif kind == 'cl':
        conn.sendall(('HTTP/1.1 200 OK\r\nContent-Length: %s\r\nConnection: close\r\n\r\n' % arg).encode() + b'short')
    elif kind == 'broken-chunk':
        conn.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\nxx\r\n')
    elif kind == 'stall':
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab')
        time.sleep(6)
    else:
        send(404)

def serve(conn, ctx):
    try:
        if ctx:
            conn = ctx.wrap_socket(conn, server_side=True)
        raw = b''
        while b'\r\n\r\n' not in raw:
            chunk = conn.recv(4096)
            if not chunk:
                return
            raw += chunk
        path = raw.split(b' ')[1].decode('latin-1')
        if LOG:
            with LOG_LOCK, open(LOG, 'ab') as f:
                f.write(raw.split(b'\r\n')[0] + b'\n')
        respond(conn, path, raw)
    except Exception:
        pass
    finally:
        try:
            conn.close()
        except Exception:
            pass

def main():
    args = sys.argv[1:]
    ctx = None
    silent = '--silent' in args
    global LOG
    if '--log' in args:
        LOG = args[args.index('--log') + 1]
    if '--tls' in args:
        i = args.index('--tls')
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[i + 1], args[i + 2])
        ctx.set_alpn_protocols(['http/1.1'])
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    s.listen(64)
    print(s.getsockname()[1], flush=True)
    held = []
    def loop():
        while True:
            conn, _ = s.accept()
            if silent:
                held.append(conn)
                continue
            threading.Thread(target=serve, args=(conn, ctx), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    sys.stdin.read()

main()
