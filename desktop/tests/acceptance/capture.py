# Records the bytes a terminal sends for the keys pressed into it: raw mode on
# the terminal, "<out>.ready" once listening, then everything up to "!END!"
# into <out>. Runs in our window's shell and in xterm alike. With --mouse it
# asks for mouse reports (SGR form) while it listens, as a full-screen program does.
# With --kitty it asks for every key as an escape code (the kitty keyboard's
# all-keys mode); Escape, reported so, is then the end mark.
import os
import sys
import termios
import tty

out = sys.argv[1]
mouse = "--mouse" in sys.argv[2:]
kitty = "--kitty" in sys.argv[2:]
end = b"\x1b[27u" if kitty else b"!END!"
fd = 0
old = termios.tcgetattr(fd)
tty.setraw(fd, termios.TCSANOW)
try:
    if mouse:
        # The mark shows once the terminal has taken the request in.
        os.write(1, b"\x1b[?1000h\x1b[?1006hmouse-on")
    if kitty:
        os.write(1, b"\x1b[>8ukitty-on")
    open(out + ".ready", "w").close()
    buf = b""
    while not buf.endswith(end):
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
finally:
    if mouse:
        os.write(1, b"\x1b[?1000l\x1b[?1006l")
    if kitty:
        os.write(1, b"\x1b[<u")
    termios.tcsetattr(fd, termios.TCSANOW, old)
with open(out + ".tmp", "wb") as f:
    f.write(buf[: -len(end)] if buf.endswith(end) else buf)
os.rename(out + ".tmp", out)
