#!/usr/bin/env python3
"""Checks the release packages as a host developer meets them on a machine that never built bowpad.

Each package is unpacked into an empty folder and checked: exactly the files it should hold, the
binaries stripped with a debug link whose checksum is that of the debug archive's file (and no
COFF symbols in the Windows ones), the Windows binaries importing only Windows' DLLs and the
package's own, the version in both tools' --version and in every Windows binary's version
resource, a licence in licenses/ for every part that the binaries' debug information shows, CRLF
line ends in the zip's .txt files, and no repository path in a document. Then a copy of the
package in an empty folder follows docs/integrating.md: its commands build the example host (the
Windows one with the cross-compiler the document names) and play its shot against the packaged
bowpad-game (Windows under Wine); README.txt gives the same commands. Without FifoInt.dll the
example must warn.

  tests/package/test_packages.py --packages build/packages [--version V] [--linux] [--win32]
        [--wine-run build/win32/wine-run]
"""
import argparse
import os
import re
import shutil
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
    "examples/CMakeLists.txt", "examples/example_host.cpp", "examples/example-host.script",
    "docs/integrating.md", "docs/phone.md", "licenses/VERSIONS.txt",
}
REPOSITORY = Path(__file__).resolve().parents[2]
SESSIONS = {"sessions/" + p.name for p in (REPOSITORY / "sessions").glob("*.jsonl")}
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
                 "licenses/OpenSSL-LICENSE.txt", "licenses/qr-code-generator-README.md"},
        "objdump": "i686-w64-mingw32-objdump",
        "objcopy": "i686-w64-mingw32-objcopy",
    },
}
MODULE_EXPORTS = {"Mod_GetVersion", "Mod_SetDataInfo", "Mod_SetUserInfo", "Mod_Init_V3",
                  "Mod_Exit", "Mod_OnAcclermeter", "Mod_OnKeyMap", "Mod_OnTouch", "Mod_OnEvent"}

# What a Windows binary of the package may import besides the package's own DLLs: Windows' own.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
                "ole32.dll", "ws2_32.dll", "mswsock.dll", "iphlpapi.dll", "crypt32.dll",
                "bcrypt.dll"}

# Where the parts of a binary come from, by the source folders in its debug information (the
# first that matches), and the library that stands for the part when a Linux binary loads it from
# the system instead of containing it. Every other part needs a licence in licenses/.
PARTS = [
    ("GCC runtime", r"/usr/lib/gcc/|/include/c\+\+/|/usr/include/[^/]+-linux-gnu/c\+\+/", None),
    ("winpthreads", r"mingw-w64-libraries/winpthreads", None),
    ("mingw-w64 runtime", r"mingw-w64-crt|/usr/i686-w64-mingw32/include|/usr/share/mingw-w64/",
     None),
    ("Boost", r"/usr/include/boost(/|$)", None),
    ("nlohmann/json", r"/usr/include/nlohmann(/|$)", None),
    ("CLI11", r"/usr/include/CLI(/|$)", None),
    ("OpenSSL", r"/openssl(/|$)", "libssl.so"),
    ("qr-code-generator", r"qr-code-generator/|/usr/include/qrcodegen(/|$)", "libqrcodegencpp.so"),
    ("libX11", r"/usr/include/X11(/|$)", "libX11.so"),
    ("GNU C Library", r"^/usr/include(/|$)", "libc.so"),
]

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
    if target == "win32":
        own = {p.name.lower() for p in (top / "bin").glob("*.dll")}
        for binary in info["binaries"]:
            count = coff_symbols(top / binary)
            check(count == 0, f"win32: {binary} has no COFF symbols (got {count})")
            check_imports(binary, top / binary, own)


def coff_symbols(binary):
    """NumberOfSymbols in the PE file's COFF header: what is left of the COFF symbol table."""
    data = binary.read_bytes()
    (header,) = struct.unpack_from("<I", data, 0x3C)  # e_lfanew, where "PE\0\0" starts
    (count,) = struct.unpack_from("<I", data, header + 16)
    return count


def check_imports(what, binary, own):
    out = run(["i686-w64-mingw32-objdump", "-p", str(binary)]).stdout
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", out)}
    extra = imported - WINDOWS_DLLS - own
    check(imported and not extra, f"win32: {what} imports only Windows' DLLs and the package's"
          + (f" (also {sorted(extra)})" if extra else ""))


def source_folders(objdump, debug_file):
    """The folders of the source files in a binary's line tables, less each unit's own folder
    (entry 0, where the compiler ran)."""
    out = run([objdump, "--dwarf=rawline", str(debug_file)]).stdout
    folders, in_table = set(), False
    for line in out.splitlines():
        if "The Directory Table" in line:
            in_table = True
        elif in_table and not line.strip():
            in_table = False
        elif in_table:
            entry = re.match(r"\s*(\d+)\s+(?:\(.*?\):\s*)?(\S.*)$", line)
            if entry and entry.group(1) != "0":
                folders.add(entry.group(2).strip())
    return folders


def own_relative(folder, target):
    """Whether a folder written relative to where the compiler ran is inside the repository: the
    compiler cache writes bowpad's own sources and generated headers so, relative to the build
    tree (build/<preset>, or a pass one level below it), while every other part keeps its absolute
    path."""
    if folder.startswith("/"):
        return False
    tree = REPOSITORY / "build" / target
    for base in (tree, tree / "pass"):
        resolved = Path(os.path.normpath(base / folder))
        if resolved != REPOSITORY and REPOSITORY in resolved.parents and resolved.is_dir():
            return True
    return False


def check_licences(target, top, debug_top):
    """Every part that the binaries' debug information shows has its licence in licenses/ and its
    version in VERSIONS.txt, but for a Linux binary's part that the system's library brings."""
    info = TARGETS[target]
    needed = set()
    if target == "linux":
        for binary in info["binaries"]:
            dynamic = run(["objdump", "-p", str(top / binary)]).stdout
            needed |= set(re.findall(r"NEEDED\s+(\S+)", dynamic))
    found, unknown = {}, set()
    for binary in info["binaries"]:
        for folder in source_folders(info["objdump"], debug_top / (binary + ".debug")):
            if folder.startswith(str(REPOSITORY)) or own_relative(folder, target):
                continue  # bowpad's own
            part = next((name for name, pattern, _ in PARTS if re.search(pattern, folder)), None)
            if part is None:
                unknown.add(folder)
            else:
                found.setdefault(part, set()).add(Path(binary).name)
    check(found and not unknown,
          f"{target}: every source folder in the debug information is bowpad's or a known part's"
          + (f" (not: {sorted(unknown)[:8]})" if unknown else ""))
    versions = top / "licenses" / "VERSIONS.txt"
    text = versions.read_text() if versions.is_file() else ""
    for part, binaries in sorted(found.items()):
        library = next(library for name, _, library in PARTS if name == part)
        if library and target == "linux" and any(n.startswith(library) for n in needed):
            print(f"      {target}: {part} comes from the system ({library}), not the package",
                  flush=True)
            continue
        line = re.search(rf"^  {re.escape(part)}\b.*?\s(\d+\.\d+\S*).*: (\S+)$", text, re.M)
        licence = top / "licenses" / line.group(2) if line else None
        check(licence is not None and licence.is_file() and licence.stat().st_size > 0,
              f"{target}: licenses/ holds the licence of {part} (in {', '.join(sorted(binaries))}),"
              " VERSIONS.txt its version")


def licence_files(top):
    """The files that licenses/VERSIONS.txt names."""
    versions = top / "licenses" / "VERSIONS.txt"
    text = versions.read_text() if versions.is_file() else ""
    return {"licenses/" + name for name in re.findall(r": (\S+)$", text, re.M)}


def crlf(data):
    """Lines, each ended by CR LF."""
    return data.count(b"\n") > 0 and data.count(b"\n") == data.count(b"\r\n")


def check_documents(target, top, files):
    """The zip's Notepad files have CRLF line ends; no document names a folder of the repository
    that the package does not hold."""
    if target == "win32":
        notepad = sorted(f for f in files if f == "README.txt" or
                         (f.startswith("licenses/") and f.endswith(".txt")))
        wrong = [f for f in notepad if not crlf((top / f).read_bytes())]
        check("README.txt" in notepad and not wrong,
              "win32: README.txt and licenses/*.txt have CRLF line ends" +
              (f" (not: {wrong})" if wrong else ""))
    else:
        check(b"\r" not in (top / "README.txt").read_bytes(), "linux: README.txt has LF line ends")
    tops = {f.split("/")[0] for f in files}
    folders = {p.name for p in REPOSITORY.iterdir() if p.is_dir() and not p.name.startswith(".")}
    folders = sorted(folders - tops | {"build"})
    path = re.compile(rf"(?<![\w.\\/-])({'|'.join(map(re.escape, folders))})[/\\]\w")
    named = {}
    for name in sorted(files):
        if name.startswith(("bin/", "sessions/", "licenses/")) or name.endswith((".a", ".def")):
            continue  # binaries, recordings and others' licence texts
        hits = sorted({m.group(0) for m in path.finditer((top / name).read_text(errors="replace"))})
        if hits:
            named[name] = hits
    check(not named, f"{target}: no document names a path of the repository"
          + (f" ({named})" if named else ""))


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


def host_path(target, path):
    # A Windows program under Wine reaches the Unix root as drive Z:.
    return "Z:" + str(path) if target == "win32" else str(path)


COMMAND_LANGUAGES = {"sh", "bat"}
NOT_RUN = "not run by the package test"


def code_blocks(markdown):
    """Each fenced block as (language, its lines, the text between it and the block before)."""
    blocks, last = [], 0
    for block in re.finditer(r"^```(\w*)\n(.*?)^```$", markdown, re.M | re.S):
        blocks.append((block.group(1), block.group(2).strip().splitlines(),
                       markdown[last:block.start()]))
        last = block.end()
    return blocks


def example_blocks(integrating):
    """The blocks of "The example, built and played", by its subsections."""
    marker = "\n## The example, built and played\n"
    if marker not in integrating:
        return {}
    section = integrating.split(marker, 1)[1].split("\n## ", 1)[0]
    parts = {}
    for part in section.split("\n### ")[1:]:
        title, body = part.split("\n", 1)
        parts[title.strip()] = code_blocks(body)
    return parts


def readme_commands(readme):
    """The commands of README.txt's "For host developers": its lines indented by two spaces."""
    lines = readme.splitlines()
    if "For host developers" not in lines:
        return []
    commands = []
    for line in lines[lines.index("For host developers") + 2:]:
        if re.fullmatch(r"-+", line):
            break  # the next heading's underline
        if re.match(r"  \S", line):
            commands.append(line.strip())
    return commands


def check_snippet(target, top, integrating):
    """The CMake lines integrating.md shows are the example's own, which the test builds."""
    snippet = next((lines for language, lines, _ in code_blocks(integrating)
                    if language == "cmake"), [])
    own = {line.split("#")[0].strip() for line in (top / "examples/CMakeLists.txt").read_text()
           .splitlines()}
    shown = [line.split("#")[0].strip() for line in snippet if line.split("#")[0].strip()]
    check(shown and all(line in own for line in shown),
          f"{target}: integrating.md's CMake lines are those of examples/CMakeLists.txt")


def check_thread_models(top, work):
    """As integrating.md says: the headers compile with both thread models, the example needs
    posix threads."""
    source = work / "headers.cpp"
    source.write_text("#include <bowpad/module_api.h>\n#include <bowpad/fifo_api.h>\n"
                      "int main() { return 0; }\n")
    env = dict(os.environ, LC_ALL="C")
    compiler = ["i686-w64-mingw32-g++-win32", "-std=c++17", "-fsyntax-only", "-I",
                str(top / "include")]
    headers = run(compiler + [str(source)], env=env)
    example = run(compiler + [str(top / "examples/example_host.cpp")], env=env)
    check(headers.returncode == 0 and example.returncode != 0
          and "'mutex' in namespace 'std' does not name a type" in example.stderr,
          "win32: the headers compile with the win32 thread model, the example only with posix")


def follow_integrating(target, top, runner, work):
    """In a copy of the package in an empty folder, with nothing but the programs on the PATH,
    runs integrating.md's commands: the example host builds and plays its shot."""
    copy = work / f"developer-{target}" / top.name
    copy.parent.mkdir()
    shutil.copytree(top, copy, symlinks=True)
    home, runtime = work / f"home-{target}", work / f"runtime-{target}"
    home.mkdir()
    runtime.mkdir(mode=0o700)  # the Linux channel's socket folder, away from any other run's
    env = {"PATH": os.environ["PATH"], "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime)}

    integrating = (copy / "docs/integrating.md").read_text()
    check_snippet(target, copy, integrating)
    parts = example_blocks(integrating)
    play_language = "sh" if target == "linux" else "bat"
    blocks = parts.get("On Linux" if target == "linux" else "On Windows", [])
    shown_not_run = [b for b in blocks if NOT_RUN in b[2]]
    to_run = [b for b in blocks if b not in shown_not_run]
    if target == "linux":
        builds, plays = to_run[:-2], to_run[-2:]
    else:
        builds = [b for b in to_run if b[0] == "sh"]
        plays = [b for b in to_run if b[0] == "bat"]
    every = [b[:2] for b in code_blocks(integrating) if b[0] in COMMAND_LANGUAGES]
    inside = [b[:2] for part in parts.values() for b in part]
    check(every and sorted(every) == sorted(inside),
          f"{target}: every command in integrating.md is in its example's steps")
    if not check(builds and len(plays) == 2 and all(b[0] == play_language and len(b[1]) == 1
                                                    for b in plays),
                 f"{target}: integrating.md gives the commands that build and play the example"):
        return
    readme = readme_commands((copy / "README.txt").read_text())
    documented = [line for b in blocks if b[0] == play_language for line in b[1]]
    check(readme == documented, f"{target}: README.txt gives integrating.md's commands"
          + ("" if readme == documented else f" (README.txt: {readme})"))

    for _, lines, _ in builds:
        built = run(["bash", "-e", "-c", "\n".join(lines)], cwd=copy, env=env, timeout=900)
        if not check(built.returncode == 0, f"{target}: integrating.md's {lines[-1]!r} builds"):
            print(built.stdout[-3000:], built.stderr[-3000:], file=sys.stderr)
            return
    (game_line,), (host_line,) = plays[0][1], plays[1][1]
    example = copy / host_line.split()[0].replace("\\", "/")
    if target == "win32":
        check_imports(example.name, example, {"bowpad.dll", "fifoint.dll"})

    def started(line):
        if target == "linux":
            command = ["bash", "-c", "exec " + line]
        else:
            command = runner + line.split()  # a prompt's command line without quotes
        return subprocess.Popen(command, cwd=copy, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)

    # The game first, as the document has it: it waits up to a minute for the host.
    game = started(game_line)
    host = started(host_line)
    outputs = []
    for program in (host, game):
        try:
            outputs.append(program.communicate(timeout=300)[0])
        except subprocess.TimeoutExpired:
            program.kill()
            outputs.append(program.communicate()[0] + "\n(killed after 300 s)")
    host_out, game_out = outputs
    ok = host.returncode == 0 and "one shot played" in host_out and game.returncode == 0
    check(ok, f"{target}: by integrating.md's commands the example host plays a shot against the "
          "packaged bowpad-game")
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
    stem = info["archive"].format(v=args.version).rsplit(".", 2 if target == "linux" else 1)[0]
    config = top / "lib/cmake/bowpad/bowpadConfigVersion.cmake"
    check(top.name == stem and config.is_file()
          and f'set(PACKAGE_VERSION "{args.version}")' in config.read_text(),
          f"{target}: the package is {stem}, and find_package finds version {args.version}")
    expected = COMMON | SESSIONS | set(info["binaries"]) | info["more"] | licence_files(top)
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
    check_licences(target, top, debug_top)
    check_documents(target, top, files)
    runner = [str(args.wine_run)] if target == "win32" else []
    if target == "win32":
        # One wineserver for all the programs: one that starts while the last one's server
        # ends dies at once.
        subprocess.run([str(args.wine_run), "--start-server"], check=True)
    try:
        check_versions(target, top, runner, args.version)
        if target == "win32":
            check_thread_models(top, work)
        follow_integrating(target, top, runner, work)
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
