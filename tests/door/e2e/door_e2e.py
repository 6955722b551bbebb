#!/usr/bin/python3
"""The chat door as a caller meets it: a real telnet client (driven by
pexpect) reaches korvex-door through socat + inetutils telnetd on a pty, the
screen is read back with pyte, and the door talks to ngircd through a real
`korvex --headless`. Also: the door on an inherited socket with telnet
negotiation, and carrier loss.

Usage: door_e2e.py BIN_DIR   (build/bin with korvex, korvex-door, korvex-setup)
Every required program or module that is missing fails the run with a clear
message; nothing is skipped."""
import fcntl
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import termios
import tempfile
import time
import unittest

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("build/bin")
del sys.argv[1:]

MISSING = []
try:
    import pexpect
except ImportError:
    MISSING.append("python3-pexpect (Debian package; run with /usr/bin/python3)")
try:
    import pyte
except ImportError:
    MISSING.append("python3-pyte (Debian package; run with /usr/bin/python3)")
for prog, pkg in (("/usr/sbin/telnetd", "inetutils-telnetd"), ("socat", "socat"), ("telnet", "telnet"),
                  ("ngircd", "ngircd")):
    if not (os.path.exists(prog) or shutil.which(prog) or os.path.exists("/usr/sbin/" + prog)):
        MISSING.append(pkg)
for prog in ("korvex", "korvex-door", "korvex-setup"):
    if not os.access(os.path.join(BIN, prog), os.X_OK):
        MISSING.append(os.path.join(BIN, prog) + " (build it first)")
if MISSING:
    print("door_e2e: missing: " + ", ".join(MISSING) + " -- scripts/setup installs the packages", file=sys.stderr)
    sys.exit(1)

WAIT = 25.0  # generous: the machine is shared


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_until(cond, timeout=WAIT, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


class Bot:
    """A plain IRC client in the test's channel."""

    def __init__(self, port, nick="TestBot"):
        self.nick = nick
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setblocking(False)
        self.buf = b""
        self.lines = []
        self.send("NICK " + nick)
        self.send("USER bot 0 * :Test Bot")
        assert self.expect(r" 001 "), "bot not registered"

    def send(self, line):
        self.sock.sendall((line + "\r\n").encode())

    def pump(self):
        try:
            while True:
                d = self.sock.recv(65536)
                if not d:
                    break
                self.buf += d
        except BlockingIOError:
            pass
        while b"\r\n" in self.buf:
            line, self.buf = self.buf.split(b"\r\n", 1)
            text = line.decode("utf-8", "replace")
            if text.startswith("PING"):
                self.send("PONG" + text[4:])
            self.lines.append(text)

    def expect(self, pattern, timeout=WAIT):
        rx = re.compile(pattern)

        def seen():
            self.pump()
            return any(rx.search(l) for l in self.lines)
        return wait_until(seen, timeout)

    def close(self):
        try:
            self.send("QUIT :bye")
        except OSError:
            pass
        self.sock.close()


class Rig:
    """ngircd + korvex --headless + a sample installation, for the whole run."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="kxdoor-")
        self.port = free_port()
        self.procs = []
        bbs = os.path.join(self.tmp, "bbs")
        out = subprocess.run([os.path.join(BIN, "korvex-setup"), bbs, "--nodes", "8", "--name", "Door Test BBS",
                              "--irc-host", "127.0.0.1", "--irc-port", str(self.port), "--channel", "#test"],
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        self.main = bbs
        self.data = os.path.join(bbs, "DATA")
        conf = os.path.join(self.tmp, "ngircd.conf")
        os.mkdir(os.path.join(self.tmp, "ngircd.d"))
        with open(conf, "w") as f:
            f.write(f"""[Global]
Name = irc.door.test
Info = door test
Listen = 127.0.0.1
Ports = {self.port}
MotdPhrase = door test server
PidFile = {self.tmp}/ngircd.pid
[Limits]
MaxConnectionsIP = 0
MaxPenaltyTime = 0
MaxNickLength = 20
[Options]
DNS = no
Ident = no
PAM = no
IncludeDir = {self.tmp}/ngircd.d
""")
        ngircd = shutil.which("ngircd") or "/usr/sbin/ngircd"
        self.spawn([ngircd, "-n", "-f", conf], "ngircd.log")
        assert wait_until(lambda: self.connectable(self.port)), "ngircd did not start"
        env = dict(os.environ, KORVEX_INSTANCE_NAME="KORVEX-door-e2e-%d" % os.getpid(), QT_QPA_PLATFORM="offscreen")
        self.spawn([os.path.join(BIN, "korvex"), "--headless"], "korvex.log", cwd=bbs, env=env)
        assert wait_until(lambda: os.path.exists(os.path.join(self.data, "IRC1.B"))), "korvex did not start"

    @staticmethod
    def connectable(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def spawn(self, argv, log, **kw):
        f = open(os.path.join(self.tmp, log), "wb")
        p = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def no_session(self, node):
        b = os.path.join(self.data, "IRC%d.B" % node)
        c = os.path.join(self.data, "IRC%d.C" % node)
        return os.path.exists(b) and os.path.getsize(b) == 0 and not os.path.exists(c)

    def ready(self, node):
        try:
            with open(os.path.join(self.data, "IRC%d.C" % node), "rb") as f:
                return f.read().startswith(b"Ready")
        except OSError:
            return False

    def door32(self, node, alias, emulation=1, minutes=45):
        path = os.path.join(self.tmp, "node%d" % node)
        os.makedirs(path, exist_ok=True)
        drop = os.path.join(path, "door32.sys")
        with open(drop, "wb") as f:
            f.write(("2\r\n-1\r\n38400\r\nTest BBS 1.0\r\n7\r\n%s Caller\r\n%s\r\n20\r\n%d\r\n%d\r\n%d\r\n"
                     % (alias, alias, minutes, emulation, node)).encode())
        return drop

    def telnet_door(self, node, alias, extra="", emulation=1):
        """socat on a free port runs telnetd, which runs the door on a pty."""
        drop = self.door32(node, alias, emulation)
        wrapper = os.path.join(self.tmp, "door%d.sh" % node)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s -D %s --main-dir %s --charset utf8 %s 2>>%s/door%d.err\n"
                    % (os.path.join(BIN, "korvex-door"), drop, self.main, extra, self.tmp, node))
        os.chmod(wrapper, 0o755)
        port = free_port()
        self.spawn(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                    "EXEC:/usr/sbin/telnetd -h -E %s,nofork" % wrapper], "socat%d.log" % node)
        assert wait_until(lambda: self.connectable_socat(port)), "socat did not listen"
        return port

    @staticmethod
    def connectable_socat(port):
        # Probing would use up socat's single connection: look at the listening sockets instead.
        with open("/proc/net/tcp") as f:
            return (":%04X" % port) in f.read()

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


class AnsweringScreen(pyte.Screen):
    """A pyte screen that answers the door's requests (a cursor position
    report) as a terminal does, through the telnet client."""

    def __init__(self, cols, rows, child):
        super().__init__(cols, rows)
        self.child = child

    def write_process_input(self, data):
        self.child.send(data.encode())


class Caller:
    """The telnet client at a size; the screen read back with pyte."""

    def __init__(self, port, cols, rows):
        self.raw = b""
        env = dict(os.environ, TERM="xterm")
        self.child = pexpect.spawn("telnet", ["127.0.0.1", str(port)], dimensions=(rows, cols), env=env)
        self.screen = AnsweringScreen(cols, rows, self.child)
        self.stream = pyte.ByteStream(self.screen)

    def pump(self):
        try:
            while True:
                d = self.child.read_nonblocking(65536, timeout=0.05)
                self.raw += d
                self.stream.feed(d)
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def text(self):
        return "\n".join(self.screen.display)

    def wait_screen(self, pattern, timeout=WAIT):
        rx = re.compile(pattern)

        def seen():
            self.pump()
            return rx.search(self.text())
        ok = wait_until(seen, timeout, step=0.02)
        if not ok:
            raise AssertionError("screen never showed %r; screen now:\n%s" % (pattern, self.text()))
        return ok

    def type(self, text):
        self.child.send(text)

    def line(self, text):
        self.child.send(text + "\r")

    def close(self):
        self.child.close(force=True)


RIG = None


def setUpModule():
    global RIG
    RIG = Rig()


def tearDownModule():
    if RIG:
        RIG.close()


class TelnetCaller(unittest.TestCase):
    def check_layout(self, c, cols, rows, nick):
        d = c.screen.display
        self.assertIn("KORVEX", d[0])
        self.assertIn(nick, d[0])
        self.assertTrue(d[rows - 1].startswith("["), "input line: %r" % d[rows - 1])
        self.assertEqual(c.screen.buffer[rows - 1][cols - 1].data, " ", "bottom-right cell written")

    def chat_at(self, cols, rows, node, nick):
        port = RIG.telnet_door(node, nick)
        bot = Bot(RIG.port, "Bot%d" % node)
        bot.send("JOIN #test")
        c = Caller(port, cols, rows)
        try:
            c.wait_screen(r"has entered #test")  # the door joined the configured channel
            self.check_layout(c, cols, rows, nick)
            # talk both ways
            self.assertTrue(bot.expect(r":%s!\S+ JOIN :?#test" % nick))
            bot.send("PRIVMSG #test :hello %s from the bot" % nick)
            c.wait_screen(r"Bot%d\s*: hello %s from the bot" % (node, nick))
            c.line("greetings from the BBS")
            self.assertTrue(bot.expect(r"PRIVMSG #test :greetings from the BBS"), "the bot never heard the door")
            c.wait_screen(r"%s\s*: greetings from the BBS" % nick)
            # a private window
            bot.send("PRIVMSG %s :psst, private" % nick)
            c.wait_screen(r"Private message from Bot%d in window 3" % node)
            c.line("/win 3")
            c.wait_screen(r"\*Bot%d\* psst, private" % node)
            c.line("/r got it")
            self.assertTrue(bot.expect(r"PRIVMSG Bot%d :got it" % node))
            self.assertIn("[Bot%d]" % node, c.screen.display[rows - 1])  # the reply window is the query
            if cols >= 100:
                c.line("/win 2")
                c.wait_screen(r"│[@ ]Bot%d" % node)  # the nick list (the first to join is an operator)
            self.check_layout(c, cols, rows, nick)
            c.line("/quit see you")
            self.assertTrue(bot.expect(r":%s!\S+ QUIT :.*see you" % nick))
            self.assertTrue(wait_until(lambda: RIG.no_session(node)), "node %d kept a session" % node)
        finally:
            c.close()
            bot.close()

    def test_80x24(self):
        self.chat_at(80, 24, 1, "Alice")

    def test_132x37(self):
        self.chat_at(132, 37, 2, "Bobby")

    def test_carrier_loss_leaves_no_session(self):
        node = 3
        port = RIG.telnet_door(node, "Carol")
        c = Caller(port, 80, 24)
        c.wait_screen(r"has entered #test")
        self.assertTrue(RIG.ready(node))
        c.close()  # the caller drops the line
        start = time.monotonic()
        self.assertTrue(wait_until(lambda: RIG.no_session(node), 10), "node kept its session")
        took = time.monotonic() - start
        self.assertLess(took, 2.0 * (3 if os.environ.get("KX_SLOW") else 1), "no-session state after %.2f s" % took)


    def test_limits_hang_up(self):
        """The idle limit and the time limit end the session as a hang-up does."""
        for node, extra, says in ((5, "--idle 8", "Idle too long"), (6, "--time-left 8", "time on the BBS is up")):
            port = RIG.telnet_door(node, "Limit%d" % node, extra)
            c = Caller(port, 80, 24)
            try:
                # The caller is read all along: the door's last screen waits
                # for the terminal's answer. (Its short-lived notes are not
                # waited for: one read may take in a note and what replaced it.)
                self.assertTrue(wait_until(lambda: (c.pump(), RIG.ready(node))[1]), c.raw[-300:])
                self.assertTrue(wait_until(lambda: (c.pump(), RIG.no_session(node))[1], 20),
                                "node %d kept its session" % node)
                # What the door said last travels through the pty, telnetd and
                # the telnet client: it may reach the caller after the hang-up.
                # The door stays until the terminal has answered a request
                # sent after it, so it arrives whole (telnetd would drop what
                # it had not yet sent once the door has exited).
                shown = wait_until(lambda: (c.pump(), says in c.raw.decode("utf-8", "replace"))[1], 10)
                raw = c.raw.decode("utf-8", "replace")
                self.assertTrue(shown, raw[-300:])
                self.assertTrue(wait_until(lambda: (c.pump(), "Back to the BBS." in c.raw.decode(
                    "utf-8", "replace"))[1], 10), c.raw.decode("utf-8", "replace")[-300:])
            finally:
                c.close()

    def test_ascii_caller_gets_line_mode(self):
        """Emulation 0 in the drop file: ASCII, no cursor addressing, a '> ' prompt."""
        node = 7
        port = RIG.telnet_door(node, "Plain", "--charset ascii", emulation=0)  # the flag after the wrapper's utf8
        bot = Bot(RIG.port, "Bot7")
        bot.send("JOIN #test")
        c = Caller(port, 80, 24)
        try:
            self.assertTrue(wait_until(lambda: (c.pump(), b"has entered #test" in c.raw)[1]), c.raw[-300:])
            bot.send("PRIVMSG #test :caf\u00e9 for Plain")
            self.assertTrue(wait_until(lambda: (c.pump(), b"caf? for Plain" in c.raw)[1]), c.raw[-300:])
            c.line("plain and simple")
            self.assertTrue(bot.expect(r"PRIVMSG #test :plain and simple"))
            text = c.raw.split(b"\r\n", 1)[1]  # after telnet's own greeting
            self.assertNotIn(b"\x1b[", text)
            self.assertIn(b"> ", text)
            c.line("/quit")
            self.assertTrue(wait_until(lambda: RIG.no_session(node)))
        finally:
            c.close()
            bot.close()


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class SocketMode(unittest.TestCase):
    def test_telnet_on_an_inherited_socket(self):
        node = 4
        drop = RIG.door32(node, "Dave")
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(1)
        client = socket.create_connection(lsock.getsockname())
        server, _ = lsock.accept()
        lsock.close()
        door = subprocess.Popen([os.path.join(BIN, "korvex-door"), "-D", drop, "--main-dir", RIG.main,
                                 "--io", "fd:%d" % server.fileno(), "--telnet", "on", "--charset", "utf8"],
                                pass_fds=[server.fileno()], stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(RIG.tmp, "door4.err"), "wb"))
        server.close()
        client.settimeout(0.2)
        got = bytearray()

        def read_until(pred, timeout=WAIT):
            end = time.monotonic() + timeout
            while time.monotonic() < end and not pred():
                try:
                    d = client.recv(65536)
                    if not d:
                        break
                    got.extend(d)
                except socket.timeout:
                    pass
            return pred()
        try:
            offer = [bytes([IAC, WILL, 1]), bytes([IAC, WILL, 3]), bytes([IAC, DO, 31]), bytes([IAC, DO, 24]),
                     bytes([IAC, WILL, 0]), bytes([IAC, DO, 0])]
            self.assertTrue(read_until(lambda: all(o in got for o in offer)), "negotiation: %r" % bytes(got[:60]))
            # NAWS 255 x 30, split across two writes, the 255 doubled.
            client.sendall(bytes([IAC, WILL, 31, IAC, SB, 31, 0, IAC]))
            time.sleep(0.3)
            client.sendall(bytes([IAC, 0, 30, IAC, SE]))
            # TTYPE answer
            client.sendall(bytes([IAC, WILL, 24]))
            self.assertTrue(read_until(lambda: bytes([IAC, SB, 24, 1, IAC, SE]) in got), "no TTYPE SEND")
            client.sendall(bytes([IAC, SB, 24, 0]) + b"XTERM" + bytes([IAC, SE]))
            # The screen is drawn 255 columns wide, 30 rows: the input line on row 30.
            self.assertTrue(read_until(lambda: b"\x1b[30;1H" in got and b"#test" in got), "no 255x30 screen")
            self.assertTrue(wait_until(lambda: RIG.ready(node)))
            bot = Bot(RIG.port, "SockBot")
            bot.send("JOIN #test")
            self.assertTrue(read_until(lambda: b"SockBot" in got))
            # CR NUL ends a line; a 255 byte in text is doubled on the wire.
            client.sendall(b"over the socket\r\x00")
            self.assertTrue(bot.expect(r"PRIVMSG #test :over the socket"))
            client.sendall(b"/quit\r\n")
            self.assertTrue(wait_until(lambda: door.poll() is not None, 5), "door did not end")
            self.assertEqual(door.returncode, 0)
            self.assertTrue(wait_until(lambda: RIG.no_session(node)))
            bot.close()
        finally:
            if door.poll() is None:
                door.kill()
            client.close()


class HandBack(unittest.TestCase):
    def test_the_line_goes_back_to_the_bbs_as_it_came(self):
        """The BBS's pty, shared with the door, has its settings and its
        blocking mode back when the door has left (here by the idle limit)."""
        node = 8
        drop = RIG.door32(node, "Erin")
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        door = subprocess.Popen([os.path.join(BIN, "korvex-door"), "-D", drop, "--main-dir", RIG.main,
                                 "--charset", "utf8", "--idle", "3"], stdin=slave, stdout=slave,
                                stderr=open(os.path.join(RIG.tmp, "door8.err"), "wb"))
        got = b""
        try:
            end = time.monotonic() + WAIT
            while door.poll() is None and time.monotonic() < end:
                if select.select([master], [], [], 0.1)[0]:
                    d = os.read(master, 65536)
                    got += d
                    if b"\x1b[6n" in d:
                        os.write(master, b"\x1b[24;1R")  # as a terminal answers
            self.assertEqual(door.wait(5), 0)
            self.assertIn(b"Idle too long", got)
            self.assertIn(b"Back to the BBS.", got)
            self.assertFalse(fcntl.fcntl(slave, fcntl.F_GETFL) & os.O_NONBLOCK, "the pty was left non-blocking")
            self.assertEqual(termios.tcgetattr(slave), before)
            self.assertTrue(wait_until(lambda: RIG.no_session(node)), "node %d kept a session" % node)
        finally:
            if door.poll() is None:
                door.kill()
            os.close(master)
            os.close(slave)


class BadInput(unittest.TestCase):
    def test_malformed_drop_file_is_one_line_and_exit_1(self):
        bad = os.path.join(RIG.tmp, "door32.sys")
        with open(bad, "w") as f:
            f.write("2\r\n-1\r\nnot enough lines\r\n")
        r = subprocess.run([os.path.join(BIN, "korvex-door"), "-D", bad, "--main-dir", RIG.main],
                           capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        self.assertIn("DOOR32.SYS", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
