#!/usr/bin/env python3
"""An evening of play against bowpad-host as the phone controller, with a scripted page (a
WebSocket client that plays recorded sessions) and bowpad-game over the real FifoInt.dll:

  games      one host plays two games in a row from one page, which is told "over" after each
             and follows the next game without a new scan; Ctrl-C then ends the host
  drops      a page that drops out in Lift and again in Target comes back and finishes the round
  truth      a page that joins a host without a game is told so and shown no scene; one that
             joins while a game runs is shown its scene, also after the host's restart
  port       port 8443 held by another program: the host takes a free one, says which, and
             starts there again; --phone-port 8443 is an error that names the cause and option
  screen     the host's terminal of 80x24 (a pseudo-terminal) is the player's console: a QR
             code that zbarimg reads back to the address, the phone's and the game's state
             beside it, redrawn as they change, the module's lines in the log alone; a pipe
             gets plain lines
  help       both programs' --help, for a player: named groups in order, an example, units
             said alike, 80 columns

    host_evening_test.py GROUP --bin DIR --sessions DIR [--runner PROGRAM] [--windows]
"""
import argparse
import base64
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

GRAVITY = 9.80665  # m/s² in one g: the page sends what the browser measures
PATIENCE = 60  # seconds for anything to happen, on a loaded machine or under Wine

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Program:
    """A process whose output lines are gathered as they come."""

    def __init__(self, name, command, env, typed=False):
        self.name = name
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.PIPE if typed else subprocess.DEVNULL,
                                        env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.changed.notify_all()

    def wait_for(self, pattern, start=0, seconds=PATIENCE):
        """The first line from index start that matches, or None."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for line in self.lines[start:]:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reading()):
                    return None
                self.changed.wait(min(left, 0.2))

    def _reading(self):
        return not self.process.stdout.closed and self.process.poll() is None

    def type(self, text):
        """Types text at the program's console (its standard input)."""
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def tail(self, count=15):
        with self.changed:
            return "\n".join(self.lines[-count:])

    def exited(self, seconds=PATIENCE):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            windows = windows_process(self.process.pid)  # under Wine: the program itself
            if windows:
                os.kill(windows, signal.SIGKILL)
            self.process.kill()
            self.process.wait()


class Page:
    """The page's socket, as the page uses it: plain HTTP on loopback, its own origin."""

    def __init__(self, address):
        found = re.match(r"http://([^/:]+):(\d+)/\?code=(\w+)", address)
        host, port, code = found.group(1), int(found.group(2)), found.group(3)
        self.messages = queue.Queue()
        self.sock = socket.create_connection((host, port), timeout=PATIENCE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws?code={code} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                           f"Origin: http://{host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the host closed the socket during its handshake")
            head += chunk
        self.status = int(head.split(b" ", 2)[1])
        self.closed = False
        self.sending = threading.Lock()
        if self.status == 101:
            self.sock.settimeout(None)
            threading.Thread(target=self._read, daemon=True).start()
            threading.Thread(target=self._keep_alive, daemon=True).start()

    def _keep_alive(self):
        """Twice a second, as the page does, so that a quiet page is not taken for a lost one."""
        while not self.closed:
            try:
                self.send({"alive": 1})
            except OSError:
                return
            time.sleep(0.5)

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError
            data += chunk
        return data

    def _read(self):
        try:
            while True:
                first, second = self._exactly(2)
                length = second & 0x7F
                if length == 126:
                    length = struct.unpack(">H", self._exactly(2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", self._exactly(8))[0]
                payload = self._exactly(length)
                if first & 0x0F == 8:
                    break
                if first & 0x0F == 1:
                    self.messages.put(json.loads(payload.decode()))
        except (ConnectionError, OSError):
            pass
        self.messages.put(None)  # the socket closed

    def send(self, message, opcode=1):
        payload = json.dumps(message).encode() if opcode == 1 else message
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        with self.sending:
            self.sock.sendall(head + mask + masked)

    def close(self):
        """The page closed: a close frame, then the socket goes."""
        if not self.closed:
            self.closed = True
            try:
                self.send(struct.pack(">H", 1001), opcode=8)
            except OSError:
                pass
            self.sock.close()

    def wait_for(self, wanted, seconds=PATIENCE):
        """Reads messages until one that holds every item of wanted; the ones read on the way,
        with it last, or None when the time is up or the socket closed first."""
        seen = []
        deadline = time.monotonic() + seconds
        while True:
            try:
                message = self.messages.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if message is None:
                self.messages.put(None)
                return None
            seen.append(message)
            if all(message.get(k) == v for k, v in wanted.items()):
                return seen
            if time.monotonic() > deadline:
                return None

    def play(self, session, start=0.0, until=None, stop=None):
        """Plays a recorded session's motion and touches in real time, from the time stamp start
        to until (or its end), or until stop() is true."""
        began = time.monotonic()
        for entry in session:
            if entry["t"] < start or (until is not None and entry["t"] >= until):
                continue
            delay = entry["t"] - start - (time.monotonic() - began)
            if delay > 0:
                time.sleep(delay)
            if stop is not None and stop():
                return
            if "accel" in entry:
                self.send({"motion": [round(v * GRAVITY, 5) for v in entry["accel"]]})
            elif "touch" in entry:
                self.send({"touch": entry["touch"]})


def read_session(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


class Evening:
    def __init__(self, args, folder, name):
        self.args = args
        self.exe = ".exe" if args.windows else ""
        self.runner = [args.runner] if args.runner else []
        self.channel = f"bowpad-evening-{os.getpid()}-{name}"
        # The kept code and port in a folder of the test's own; no X display for the menu's taps.
        self.env = dict(os.environ, DISPLAY="", XDG_CONFIG_HOME=os.path.join(folder, name))
        self.programs = []

    def host(self, *extra, port=["--phone-port", "0"], typed=False):
        host = Program("host", self.runner + [
            os.path.join(self.args.bin, "bowpad-host" + self.exe)] + port + [
            "--phone-bind", "127.0.0.1", "--set", f"FifoSvrName={self.channel}"] + list(extra),
            self.env, typed)
        self.programs.append(host)
        line = host.wait_for(r"https?://\S+/\?code=\w+")
        if not check(line is not None, "the host shows its address"):
            raise SystemExit(host.tail())
        return host, re.search(r"https?://\S+/\?code=\w+", line).group(0)

    def game(self, *options):
        game = Program("game", self.runner + [
            os.path.join(self.args.bin, "bowpad-game" + self.exe), "--channel", self.channel,
            "--connect-timeout", str(PATIENCE * 1000)] + list(options), self.env)
        self.programs.append(game)
        return game

    def end(self):
        for program in self.programs:
            program.stop()


def windows_process(runner_pid):
    """Under Wine the Windows program's Unix process is a child of wine-run named *.exe."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == runner_pid and name.endswith(".exe"):
            return int(entry)
    return None


def interrupt(program):
    """Ctrl-C; under Wine a SIGINT to the Windows process, which Wine makes its Ctrl-C."""
    windows = windows_process(program.process.pid)
    os.kill(windows if windows else program.process.pid, signal.SIGINT)


def two_games(args, folder):
    """Two games from one host and one page, each closing its round; Ctrl-C ends the host."""
    session = read_session(os.path.join(args.sessions, "archery-round.jsonl"))
    evening = Evening(args, folder, "games")
    try:
        host, address = evening.host()
        page = Page(address)
        check(page.status == 101, f"the page's socket opens ({page.status})")
        told = page.wait_for({"game": "gone"})
        check(told is not None and not any("scene" in m for m in told),
              f"before any game the page is told there is none, and no scene: {told}")
        for number in (1, 2):
            game = evening.game("--rounds", "1")
            told = page.wait_for({"scene": "Ready"})
            check(told is not None and {"game": "here"} in told,
                  f"game {number}: the page is told it is here, then its scene: {told}")
            over = threading.Event()
            player = threading.Thread(target=page.play, args=(session,),
                                      kwargs={"stop": over.is_set})
            player.start()
            told = page.wait_for({"game": "over"})
            over.set()
            player.join()
            check(told is not None and {"end": "game"} not in told,
                  f"game {number}: the page is told the game is over, not that it ends: "
                  f"{told and told[-3:]}")
            check(game.exited() == 0 and game.wait_for(r"^send CloseGame") is not None,
                  f"game {number}: the game closes its round and ends: {game.tail(4)}")
            check(host.wait_for(r"the game closed its round") is not None,
                  f"game {number}: the host says the round closed and goes on")
        check(host.process.poll() is None, "the host outlives both games")
        interrupt(host)
        told = page.wait_for({"end": "host"})
        check(told is not None, f"Ctrl-C: the page is told the host stops: {told}")
        check(host.exited() == 130, f"Ctrl-C ends the host: {host.tail(3)}")
        page.close()
    finally:
        evening.end()


def drop_outs(args, folder):
    """A page that drops out in Lift and in Target comes back and plays the round to its end."""
    session = read_session(os.path.join(args.sessions, "archery-round.jsonl"))
    notes = {e["note"]: e["t"] for e in session if "note" in e}
    lifted_at, aiming_at = notes["finger down: fetch the arrow"], notes["release: shoot"]
    evening = Evening(args, folder, "drops")
    try:
        host, address = evening.host("--one-game")
        game = evening.game("--rounds", "2")
        page = Page(address)
        check(page.wait_for({"scene": "Ready"}) is not None, "the page is shown the game's scene")
        # Raised, then gone before the arrow: the game is in Lift.
        page.play(session, until=lifted_at)
        check(game.wait_for(r"^recv Scene:Lift|^send Scene:Lift") is not None,
              f"the bow is lifted: {game.tail(4)}")
        mark = len(game.lines)
        page.close()
        check(game.wait_for(r"^recv DevStat:0: .*bow laid down.*\(Lift -> Ready\)", mark)
              is not None, f"a drop in Lift lays the bow down: {game.tail(3)}")
        # Back, and gone again while aiming: the game is in Target.
        page = Page(address)
        page.play(session, until=aiming_at - 1.0)
        check(game.wait_for(r"\(Lift -> Target\)", mark) is not None,
              f"after the drop the player lifts again and fetches an arrow: {game.tail(4)}")
        mark = len(game.lines)
        page.close()
        check(game.wait_for(r"^recv DevStat:0: .*bow laid down.*\(Target -> Ready\)", mark)
              is not None, f"a drop in Target lays the bow down: {game.tail(3)}")
        # Back for good: two shots end the round.
        page = Page(address)
        page.play(session, stop=lambda: game.process.poll() is not None)
        check(game.exited() == 0 and game.wait_for(r"2 hits in 2 shots|\d hits in 2 shots")
              is not None, f"the round is played to its end: {game.tail(3)}")
        check(host.exited() == 0, f"--one-game: the game's close ends the host: {host.tail(3)}")
        page.close()
    finally:
        evening.end()


def truth(args, folder):
    """What a page that joins is told: the game's presence, and only a present game's scene."""
    evening = Evening(args, folder, "truth")
    script = os.path.join(folder, "shake.script")
    with open(script, "w", encoding="utf-8") as out:
        out.write("expect RequestScene\nsend Scene:Shake\n")  # after its answer to the module
    try:
        host, address = evening.host()
        game = evening.game("--rounds", "0", "--script", script)
        check(host.wait_for(r"host +\| the game connected") is not None, "the game connects")
        page = Page(address)
        told = page.wait_for({"scene": "Shake"})
        check(told is not None and told[0] == {"game": "here"},
              f"a page that joins a running game is told it is here and its scene: {told}")
        page.close()
        game.stop()
        check(host.wait_for(r"host +\| the game left") is not None, "the game leaves")
        page = Page(address)
        told = page.wait_for({"game": "gone"})
        extra = page.wait_for({"scene": "Shake"}, seconds=1)
        check(told is not None and extra is None,
              f"a page that joins after the game left is told so, without its scene: {told}")
        page.close()
        interrupt(host)
        check(host.exited() == 130, "Ctrl-C ends the host")

        # Restarted with the kept code: no game yet, then one that is.
        host, again = evening.host()
        check(again.split("code=")[1] == address.split("code=")[1],
              "the restarted host keeps the page's code")
        page = Page(again)
        told = page.wait_for({"game": "gone"})
        check(told is not None and not any("scene" in m for m in told),
              f"the restarted host without a game tells the page so: {told}")
        game = evening.game("--rounds", "0", "--script", script)
        told = page.wait_for({"scene": "Shake"})
        check(told is not None and {"game": "here"} in told,
              f"then follows the game that comes: {told}")
        mark = len(host.lines)
        page.close()
        host.wait_for(r"phone gone", mark)  # one phone at a time: the place is free again
        page = Page(again)
        told = page.wait_for({"scene": "Shake"})
        check(told is not None and told[0] == {"game": "here"},
              f"a page that rejoins the restarted host is shown the running game's scene: {told}")
        page.close()
    finally:
        evening.end()


def forget(args, folder):
    """The phones that paired are forgotten at the console, while the host runs: the connected
    page is let go, its code no longer lets it in, and the new code does. (Linux: Wine cannot look
    into a Linux pipe without reading it, so there only a console is typed into.)"""
    evening = Evening(args, folder, "forget")
    try:
        host, address = evening.host(typed=True)
        page = Page(address)
        check(page.status == 101, f"the page pairs: {page.status}")
        # Once the page holds the phone's place: a page still on its way in is no phone yet.
        check(host.wait_for(r"phone connected") is not None, "the host says the phone connected")
        mark = len(host.lines)
        host.type("  Forget \n")
        check(host.wait_for(r"forgot the phones that paired", mark) is not None,
              "the host says it forgot the phones")
        check(page.wait_for({"never": "sent"}, seconds=PATIENCE) is None and
              page.messages.get(timeout=1) is None, "the connected page is let go")
        line = host.wait_for(r"https?://\S+/\?code=\w+", mark)
        new = re.search(r"https?://\S+/\?code=\w+", line).group(0) if line else ""
        check(new and new.split("code=")[1] != address.split("code=")[1],
              f"a new code is shown: {new}")
        old = Page(address)
        check(old.status == 403, f"the old code is refused: {old.status}")
        old.close()
        again = Page(new) if new else None
        check(again is not None and again.status == 101, "the new code pairs")
        if again:
            again.close()
        mark = len(host.lines)
        host.type("\n")  # any other line shows the address again
        check(host.wait_for(r"the address again|a phone is connected", mark) is not None,
              "Enter alone still shows the address")
        interrupt(host)
        check(host.exited() == 130, "Ctrl-C ends the host")
    finally:
        evening.end()


def busy_port(args, folder):
    """Port 8443 held: a free port instead, said and kept; the port given is an error."""
    holder = socket.socket()
    try:
        holder.bind(("0.0.0.0", 8443))
        holder.listen()
    except OSError:
        pass  # another program holds it already, which serves as well
    evening = Evening(args, folder, "port")
    if args.windows:  # Wine's one %APPDATA%\bowpad: a port kept by an earlier run goes first
        import glob
        for kept in glob.glob(os.path.join(os.path.dirname(args.runner), "wineprefix", "drive_c",
                                           "users", "*", "AppData", "Roaming", "bowpad",
                                           "phone-port")):
            os.remove(kept)
    try:
        host, address = evening.host(port=[])
        port = int(re.search(r":(\d+)/", address).group(1))
        said = host.wait_for(r"another program is using port 8443: the page is on port (\d+) "
                             r"instead, kept for the next start", seconds=5)
        check(port != 8443 and said is not None and f"port {port} " in said,
              f"the host takes another port and says which: {address} {said}")
        page = Page(address)
        check(page.status == 101, "the page is served there")
        page.close()
        interrupt(host)
        host.exited()
        host, again = evening.host(port=[])
        check(again == address, f"the next start is on the kept port: {again}")
        check(not any("another program" in line for line in host.lines),
              "and says nothing of it, the port being the page's own now")
        interrupt(host)
        host.exited()
        taken = Program("host", evening.runner + [
            os.path.join(args.bin, "bowpad-host" + evening.exe), "--phone-port", "8443",
            "--phone-bind", "127.0.0.1"], evening.env)
        code = taken.exited()
        text = "\n".join(taken.lines)
        check(code == 1 and "another program is using port 8443 (--phone-port 8443)" in text,
              f"--phone-port 8443 fails with the cause and the option: {code} {text[-300:]}")
    finally:
        evening.end()
        holder.close()


class Terminal:
    """A pseudo-terminal of 80x24 that a program writes its screen to."""

    def __init__(self, command, env):
        import pty
        import fcntl
        import termios
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(command[0], command, dict(env, TERM="xterm"))
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.output = b""
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            with self.changed:
                if not data:
                    self.closed = True
                    self.changed.notify_all()
                    return
                self.output += data
                self.changed.notify_all()

    def screen(self):
        """The rows of the last whole screen drawn, as the terminal shows them."""
        with self.changed:
            text = self.output.decode("utf-8", "replace")
        frames = text.split("\x1b[H\x1b[2J")
        return frames[-1].split("\r\n") if len(frames) > 1 else []

    def wait_for(self, *parts, seconds=PATIENCE):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = "\n".join(self.screen())
            if all(part in shown for part in parts):
                return self.screen()
            time.sleep(0.1)
        return None

    def interrupt(self):
        os.kill(self.pid, signal.SIGINT)
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


COLOURS = re.compile(r"\x1b\[[0-9;]*m")


def decode_qr(rows, folder):
    """zbarimg's reading of the code drawn in rows: half blocks, two modules per row."""
    coloured = any("\x1b[" in row for row in rows)
    plain = [COLOURS.sub("", row) for row in rows]
    code_rows = [row for row in plain if re.match(r"^[ \u2580\u2584\u2588]{21,}", row)]
    if not code_rows:
        return None, 0
    width = max(len(re.match(r"^[ \u2580\u2584\u2588]*", row).group(0).rstrip())
                for row in code_rows)
    modules = []
    for row in code_rows:
        cells = row[:width].ljust(width)
        top = [c in "\u2588\u2580" for c in cells]
        bottom = [c in "\u2588\u2584" for c in cells]
        modules += [top, bottom]
    # Coloured: a block is a dark module; plain: a light one, on a dark terminal.
    dark = [[cell if coloured else not cell for cell in line] for line in modules]
    scale, margin = 8, 4
    height, size = len(dark), width
    image = os.path.join(folder, "screen.pbm")
    with open(image, "w") as out:
        out.write(f"P1\n{(size + 2 * margin) * scale} {(height + 2 * margin) * scale}\n")
        for y in range(-margin * scale, (height + margin) * scale):
            out.write(" ".join(
                "1" if 0 <= y < height * scale and 0 <= x < size * scale
                and dark[y // scale][x // scale] else "0"
                for x in range(-margin * scale, (size + margin) * scale)) + "\n")
    done = subprocess.run(["zbarimg", "--quiet", "--raw", image], capture_output=True,
                          timeout=PATIENCE)
    return done.stdout.decode().strip(), width


def screen(args, folder):
    """The terminal of 80x24 as the player's console, and plain lines through a pipe."""
    if args.windows:
        return screen_under_wine(args, folder)
    evening = Evening(args, folder, "screen")
    log = os.path.join(folder, "screen.log.jsonl")
    command = [os.path.join(args.bin, "bowpad-host"), "--phone-port", "0", "--phone-bind",
               "127.0.0.1", "--set", f"FifoSvrName={evening.channel}", "--log", log]
    terminal = Terminal(command, evening.env)
    game = None
    try:
        rows = terminal.wait_for("Phone: not connected", "Game: not started")
        check(rows is not None, f"the screen shows the phone's and the game's state: "
              f"{terminal.screen() if rows is None else ''}")
        rows = rows or []
        address = next((COLOURS.sub("", r).strip() for r in rows if "?code=" in r), "")
        decoded, width = decode_qr(rows, folder)
        check(decoded == address and address.startswith("http://127.0.0.1:"),
              f"zbarimg reads the screen's QR code as its address: {decoded!r} {address!r}")
        shown = [COLOURS.sub("", row) for row in rows]
        check(len(rows) <= 24 and all(len(row) <= 80 for row in shown),
              f"the screen fits 80x24: {len(rows)} rows, widest {max(map(len, shown))}")
        code = re.search(r"code=(\w+)", address).group(1)
        check(any(f"Code: {code[:4]} {code[4:]}" in row for row in shown),
              "the code is shown in groups of four, to read aloud")
        # Every word whole: a word cut at a row's end would leave a row exactly 80 wide.
        check(all(len(row) < 80 or row.endswith((" ", ".")) for row in shown),
              "no row is cut inside a word")
        page = Page(address)
        rows = terminal.wait_for("Phone: connected", "Next: start the game")
        check(rows is not None, "a phone that connects is shown at once, with the next step")
        game = evening.game("--rounds", "0")
        rows = terminal.wait_for("Game: connected, Ready", "Next: raise the phone")
        check(rows is not None, f"the game and its scene are shown when they come: "
              f"{terminal.screen() if rows is None else ''}")
        rows = rows or []
        decoded, _ = decode_qr(rows, folder)
        check(decoded == address, "the redrawn screen keeps its code whole")
        # Nothing inside the code: its rows hold blocks and spaces up to its right edge.
        inside = [COLOURS.sub("", row)[:width] for row in rows[:len(rows) - 3]]
        check(all(re.fullmatch(r"[ \u2580\u2584\u2588]*", cells) for cells in inside),
              "nothing is drawn inside the QR code")
        check(not any("ReadFromClient" in row or "RequestScene" in row for row in rows),
              "the module's lines stay off the screen")
        page.close()
        check(terminal.wait_for("Phone: not connected") is not None, "a phone gone is shown")
        code = terminal.interrupt()
        check(code == 130, f"Ctrl-C ends the host ({code})")
        with open(log, encoding="utf-8") as lines:
            logged = [json.loads(line) for line in lines]
        check(any(e["source"] == "module" and e["line"] == "RequestScene" for e in logged),
              "the module's lines are in the log")
    finally:
        if game:
            game.stop()
        evening.end()
    piped = Program("host", [os.path.join(args.bin, "bowpad-host"), "--phone-port", "0",
                             "--phone-bind", "127.0.0.1"], evening.env)
    line = piped.wait_for(r"pairing code")
    interrupt(piped)
    piped.exited()
    text = "\n".join(piped.lines)
    check(line is not None and "\x1b[2J" not in text and "phone |   http://" in text,
          f"through a pipe the host writes plain lines: {text[-200:]}")


def screen_under_wine(args, folder):
    """The Windows host in Wine's console, which Wine draws on a terminal: a detached tmux pane
    of 80x24 is the terminal, its capture the screen."""
    if shutil.which("tmux") is None:
        return check(False, "the screen under Wine needs tmux (scripts/install-deps test)")
    evening = Evening(args, folder, "screen")
    session = f"bowpad-evening-{os.getpid()}"
    # wine-run pipes the output; Wine's console needs the terminal itself: its settings, wine.
    settings = subprocess.run(["bash", "-c", f"sed -n 's/^export //p' {args.runner}"],
                              capture_output=True, text=True).stdout.split()
    prefix = os.path.join(os.path.dirname(args.runner), "wineprefix")
    env = ["WINEPREFIX=" + prefix] + [s.replace('"', "") for s in settings
                                     if s.startswith(("WINEARCH=", "WINEDEBUG=", "LC_ALL="))]
    command = " ".join(["env"] + env + ["TERM=xterm", "wine",
                        os.path.join(args.bin, "bowpad-host.exe"), "--phone-port", "0",
                        "--phone-bind", "127.0.0.1", "--set", f"FifoSvrName={evening.channel}",
                        ";", "sleep", "30"])
    subprocess.run(["tmux", "new-session", "-d", "-x", "80", "-y", "24", "-s", session, command],
                   check=True)

    def shown():
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", session], capture_output=True,
                              text=True).stdout.rstrip("\n").split("\n")

    def wait_for(*parts):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            rows = shown()
            if all(any(part in row for row in rows) for part in parts):
                return rows
            time.sleep(0.3)
        return None

    try:
        size = subprocess.run(["tmux", "display", "-p", "-t", session,
                               "#{pane_width}x#{pane_height}"], capture_output=True,
                              text=True).stdout.strip()
        check(size == "80x24", f"Wine's console is a terminal of 80x24 ({size})")
        rows = wait_for("Phone: not connected", "Game: not started", "?code=")
        check(rows is not None, f"the Windows host draws its screen in Wine's console: "
              f"{shown() if rows is None else ''}")
        rows = rows or []
        address = next((r.strip() for r in rows if "?code=" in r and "http" in r), "")
        decoded, _ = decode_qr(rows, folder)
        check(decoded == address and address.startswith("http://127.0.0.1:"),
              f"zbarimg reads the console's QR code as its address: {decoded!r} {address!r}")
        check(len(rows) <= 24 and all(len(row) <= 80 for row in rows), "the screen fits 80x24")
        page = Page(address)
        rows = wait_for("Phone: connected", "Next: start the game")
        check(rows is not None, f"a phone that connects is shown in the console: "
              f"{shown() if rows is None else ''}")
        page.close()
        subprocess.run(["tmux", "send-keys", "-t", session, "C-c"], check=True)
        check(wait_for("session ended (interrupted)") is not None,
              f"Ctrl-C in the console ends the host: {shown()[-3:]}")
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)
        evening.end()


def help_texts(args, folder):
    """The --help of both programs: the player's groups first, an example, units said alike."""
    del folder
    runner = [args.runner] if args.runner else []
    exe = ".exe" if args.windows else ""
    for program, groups in (("bowpad-host", ["Phone:", "Game:", "Files:", "Developer"]),
                            ("bowpad-game", ["Game:", "Channel:", "Files:"])):
        done = subprocess.run(runner + [os.path.join(args.bin, program + exe), "--help"],
                              capture_output=True, timeout=PATIENCE)
        text = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        lines = text.splitlines()
        check(done.returncode == 0 and f"Usage: {program} [OPTIONS]" in lines,
              f"{program} --help names its program: {lines[:6]}")
        at = [text.find("\n" + group) for group in groups]
        check(all(a >= 0 for a in at) and at == sorted(at),
              f"{program} --help: the groups {groups} in this order")
        example = lines.index("Example:") if "Example:" in lines else -1
        check(example >= 0 and lines[example + 1].startswith("  " + program + " "),
              f"{program} --help: one example line")
        check(all(len(line) <= 80 for line in lines),
              f"{program} --help fits 80 columns: {[l for l in lines if len(l) > 80]}")
        check("Excludes:" not in text and "Needs:" not in text and ":INT" not in text,
              f"{program} --help: no option repeats what it excludes or its type")
        # Every time is a value named by its unit and said "in <unit>".
        for line in lines:
            found = re.match(r"\s+(--[\w-]+) (SECONDS|MILLISECONDS)\b", line)
            if found:
                rest = text[text.find(line):][:300]
                check(f"in {found.group(2).lower()}" in rest,
                      f"{program} {found.group(1)}: its unit is said as the others say theirs")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group",
                        choices=["games", "drops", "truth", "port", "screen", "help", "forget"])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sessions", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--windows", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        {"games": two_games, "drops": drop_outs, "truth": truth, "port": busy_port,
         "screen": screen, "help": help_texts, "forget": forget}[args.group](args, folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
