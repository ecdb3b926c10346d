#!/usr/bin/env python3
"""Each recorded session, replayed by bowpad-host through the module against bowpad-game over the
real FifoInt.dll, in real time: the commands the module sends tell the session's story, the game
receives exactly what the module sent, and the game ends with the score the session earns. And a
game that sends "CloseGame" ends the host's session.

    session_game_test.py --bin DIR --sessions DIR --scripts DIR [--runner PROGRAM] [--windows]
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

# name: (game options, --script file or None, the line the host waits for, the story, score)
SESSIONS = {
    "archery-round": (["--rounds", "2"], None, "ReadFromClient:Scene:Ready",
                      ["DevStat:0", "DevStat:1", "Act:Lift", "Act:FetchArrow", "Angle",
                       "Act:Shoot", "Act:Lift", "Act:FetchArrow", "Angle", "Act:Shoot"],
                      r"final score: \d+ points, 2 hits in 2 shots$"),
    "menu": (["--rounds", "0"], "menu.script", "ReadFromClient:Scene:Menu",
             ["DevStat:0", "DevStat:1", "Esc"], r"final score: 0 points, 0 hits in 0 shots$"),
    "shake-round": (["--rounds", "0", "--shakes", "3"], "shake-round.script",
                    "ReadFromClient:Scene:Shake",
                    ["DevStat:0", "DevStat:1", "Act:Defense", "Shake:1", "Shake:2", "Shake:3"],
                    r"final score: 6 points, 0 hits in 0 shots, 3 shakes worth 6$"),
    # The game lays the bow down at the phone's DevStat:0; the phone, still raised, lifts it again.
    "disconnect-aiming": (["--rounds", "1"], None, "ReadFromClient:Scene:Ready",
                          ["DevStat:0", "DevStat:1", "Act:Lift", "Act:FetchArrow", "Angle",
                           "DevStat:0", "DevStat:1", "Act:Lift", "Act:FetchArrow", "Angle",
                           "Act:Shoot"],
                          r"final score: \d+ points, \d hits in 1 shots$"),
}


def sent_by_module(log_path):
    """What the module wrote to the game, from its console lines in the host's log."""
    sent = []
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            entry = json.loads(line)
            if entry["source"] != "module":
                continue
            text = entry["line"]
            if text.startswith("Send "):
                text = text[len("Send "):]
            if text.startswith(("Act:", "Cancel:", "Angle:", "Shake:", "DevStat:", "DeviceType:")) \
                    or text in ("Esc", "RequestScene"):
                sent.append(text)
    return sent


def story(sent):
    """The gesture commands and device reports, runs of aim reports as one "Angle". The module
    aims on after a shot until the game's next scene reaches it, which in real time may take a
    sample or two: aim reports right after a shot are not part of the story."""
    told = []
    for text in sent:
        if text in ("RequestScene",) or text.startswith("DeviceType:"):
            continue
        entry = "Angle" if text.startswith("Angle:") else text
        if entry == "Angle" and told and told[-1] in ("Angle", "Act:Shoot"):
            continue
        told.append(entry)
    return told


def received_all_it_could(received, sent):
    """The game received what the module sent, but for aim reports that the module made after
    the last shot, before the game's final scene reached it, when the game had ended."""
    rest = sent[len(received):]
    return sent[:len(received)] == received and all(text.startswith("Angle:") for text in rest)


def received_by_game(output):
    received = []
    for line in output.splitlines():
        if line.startswith("recv "):
            message = line[len("recv "):].split(": ", 1)[0]
            if not message.startswith("UserInfo:"):  # the module never prints it
                received.append(message)
    return received


def play(args, name, folder):
    options, script, start_on, expected_story, score = SESSIONS[name]
    exe = ".exe" if args.windows else ""
    runner = [args.runner] if args.runner else []
    channel = f"bowpad-test-{os.getpid()}-{name}"
    log = os.path.join(folder, name + ".log")
    env = dict(os.environ, DISPLAY="")  # the menu's mouse output goes nowhere
    host = subprocess.Popen(
        runner + [os.path.join(args.bin, "bowpad-host" + exe), "--replay",
                  os.path.join(args.sessions, name + ".jsonl"), "--start-on", start_on,
                  "--start-timeout", "60", "--linger", "0.5", "--set", f"FifoSvrName={channel}",
                  "--log", log],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    game_command = runner + [os.path.join(args.bin, "bowpad-game" + exe), "--channel", channel,
                             "--connect-timeout", "60000"] + options
    if script:
        game_command += ["--script", os.path.join(args.scripts, script)]
    game = subprocess.run(game_command, capture_output=True, timeout=180, env=env)
    host_out, _ = host.communicate(timeout=180)
    game_out = game.stdout.decode("utf-8", "replace")
    problems = []
    if host.returncode != 0 or game.returncode != 0:
        problems.append(f"exit codes: host {host.returncode}, game {game.returncode}\n"
                        f"host: {host_out.decode('utf-8', 'replace')[-600:]}\n"
                        f"game: {game_out[-600:]}{game.stderr.decode('utf-8', 'replace')}")
        return problems
    sent = sent_by_module(log)
    told = story(sent)
    if told != expected_story:
        problems.append(f"the module told {told}, expected {expected_story}")
    received = received_by_game(game_out)
    if not received_all_it_could(received, sent):
        problems.append(f"the game received {len(received)} messages, the module sent "
                        f"{len(sent)}: first difference at "
                        f"{next((i for i, (a, b) in enumerate(zip(received, sent)) if a != b), min(len(received), len(sent)))}")
    if "DevStat:0" in told[2:] and "bow laid down" not in game_out:
        problems.append("the game did not lay the bow down when the phone went")
    last = game_out.strip().splitlines()[-1] if game_out.strip() else ""
    if not re.search(score, last):
        problems.append(f"the game ended with {last!r}, expected {score!r}")
    return problems


def closed_by_game(args, folder):
    """The game's "CloseGame" ends the host's session early and cleanly, through Mod_Exit."""
    exe = ".exe" if args.windows else ""
    runner = [args.runner] if args.runner else []
    channel = f"bowpad-test-{os.getpid()}-close"
    session = os.path.join(args.sessions, "archery-round.jsonl")
    host = subprocess.Popen(
        runner + [os.path.join(args.bin, "bowpad-host" + exe), "--replay", session,
                  "--start-on", "ReadFromClient:Scene:Ready", "--start-timeout", "60",
                  "--linger", "5", "--set", f"FifoSvrName={channel}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    game = subprocess.run(runner + [os.path.join(args.bin, "bowpad-game" + exe), "--channel",
                                    channel, "--connect-timeout", "60000", "--script",
                                    os.path.join(args.scripts, "close.script")],
                          capture_output=True, timeout=180)
    out = host.communicate(timeout=180)[0].decode("utf-8", "replace")
    game_out = game.stdout.decode("utf-8", "replace")
    problems = []
    ended = re.search(r"host  \| session ended \(the game asked to close\), (\d+) inputs", out)
    with open(session, encoding="utf-8") as trace:
        inputs = sum(1 for line in trace if '"note"' not in line)
    if host.returncode != 0 or not ended or int(ended.group(1)) >= inputs:
        problems.append(f"host exit {host.returncode}, ending {ended and ended.group(0)!r} "
                        f"of {inputs} inputs: {out[-500:]}")
    if 'host  | host command 0 "CloseGame"' not in out:
        problems.append("the host did not show the command")
    if game.returncode != 0 or "the module has gone" not in game_out:
        problems.append(f"the game did not see the module go: {game_out[-300:]}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sessions", required=True)
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--only", help="one session")
    args = parser.parse_args()
    names = [args.only] if args.only else list(SESSIONS) + ["close"]
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(names)) as pool:
            run = lambda n: closed_by_game(args, folder) if n == "close" else play(args, n, folder)
            results = dict(zip(names, pool.map(run, names)))
    for name in names:
        for problem in results[name]:
            print(f"FAIL {name}: {problem}")
        failed += bool(results[name])
        if not results[name]:
            print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
