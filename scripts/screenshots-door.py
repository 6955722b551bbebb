#!/usr/bin/python3
"""Runs under xvfb-run (see scripts/screenshots-door): xterm with the chat
door, a bot in the channel, then `import` saves the xterm window."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "door", "e2e"))
sys.argv = [sys.argv[0], os.path.abspath(sys.argv[1])]
import door_e2e as e2e  # noqa: E402  (the end-to-end test's rig: ngircd, korvex, the bot)

out = os.environ["KX_SHOT_DIR"]
rig = e2e.Rig()
try:
    bots = [e2e.Bot(rig.port, "Marvin"), e2e.Bot(rig.port, "Trillian")]
    for b in bots:
        b.send("JOIN #test")
        b.send("TOPIC #test :Welcome to the BBS chat - be nice")
    # The first to join is an operator; it gives the second a voice, so the
    # names list and the nick list show both marks.
    assert bots[0].expect(r" 366 Marvin #test "), "Marvin never joined"
    assert bots[1].expect(r" 366 Trillian #test "), "Trillian never joined"
    bots[0].send("MODE #test +v Trillian")
    assert bots[1].expect(r" MODE #test \+v Trillian"), "no voice for Trillian"
    for n, (cols, rows) in enumerate(((80, 24), (132, 37)), start=1):
        drop = rig.door32(n, "Arthur" if n == 1 else "Ford")
        nick = "Arthur" if n == 1 else "Ford"
        title = "KORVEX door %d" % n
        xterm = subprocess.Popen(["xterm", "-T", title, "-geometry", "%dx%d+0+0" % (cols, rows), "-u8",
                                  "-fa", "DejaVu Sans Mono", "-fs", "11", "-bg", "black", "-fg", "gray90",
                                  "-e", os.path.join(e2e.BIN, "korvex-door"), "-D", drop, "--main-dir", rig.main,
                                  "--charset", "utf8"],
                                 env=dict(os.environ, TERM="xterm", LANG="C.UTF-8"))
        e2e.wait_until(lambda: rig.ready(n), 30)
        time.sleep(3)
        bots[0].send("PRIVMSG #test :Hi %s, welcome! Type /help for the commands." % nick)
        time.sleep(0.6)
        bots[1].send("PRIVMSG #test :\x01ACTION waves at %s\x01" % nick)
        time.sleep(0.6)
        bots[1].send("PRIVMSG #test :Anyone for a game of chess later?")
        time.sleep(0.6)
        bots[0].send("PRIVMSG %s :psst - the sysop is on node 1 tonight" % nick)
        time.sleep(0.6)
        subprocess.run(["xdotool", "search", "--name", title, "windowfocus", "--sync"], check=False)
        subprocess.run(["xdotool", "type", "--delay", "40", "hello from the BBS!\r"], check=False)
        time.sleep(1.5)
        subprocess.run(["xdotool", "type", "--delay", "40", "/me grabs a coffee"], check=False)
        time.sleep(1.5)
        wid = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
        wid = [l.split()[3] for l in wid.splitlines() if "Window id:" in l][0]
        path = os.path.join(out, "door-%dx%d.png" % (cols, rows))
        subprocess.run(["import", "-window", wid, path], check=True)
        print("saved", path)
        xterm.terminate()
        xterm.wait(5)
        e2e.wait_until(lambda: rig.no_session(n), 10)
finally:
    rig.close()
