#!/usr/bin/env python3
"""bowpad-host as its users meet it: one-line errors for bad options, traces and modules, and
whole replays through the module with the tests' FIFO library (no game on the other side).

    host_cli_test.py GROUP --bin DIR --sessions DIR [--runner PROGRAM] [--sanitized]

GROUP is "errors" or "replay". --runner runs the host (wine-run for the win32 build).
--sanitized: a sanitizer build, where memory limits cannot be set.
"""
import argparse
import concurrent.futures
import json
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Host:
    def __init__(self, args):
        exe = "bowpad-host.exe" if args.windows else "bowpad-host"
        self.command = ([args.runner] if args.runner else []) + [os.path.join(args.bin, exe)]
        self.bin = args.bin
        self.module = os.path.join(args.bin, "bowpad.dll" if args.windows else "libbowpad.so")
        self.fake_fifo = os.path.join(args.bin, "fake_fifo")
        self.windows = args.windows
        self.sanitized = args.sanitized

    def run(self, *arguments, stdin=None, timeout=120, **popen):
        done = subprocess.run(self.command + list(arguments), input=stdin, capture_output=True,
                              timeout=timeout, **popen)
        return (done.returncode, done.stdout.decode("utf-8", "replace"),
                done.stderr.decode("utf-8", "replace"))


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    return path


GOOD = '{"t":0,"accel":[0,-1,0]}\n'

# (case, trace text or None, extra arguments, exit code, text the one error line must hold)
TRACE_ERRORS = [
    ("malformed JSON at line 3", GOOD * 2 + '{"t":0.1,"accel":[0,1,\n', [], 1,
     "line 3: malformed JSON"),
    ("missing t", GOOD + '{"accel":[0,0,1]}\n', [], 1, 'line 2: missing "t"'),
    ("accel with two numbers", '{"t":0,"accel":[0,1]}\n', [], 1,
     'line 1: "accel" needs 3 numbers [x,y,z], got 2'),
    ("accel with a text", '{"t":0,"accel":[0,"1",0]}\n', [], 1, "line 1: accel y must be a number"),
    ("two inputs on a line", '{"t":0,"accel":[0,0,1],"key":[0,1]}\n', [], 1,
     'line 1: more than one input: "accel" and "key"'),
    ("no input", '{"t":0}\n', [], 1, "line 1: no input"),
    ("unknown member", '{"t":0,"tilt":[0,0,1]}\n', [], 1, 'line 1: unknown member "tilt"'),
    ("touch without x", '{"t":0,"touch":{"phase":0,"y":3}}\n', [], 1,
     'line 1: touch without "x"'),
    ("touch phase out of range", '{"t":0,"touch":{"phase":256,"x":1,"y":3}}\n', [], 1,
     "line 1: touch phase must be from 0 to 255, got 256"),
    ("key code not whole", '{"t":0,"key":[1.5,1]}\n', [], 1,
     "line 1: key code must be a whole number"),
    ("time going back", GOOD + '{"t":0.5,"key":[0,1]}\n{"t":0.4,"key":[0,0]}\n', [], 1,
     "line 3: time goes back, from 0.5 to 0.4"),
    ("negative time", '{"t":-1,"key":[0,1]}\n', [], 1, 'line 1: "t" must not be negative'),
    ("not an object", '[1,2,3]\n', [], 1, "line 1: expected a JSON object"),
    # Beyond about 9.2e9 s a time stamp overflows the clock's duration.
    ("time beyond the longest wait", '{"t":9.4e9,"key":[0,1]}\n', [], 1,
     'line 1: "t" must be at most 1e9 s'),
    ("speed stretching the trace too far", '{"t":5,"key":[0,1]}\n', ["--speed", "1e-300"], 1,
     "--speed 1e-300 stretches the trace's 5 s to 5e+300 s"),
    # A huge line is refused at its limit, and a huge token is not echoed whole.
    ("a line of 2 MB", GOOD + '{"t":0,"note":"' + "x" * 2000000 + '"}\n', [], 1,
     "line 2: longer than 1048576 bytes"),
    ("a huge invalid token", '{"t":0,"note":' + "x" * 500000 + "}\n", [], 1,
     "line 1: malformed JSON"),
    ("a NUL byte after the object", '{"t":0,"key":[0,1]}\0 anything }}}\n', [], 1,
     "line 1: malformed JSON at column 20: a NUL byte"),
    ("a member name with control characters", '{"t":0,"\\u001b[2J":1}\n', [], 1,
     'line 1: unknown member "?[2J"'),
]


def errors(host, folder):
    text_file = write(folder, "not-a-library.so", "just text\n")
    settings = write(folder, "bad.settings", "# grid\nGridSizeX=12\nReduceRate\n")
    cases = [
        ("unknown option", ["--bogus"], 2, "--bogus"),
        ("stray argument", ["extra"], 2, "extra"),
        ("option without its value", ["--replay"], 2, "--replay"),
        ("negative speed", ["--speed", "-1"], 2, '--speed: wants a number of 0 or more, got "-1"'),
        ("huge linger", ["--linger", "1e300"], 2, "--linger: wants seconds from 0 to 1e9"),
        ("huge start timeout", ["--start-timeout", "1e10"], 2,
         "--start-timeout: wants seconds from 0 to 1e9"),
        ("missing password file", ["--password-file", os.path.join(folder, "none")], 1,
         "cannot read the password file"),
        ("setting without =", ["--set", "GridSizeX"], 2, '--set wants Key=Value, got "GridSizeX"'),
        ("missing trace", ["--replay", os.path.join(folder, "none.jsonl")], 1,
         "cannot read the trace"),
        ("missing settings file", ["--settings", os.path.join(folder, "none")], 1,
         "cannot read the settings file"),
        ("malformed settings file", ["--settings", settings], 1,
         'line 3: expected Key=Value, got "ReduceRate"'),
        ("module not found", ["--module", os.path.join(folder, "none.so")], 1, "no module at"),
        ("module that is not a library", ["--module", text_file], 1, "cannot load the module"),
        ("module lacking an export",
         ["--module", os.path.join(host.fake_fifo, "FifoInt.dll")], 1,
         "lacks the export Mod_GetVersion"),
        ("record file that cannot be written",
         ["--module", host.module, "--record", os.path.join(folder, "no", "such", "dir")], 1,
         "cannot write the record file"),
    ]
    for name, trace, extra, code, expected in TRACE_ERRORS:
        path = write(folder, name.replace(" ", "_") + ".jsonl", trace)
        cases.append((name, ["--replay", path] + extra, code, expected))
    # In parallel: under Wine every start takes a while.
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda case: host.run(*case[1]), cases))
    for (name, arguments, code, expected), (rc, out, err) in zip(cases, results):
        lines = err.strip().splitlines()
        check(rc == code, f"{name}: exit code {rc}, expected {code} ({err.strip()})")
        check(len(lines) == 1 and lines[0].startswith("bowpad-host: ") and len(lines[0]) < 300,
              f"{name}: expected one short error line, got {[l[:300] for l in lines]}")
        check(expected in err, f"{name}: error {err.strip()!r} lacks {expected!r}")
        check("module|" not in out, f"{name}: the module was started: {out!r}")
    if not host.windows:
        endless_input(host)


def limit_memory():
    # Far more than a session needs, far less than an endless trace would take.
    limit = 150 * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def feed_endlessly(pipe, chunk):
    try:
        while True:
            pipe.write(chunk)
    except (BrokenPipeError, ValueError, OSError):
        pass


def endless_input(host):
    # An endless line, then endless valid lines: each ends the host with one error line. The
    # memory limit keeps a host that would hold it all from taking the machine's.
    preexec = None if host.sanitized else limit_memory
    rc, out, err = host.run("--replay", "/dev/zero", preexec_fn=preexec)
    check(rc == 1 and err.strip() == "bowpad-host: trace /dev/zero line 1: longer than 1048576 "
          "bytes, the most a line may hold", f"/dev/zero: {rc} {err[:300]!r}")
    if not host.sanitized:
        child = subprocess.Popen(host.command + ["--replay", "-"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=limit_memory)
        feeder = threading.Thread(target=feed_endlessly,
                                  args=(child.stdin, b'{"t":0,"key":[0,1]}\n' * 4096))
        feeder.start()
        err = child.stderr.read().decode("utf-8", "replace")
        child.wait(timeout=120)
        feeder.join()
        check(child.returncode == 1 and err.startswith("bowpad-host: trace - line ") and
              err.strip().endswith("out of memory: the trace is too large"),
              f"endless trace under a memory limit: {child.returncode} {err[:300]!r}")

    # An interrupt still ends a host that is reading a huge input.
    child = subprocess.Popen(host.command + ["--replay", "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    chunk = b'{"t":0,"key":[0,1]}\n' * 4096
    for _ in range(64):  # 5 MB, far more than a pipe holds: the host is reading
        child.stdin.write(chunk)
    child.stdin.flush()
    child.send_signal(signal.SIGTERM)
    feeder = threading.Thread(target=feed_endlessly, args=(child.stdin, chunk))
    feeder.start()
    try:
        child.wait(timeout=120)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        check(False, "SIGTERM did not end a host reading an endless trace")
    feeder.join()


def read_json_lines(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def replay(host, folder, sessions):
    # Every input of a session is delivered and recorded as it stands, notes aside.
    session = os.path.join(sessions, "menu.jsonl")
    record = os.path.join(folder, "menu-record.jsonl")
    log = os.path.join(folder, "menu.log")
    rc, out, err = host.run("--replay", session, "--speed", "0", "--data-dir", host.fake_fifo,
                            "--record", record, "--log", log, "--linger", "0.2",
                            "--user", "Ålfrida", "--password", "SeCrEt-77", "--game-id", "G1")
    check(rc == 0, f"menu replay: exit code {rc} ({err.strip()})")
    expected = [e for e in read_json_lines(session) if "note" not in e]
    recorded = read_json_lines(record)
    check(recorded == expected,
          f"menu replay: the record differs from the session ({len(recorded)} lines, "
          f"{len(expected)} expected)")
    check(f"host  | session ended (the trace has ended), {len(expected)} inputs delivered" in out,
          f"menu replay: no end line with {len(expected)} inputs in {out[-300:]!r}")
    check("module| User:Ålfrida" in out and "module| GameID:G1" in out,
          "menu replay: the module did not show the user details")
    check("phone | tap: click" in out and "phone | touch down at (200, 360)" in out,
          "menu replay: notes and touches are not shown")
    check("module| Send DevStat:1" in out and "module| Esc" in out,
          f"menu replay: module lines missing from {out!r}")
    entries = read_json_lines(log)
    check(all(set(e) == {"t", "wall", "source", "line"} for e in entries),
          "log: entries without t, wall, source and line")
    back_key = [e["t"] for e in expected if e.get("key") == [0, 1]][0]
    esc = [e for e in entries if e["source"] == "module" and e["line"] == "Esc"]
    check(len(esc) == 1 and esc[0]["t"] is not None and esc[0]["t"] >= back_key,
          f"log: Esc not stamped after the back key at {back_key}: {esc}")
    everything = out + err + open(log, encoding="utf-8").read()
    check("SeCrEt-77" not in everything, "the password was shown")

    # Paced by the time stamps, scaled by --speed; the archery round lifts the bow in Ready.
    trace = write(folder, "paced.jsonl", "".join(
        '{"t":%g,"accel":[0,0.26,0.97]}\n' % (i * 0.02) for i in range(50)))
    rc, out, err = host.run("--replay", trace, "--speed", "2", "--data-dir", host.fake_fifo,
                            "--log", log, "--linger", "0")
    entries = read_json_lines(log)
    lift = [e for e in entries if e["line"] == "Act:Lift"]
    end = [e for e in entries if e["line"].startswith("session ended")]
    check(rc == 0 and len(lift) == 1, f"paced replay: {rc}, Act:Lift {len(lift)} times")
    check(end and 0.45 <= end[0]["wall"] < 3.0,
          f"paced replay: 0.98 s of trace at speed 2 took {end[0]['wall'] if end else None} s")

    # A data directory without FifoInt.dll: the module runs without a game, and says nothing.
    rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir", folder,
                            "--linger", "0")
    check(rc == 0 and "no FifoInt.dll in" in out and "Act:Lift" not in out,
          f"no channel library: {rc} {out!r}")

    # A note cannot forge a line of another source, in the console or the log.
    trace = write(folder, "forged.jsonl", '{"t":0,"note":"aim\\nSend Act:Shoot\\u001b[2J"}\n')
    rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir", host.fake_fifo,
                            "--log", log, "--linger", "0")
    entries = read_json_lines(log)
    check(rc == 0 and "phone | aim?Send Act:Shoot?[2J\n" in out,
          f"note with control characters: {rc} {out!r}")
    check(not any(line.startswith("module|") for line in out.splitlines()) and
          not any(e["source"] == "module" for e in entries),
          f"a note forged a module line: {out!r} {entries}")

    if not host.windows:
        private_files(host, folder)
        symbolic_links(host, folder)
        phone_tls(host, folder)

    # Standard input as the trace.
    rc, out, err = host.run("--replay", "-", "--speed", "0", "--data-dir", host.fake_fifo,
                            "--linger", "0", stdin=b'{"t":0,"key":[0,1]}\n')
    check(rc == 0 and "module| Esc" in out, f"trace from standard input: {rc} {out!r} {err!r}")


def private_files(host, folder):
    # The log holds the live pairing code: log and record are this user's alone, made so at
    # creation whatever the umask, and an existing file open to others is tightened first.
    trace = write(folder, "key.jsonl", '{"t":0,"key":[0,1]}\n')
    for existing in (False, True):
        log = os.path.join(folder, f"private-{existing}.log")
        record = os.path.join(folder, f"private-{existing}.jsonl")
        if existing:
            for path in (log, record):
                write(folder, os.path.basename(path), "old text\n" * 100)
                os.chmod(path, 0o644)
        rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir", host.fake_fifo,
                                "--log", log, "--record", record, "--linger", "0", umask=0o022)
        check(rc == 0, f"private files: exit code {rc} ({err.strip()})")
        for path in (log, record):
            mode = stat.S_IMODE(os.stat(path).st_mode)
            text = open(path, encoding="utf-8").read()
            check(mode == 0o600, f"{os.path.basename(path)} has mode {mode:o}, not 600")
            check("old text" not in text, f"{os.path.basename(path)} kept its old text")


def symbolic_links(host, folder):
    # A link planted where the host writes (a shared folder such as /tmp) must not make it write
    # the link's target, nor make a file where a dangling link points; links to the host's own
    # standard output are written to.
    trace = write(folder, "link-key.jsonl", '{"t":0,"key":[0,1]}\n')
    target = write(folder, "target.txt", "keep me\n")
    os.chmod(target, 0o644)
    missing = os.path.join(folder, "made-through-a-link")
    for option, what in (("--log", "log"), ("--record", "record")):
        for name, points_to in (("to-a-file", target), ("dangling", missing)):
            link = os.path.join(folder, f"{what}-link-{name}")
            os.symlink(points_to, link)
            rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir",
                                    host.fake_fifo, option, link, "--linger", "0")
            check(rc == 1 and f"cannot write the {what} file {link}: " in err and
                  "symbolic link" in err and "module|" not in out,
                  f"{option} through a link {name}: {rc} {err.strip()!r}")
    check(open(target, encoding="utf-8").read() == "keep me\n" and
          stat.S_IMODE(os.stat(target).st_mode) == 0o644, "a link's target was written")
    check(not os.path.exists(missing), "a file was made where a dangling link points")
    for path in ("/dev/stdout", "/dev/fd/1"):
        rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir", host.fake_fifo,
                                "--record", path, "--linger", "0")
        records = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        check(rc == 0 and records == [{"t": 0, "key": [0, 1]}],
              f"--record {path}: {rc} {records} {err.strip()!r}")
    # Root may change another user's file's mode, but the owner could change it back and read
    # the pairing code: such a file is refused.
    if os.geteuid() == 0:
        foreign = write(folder, "another-users.log", "theirs\n")
        os.chown(foreign, 65534, 65534)
        rc, out, err = host.run("--replay", trace, "--speed", "0", "--data-dir", host.fake_fifo,
                                "--log", foreign, "--linger", "0")
        check(rc == 1 and f"cannot write the log file {foreign}: " in err and
              open(foreign, encoding="utf-8").read() == "theirs\n",
              f"another user's log file: {rc} {err.strip()!r}")


def read_lines_until(stream, pattern, seconds):
    """The lines read from stream up to the first that holds pattern, and that line's match."""
    found = {}

    def read():
        for raw in stream:
            line = raw.decode("utf-8", "replace")
            found.setdefault("lines", []).append(line)
            match = re.search(pattern, line)
            if match:
                found["match"] = match
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(seconds)
    return found.get("lines", []), found.get("match")


# (case, s_client arguments, the "Cipher is" the handshake ends with: (NONE) when refused)
TLS_CLIENTS = [
    ("TLS 1.2 offering CBC suites alone",
     ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:"
      "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:AES128-SHA:AES256-SHA"], "(NONE)"),
    ("TLS 1.2 offering AES-GCM, the server's second choice first",
     ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256"],
     "ECDHE-ECDSA-AES128-GCM-SHA256"),
    ("TLS 1.2 offering ChaCha20-Poly1305",
     ["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"], "ECDHE-ECDSA-CHACHA20-POLY1305"),
    ("TLS 1.3", ["-tls1_3"], "TLS_AES_256_GCM_SHA384"),
]


def phone_tls(host, folder):
    # The suites the phone server offers, as an outside client sees them (openssl s_client),
    # with the host's own certificate: 127.0.0.2 is loopback but not localhost, served over TLS.
    rc, out, err = host.run("--help")
    if "--phone" not in out:
        return  # a build without the phone
    openssl = shutil.which("openssl")
    check(openssl is not None, "phone TLS: no openssl program (scripts/install-deps test)")
    if openssl is None:
        return
    config = os.path.join(folder, "tls-config")
    os.mkdir(config)
    child = subprocess.Popen(
        host.command + ["--phone", "--phone-bind", "127.0.0.2", "--phone-port", "0",
                        "--data-dir", host.fake_fifo],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
        env=dict(os.environ, XDG_CONFIG_HOME=config))
    try:
        lines, address = read_lines_until(child.stdout, r"https://127\.0\.0\.2:(\d+)/", 60)
        check(address is not None, f"phone TLS: no address from the host in {lines[-5:]}")
        if address is None:
            return
        for name, arguments, cipher in TLS_CLIENTS:
            done = subprocess.run([openssl, "s_client", "-connect", f"127.0.0.2:{address[1]}"] +
                                  arguments, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)
            said = done.stdout.decode("utf-8", "replace")
            ended = re.search(r"^New, .*Cipher is (\S+)$", said, re.MULTILINE)
            check(ended is not None and ended[1] == cipher and
                  (done.returncode == 0) == (cipher != "(NONE)"),
                  f"phone TLS, {name}: exit code {done.returncode}, "
                  f"{ended[0] if ended else said[-300:]!r}, expected cipher {cipher}")
    finally:
        child.terminate()
        child.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=("errors", "replay"))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sessions", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    args = parser.parse_args()
    host = Host(args)
    with tempfile.TemporaryDirectory() as folder:
        if args.group == "errors":
            errors(host, folder)
        else:
            replay(host, folder, args.sessions)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
