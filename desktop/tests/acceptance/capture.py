# Records the bytes a terminal sends for the keys pressed into it: raw mode on
# the terminal, "<out>.ready" once listening, then everything up to "!END!"
# into <out>. Runs in our window's shell and in xterm alike.
import os
import sys
import termios
import tty

out = sys.argv[1]
fd = 0
old = termios.tcgetattr(fd)
tty.setraw(fd, termios.TCSANOW)
try:
    open(out + ".ready", "w").close()
    buf = b""
    while not buf.endswith(b"!END!"):
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
finally:
    termios.tcsetattr(fd, termios.TCSANOW, old)
with open(out + ".tmp", "wb") as f:
    f.write(buf[:-5] if buf.endswith(b"!END!") else buf)
os.rename(out + ".tmp", out)
