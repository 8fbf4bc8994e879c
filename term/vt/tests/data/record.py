#!/usr/bin/env python3
"""Records what a program writes to a terminal of a given size, for the
differential tests: record.py COLSxROWS OUT.bin [--keys 'after:bytes' ...] -- CMD...
Keys are sent after the given number of seconds (escape sequences as \\x1b)."""
import fcntl, os, pty, select, struct, sys, termios, time

def main():
    size, out = sys.argv[1], sys.argv[2]
    cols, rows = map(int, size.split('x'))
    args = sys.argv[3:]
    keys = []
    while args and args[0] == '--keys':
        t, k = args[1].split(':', 1)
        keys.append((float(t), k.encode().decode('unicode_escape').encode('latin-1')))
        args = args[2:]
    if args and args[0] == '--':
        args = args[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ['TERM'] = 'xterm-256color'
        os.environ['LANG'] = 'C.UTF-8'
        os.environ['LC_ALL'] = 'C.UTF-8'
        os.environ['COLUMNS'] = str(cols)
        os.environ['LINES'] = str(rows)
        os.execvp(args[0], args)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
    data = b''
    start = time.time()
    keys.sort()
    while True:
        now = time.time() - start
        while keys and keys[0][0] <= now:
            os.write(fd, keys.pop(0)[1])
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        elif now > 20:
            break
    os.waitpid(pid, 0)
    open(out, 'wb').write(data)

main()
