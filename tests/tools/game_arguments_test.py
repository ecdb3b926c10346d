#!/usr/bin/env python3
"""bowpad-game takes its paths and channel name as the user typed them, whatever the characters:
a --script and a --library in a folder named "Jörg 射手", and a channel of that name.

    game_arguments_test.py --bin DIR [--runner PROGRAM] [--windows]
"""
import argparse
import os
import subprocess
import sys
import tempfile

NAME = "Jörg 射手"


def run(command, *arguments):
    done = subprocess.run(command + list(arguments), capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--windows", action="store_true")
    args = parser.parse_args()
    game = os.path.join(args.bin, "bowpad-game.exe" if args.windows else "bowpad-game")
    command = ([args.runner] if args.runner else []) + [game]

    failures = 0
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, NAME)
        os.mkdir(folder)
        script = os.path.join(folder, "round.script")
        with open(script, "w", encoding="utf-8") as out:
            out.write("expect DevStat:1\n")
        library = os.path.join(folder, "FifoInt.dll")  # not there
        channel = f"{NAME}-{os.getpid()}"
        # (what, arguments, the line the game must print)
        cases = [
            # The script is read (else "cannot be read"), then the library named as given.
            ("--script and --library", ["--script", script, "--library", library],
             f"bowpad-game: cannot load {library}"),
            ("--channel", ["--channel", channel, "--connect-timeout", "0"],
             f"bowpad-game: no module serves the channel {channel}"),
        ]
        for what, arguments, expected in cases:
            status, output = run(command, *arguments)
            lines = output.splitlines()
            if status != 1 or expected not in lines:
                failures += 1
                print(f"FAIL: {what}: exit {status}, expected the line {expected!r}; got:\n{output}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
