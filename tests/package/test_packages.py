#!/usr/bin/env python3
"""Checks the release packages as a host developer meets them on a machine that never built bowpad.

Each package is unpacked into an empty folder and checked: exactly the files it should hold, the
binaries stripped with a debug link whose checksum is that of the debug archive's file, the
version in both tools' --version and in every Windows binary's version resource. Then the example
host is built from the unpacked package alone (Linux natively, Windows with MinGW-w64) and plays a
shot against the packaged bowpad-game (Windows under Wine); without FifoInt.dll it must warn.

  tests/package/test_packages.py --packages build/packages [--version V] [--linux] [--win32]
        [--wine-run build/win32/wine-run]
"""
import argparse
import os
import re
import signal
import ssl
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile
import zlib
from pathlib import Path

COMMON = {
    "README.txt", "LICENSE", "CHANGELOG.md",
    "include/bowpad/module_api.h", "include/bowpad/fifo_api.h",
    "lib/cmake/bowpad/bowpadConfig.cmake", "lib/cmake/bowpad/bowpadConfigVersion.cmake",
    "examples/CMakeLists.txt", "examples/example_host.cpp",
    "docs/integrating.md", "docs/phone.md",
}
SESSIONS = {"sessions/" + p.name for p in (Path(__file__).parents[2] / "sessions").glob("*.jsonl")}
TARGETS = {
    "linux": {
        "archive": "bowpad-{v}-linux-x86_64.tar.gz",
        "debug": "bowpad-{v}-linux-x86_64-debug.tar.gz",
        "binaries": ["bin/libbowpad.so", "bin/FifoInt.dll", "bin/bowpad-host", "bin/bowpad-game"],
        "more": set(),
        "objdump": "objdump",
        "objcopy": "objcopy",
    },
    "win32": {
        "archive": "bowpad-{v}-win32.zip",
        "debug": "bowpad-{v}-win32-debug.zip",
        "binaries": ["bin/bowpad.dll", "bin/FifoInt.dll", "bin/bowpad-host.exe",
                     "bin/bowpad-game.exe"],
        "more": {"lib/libbowpad.dll.a", "lib/bowpad.def",
                 # linked into bowpad-host.exe, so their licences come along
                 "licenses/OpenSSL-LICENSE.txt", "licenses/qr-code-generator-README.md",
                 "licenses/VERSIONS.txt"},
        "objdump": "i686-w64-mingw32-objdump",
        "objcopy": "i686-w64-mingw32-objcopy",
    },
}
MODULE_EXPORTS = {"Mod_GetVersion", "Mod_SetDataInfo", "Mod_SetUserInfo", "Mod_Init_V3",
                  "Mod_Exit", "Mod_OnAcclermeter", "Mod_OnKeyMap", "Mod_OnTouch", "Mod_OnEvent"}

# The game's side of the example host's shot: each Vibration lets the host take its next step.
GAME_SCRIPT = """\
send Vibration
expect Act:Lift
send Vibration
expect Act:FetchArrow
send Vibration
expect Act:Shoot
send CloseGame
"""

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def unpack(archive, into):
    """Unpacks the archive and returns its one top folder and the files under it."""
    if archive.suffix == ".zip":
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
            # zipfile drops the permission bits; the tools must stay runnable.
            for info in z.infolist():
                mode = info.external_attr >> 16
                if mode:
                    os.chmod(into / info.filename, mode & 0o777)
    else:
        with tarfile.open(archive) as t:
            t.extractall(into)
    tops = list(into.iterdir())
    if not check(len(tops) == 1 and tops[0].is_dir(), f"{archive.name}: one top folder"):
        sys.exit(1)
    top = tops[0]
    files = {str(p.relative_to(top)) for p in top.rglob("*") if p.is_file()}
    return top, files


def sections(objdump, binary):
    out = subprocess.run([objdump, "-h", str(binary)], capture_output=True, text=True,
                         check=True).stdout
    return set(re.findall(r"^\s*\d+\s+(\S+)", out, re.M))


def debug_link(objcopy, binary):
    """The file name and CRC-32 that the binary's .gnu_debuglink section holds."""
    with tempfile.TemporaryDirectory() as folder:
        section, copy = Path(folder) / "section", Path(folder) / binary.name
        subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={section}", str(binary),
                        str(copy)], check=True, capture_output=True)
        data = section.read_bytes()
    name = data.split(b"\0", 1)[0].decode()
    (crc,) = struct.unpack_from("<I", data, len(data) - 4)
    return name, crc


def check_binaries(target, top, debug_top):
    info = TARGETS[target]
    for binary in info["binaries"]:
        path = top / binary
        names = sections(info["objdump"], path)
        check(not any(n.startswith(".debug_") for n in names) and ".symtab" not in names,
              f"{target}: {binary} is stripped")
        if not check(".gnu_debuglink" in names, f"{target}: {binary} has a debug link"):
            continue
        name, crc = debug_link(info["objcopy"], path)
        debug_file = debug_top / Path(binary).parent / name
        check(name == Path(binary).name + ".debug" and debug_file.is_file()
              and zlib.crc32(debug_file.read_bytes()) == crc,
              f"{target}: {binary} links {name}, the debug archive's file")
        check(".debug_info" in sections(info["objdump"], debug_file),
              f"{target}: {name} holds the debug information")


def check_version_resource(binary, version):
    """VS_FIXEDFILEINFO (signature 0xFEEF04BD) holds the version; FileVersion the text."""
    data = binary.read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    major, minor, patch = (int(n) for n in version.split("."))
    fixed = at >= 0 and struct.unpack_from("<II", data, at + 8) == (major << 16 | minor, patch << 16)
    text = "FileVersion\0".encode("utf-16-le")
    at_text = data.find(text)
    value = data[at_text + len(text):at_text + len(text) + 64]
    check(fixed and (version + "\0").encode("utf-16-le") in value,
          f"win32: {binary.name} has version resource {version}")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def check_versions(target, top, runner, version):
    exe = ".exe" if target == "win32" else ""
    for tool in ("bowpad-host", "bowpad-game"):
        out = run(runner + [str(top / "bin" / (tool + exe)), "--version"], timeout=120)
        check(out.returncode == 0 and out.stdout.strip() == f"{tool} {version}",
              f"{target}: {tool} --version says {version} (got {out.stdout.strip()!r})")
    if target == "win32":
        for binary in TARGETS["win32"]["binaries"]:
            check_version_resource(top / binary, version)
        exports = (top / "lib/bowpad.def").read_text().split()
        check(MODULE_EXPORTS <= set(exports), "win32: bowpad.def lists the nine exports")


def build_example(target, top, work):
    build = work / f"example-{target}"
    args = ["cmake", "-S", str(top / "examples"), "-B", str(build), "-G", "Ninja",
            f"-DCMAKE_PREFIX_PATH={top}", "-DCMAKE_BUILD_TYPE=Release"]
    if target == "win32":
        args += ["-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_SYSTEM_PROCESSOR=i686",
                 "-DCMAKE_CXX_COMPILER=i686-w64-mingw32-g++-posix"]
    configured = run(args)
    built = configured.returncode == 0 and run(["cmake", "--build", str(build)])
    ok = configured.returncode == 0 and built.returncode == 0
    check(ok, f"{target}: the example host builds against the unpacked package")
    if not ok:
        print(configured.stdout[-3000:], configured.stderr[-3000:],
              built.stdout[-3000:] if built else "", file=sys.stderr)
        return None
    return build / ("example-host.exe" if target == "win32" else "example-host")


def host_path(target, path):
    # A Windows program under Wine reaches the Unix root as drive Z:.
    return "Z:" + str(path) if target == "win32" else str(path)


def play_example(target, top, example, runner, work):
    exe = ".exe" if target == "win32" else ""
    script = work / f"shot-{target}.script"
    script.write_text(GAME_SCRIPT)
    channel = f"bowpad-package-{target}-{os.getpid()}"
    host = subprocess.Popen(runner + [str(example), host_path(target, top / "bin"), channel],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    game = subprocess.Popen(runner + [str(top / "bin" / ("bowpad-game" + exe)), "--channel",
                                      channel, "--rounds", "0", "--connect-timeout", "60000",
                                      "--script", host_path(target, script)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    host_out, _ = host.communicate(timeout=300)
    game_out, _ = game.communicate(timeout=300)
    ok = host.returncode == 0 and "one shot played" in host_out and game.returncode == 0
    check(ok, f"{target}: the example host plays a shot against the packaged bowpad-game")
    if not ok:
        print("--- host\n" + host_out + "--- game\n" + game_out, file=sys.stderr)

    # Without FifoInt.dll the module says nothing about it; the host must.
    empty = work / f"no-fifo-{target}"
    empty.mkdir()
    alone = run(runner + [str(example), host_path(target, empty)], timeout=300)
    check(alone.returncode != 0 and "no FifoInt.dll in" in alone.stderr
          and "FifoInt" not in alone.stdout,
          f"{target}: without FifoInt.dll the example host warns, the module stays silent")


def first_step(readme):
    """The command of README.txt's "Start here": its first indented line."""
    lines = readme.splitlines()
    start = lines.index("Start here")
    return next(line.strip() for line in lines[start + 2:] if line.startswith("  "))


def windows_process(runner_pid):
    """Under Wine the Windows program's Unix process is the child of wine-run named *.exe."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == runner_pid and name.endswith(".exe"):
            return int(entry)
    return None


def fetch(url):
    """A GET over HTTPS that takes any certificate: what is served is checked, not its trust."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with urllib.request.urlopen(url, context=context, timeout=30) as response:
            return response.status, response.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, ""
    except (urllib.error.URLError, OSError) as error:
        return 0, str(error)


def take_first_step(target, top, runner, work):
    step = first_step((top / "README.txt").read_text())
    expected = "bin\\bowpad-host.exe" if target == "win32" else "bin/bowpad-host"
    if not check(step == expected, f"{target}: README.txt starts with {expected!r} (got {step!r})"):
        return
    # Its own configuration folder; under Wine, the prefix's %APPDATA%\bowpad.
    env = dict(os.environ, XDG_CONFIG_HOME=str(work / f"first-step-{target}"))
    program = top / "bin" / ("bowpad-host.exe" if target == "win32" else "bowpad-host")
    host = subprocess.Popen(runner + [str(program)], cwd=top, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(host.stdout), daemon=True)
    reader.start()

    def printed(*parts):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and host.poll() is None:
            if any(part in line for line in list(lines) for part in parts):
                return True
            time.sleep(0.1)
        return any(part in line for line in list(lines) for part in parts)

    started = printed("pairing code", "cannot listen")
    output = "".join(lines)
    if "cannot listen on 0.0.0.0 port 8443" in output:
        print(f"skip  {target}: README.txt's first step: port 8443 is taken here", flush=True)
        host.kill()
        host.wait()
        return
    # On 8443, or on the free port it took when another program holds that one.
    found = re.search(r"https://\S+:(\d+)/\?code=(\S+)", output)
    ok = check(started and found is not None,
               f"{target}: README.txt's first step starts the phone's page")
    if found:
        served = fetch(f"https://127.0.0.1:{found.group(1)}/?code={found.group(2)}")
        ok &= check(served[0] == 200 and "<html" in served[1],
                    f"{target}: README.txt's first step serves the phone's page")
        offered = fetch(f"https://127.0.0.1:{found.group(1)}/certificate?code={found.group(2)}")
        ok &= check(offered[1].startswith("-----BEGIN CERTIFICATE-----")
                    and "PRIVATE" not in offered[1],
                    f"{target}: the page offers the authority's certificate alone")
    # As Ctrl-C would end it; under Wine, a SIGINT to the Windows process.
    stopped = windows_process(host.pid) if target == "win32" else host.pid
    if stopped:
        os.kill(stopped, signal.SIGINT if target == "win32" else signal.SIGTERM)
    try:
        host.wait(timeout=120)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
    reader.join(timeout=30)
    output = "".join(lines)
    ok &= check(host.returncode == 130 and "session ended (interrupted)" in output
                and "Press Enter to close" not in output,
                f"{target}: the host ends on an interrupt and holds no console it does not own")
    if not ok:
        print(output[-3000:], file=sys.stderr)


def test_target(target, args, work):
    info = TARGETS[target]
    archive = args.packages / info["archive"].format(v=args.version)
    debug_archive = args.packages / info["debug"].format(v=args.version)
    if not check(archive.is_file() and debug_archive.is_file(), f"{target}: both archives made"):
        return
    top, files = unpack(archive, work / f"{target}-package")
    debug_top, debug_files = unpack(debug_archive, work / f"{target}-debug")
    expected = COMMON | SESSIONS | set(info["binaries"]) | info["more"]
    check(files == expected, f"{target}: the package holds its files"
          + (f" (missing {sorted(expected - files)}, extra {sorted(files - expected)})"
             if files != expected else ""))
    check(debug_files == {b + ".debug" for b in info["binaries"]},
          f"{target}: the debug archive holds one debug file per binary")
    check(top.name == debug_top.name, f"{target}: the debug archive unpacks over the package")
    check_binaries(target, top, debug_top)
    if target == "win32":
        versions = top / "licenses" / "VERSIONS.txt"
        text = versions.read_text() if versions.is_file() else ""
        check(re.search(r"^  OpenSSL \d+\.\d+\.\d+ ", text, re.M) is not None
              and re.search(r"^  qr-code-generator \d+\.\d+", text, re.M) is not None,
              "win32: licenses/VERSIONS.txt names the versions of OpenSSL and qr-code-generator")
    runner = [str(args.wine_run)] if target == "win32" else []
    if target == "win32":
        # One wineserver for all the programs: one that starts while the last one's server
        # ends dies at once.
        subprocess.run([str(args.wine_run), "--start-server"], check=True)
    try:
        check_versions(target, top, runner, args.version)
        example = build_example(target, top, work)
        if example:
            play_example(target, top, example, runner, work)
        take_first_step(target, top, runner, work)
    finally:
        if target == "win32":
            subprocess.run([str(args.wine_run), "--stop-server"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", type=Path, required=True)
    parser.add_argument("--version", help="default: the version in CMakeLists.txt")
    parser.add_argument("--linux", action="store_true")
    parser.add_argument("--win32", action="store_true")
    parser.add_argument("--wine-run", type=Path)
    args = parser.parse_args()
    args.packages = args.packages.resolve()
    if args.wine_run:
        args.wine_run = args.wine_run.resolve()  # the first step runs in the package's folder
    if not args.version:
        top_list = (Path(__file__).parents[2] / "CMakeLists.txt").read_text()
        args.version = re.search(r"project\(bowpad VERSION (\S+)", top_list).group(1)
    targets = [t for t in ("linux", "win32") if getattr(args, t)] or ["linux", "win32"]
    if "win32" in targets and not (args.wine_run and args.wine_run.is_file()):
        parser.error("win32 needs --wine-run")
    with tempfile.TemporaryDirectory(prefix="bowpad-package-") as work:
        for target in targets:
            test_target(target, args, Path(work))
    print(f"{len(failures)} failed" if failures else "all package checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
