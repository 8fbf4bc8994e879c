# Records the bytes a terminal sends for the keys pressed into it: raw mode on
# the terminal, "<out>.ready" once listening, then everything up to "!END!"
# into <out>. Runs in our window's shell and in xterm alike. With --mouse it
# asks for mouse reports (SGR form) while it listens, as a full-screen program does.
import os
import sys
import termios
import tty

out = sys.argv[1]
mouse = "--mouse" in sys.argv[2:]
fd = 0
old = termios.tcgetattr(fd)
tty.setraw(fd, termios.TCSANOW)
try:
    if mouse:
        # The mark shows once the terminal has taken the request in.
        os.write(1, b"\x1b[?1000h\x1b[?1006hmouse-on")
    open(out + ".ready", "w").close()
    buf = b""
    while not buf.endswith(b"!END!"):
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
finally:
    if mouse:
        os.write(1, b"\x1b[?1000l\x1b[?1006l")
    termios.tcsetattr(fd, termios.TCSANOW, old)
with open(out + ".tmp", "wb") as f:
    f.write(buf[:-5] if buf.endswith(b"!END!") else buf)
os.rename(out + ".tmp", out)
