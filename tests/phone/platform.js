'use strict';
// What the browser test does differently on each platform: natively on Linux, or the Windows
// build under Wine (BOWPAD_WINE_RUN names the build's wine-run, set by ctest for win32). Chromium
// runs on Linux either way, and reaches the programs over loopback.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const wineRun = process.env.BOWPAD_WINE_RUN || '';
const windows = wineRun !== '';

// The file and arguments that run one of our programs (file: its path without .exe).
function command(file, args) {
  return windows ? { file: wineRun, args: [`${file}.exe`, ...args] } : { file, args };
}

// Under Wine the Windows program's Unix process is the child of wine-run that bears its name.
function windowsProcess(child) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === child.pid && name.endsWith('.exe')) return Number(entry);
    } catch (e) { /* gone meanwhile */ }
  }
  return null;
}

// Asks a program to end as a user would: SIGTERM on Linux; Ctrl-C on Windows, which Wine makes
// of a SIGINT to the program's process. Both end the host's session as "interrupted".
function interrupt(child) {
  if (!windows) return child.kill('SIGTERM');
  const pid = windowsProcess(child);
  if (pid !== null) process.kill(pid, 'SIGINT');
}

// Ends a program at once, as a crash would, with no chance to say goodbye.
function kill(child) {
  if (!windows) return child.kill('SIGKILL');
  const pid = windowsProcess(child);
  if (pid !== null) process.kill(pid, 'SIGKILL');
}

// Where the host makes its own certificate when it starts with env: on Linux in
// XDG_CONFIG_HOME=config; on Windows in %APPDATA%, which Wine sets itself (to the build's Wine
// prefix), so that folder is emptied first. shown: the folder as the host names it; local: the
// same folder as this test opens it.
function certificateHome(config) {
  if (!windows) {
    const folder = path.join(config, 'bowpad');
    return { env: { XDG_CONFIG_HOME: config }, shown: folder, local: folder };
  }
  const run = (...args) => execFileSync(wineRun, args, { encoding: 'utf8' }).trim();
  const shown = `${run('cmd', '/c', 'echo %APPDATA%')}\\bowpad`;
  const local = run('winepath', '-u', shown);
  fs.rmSync(local, { recursive: true, force: true });
  return { env: {}, shown, local };
}

// Whether a key file's mode keeps it from others: 0600 on Linux; under Wine, whose access list
// for the user alone leaves the group bits as they were, nothing for others.
function keyModeIsPrivate(mode) {
  return windows ? (mode & 0o007) === 0 : (mode & 0o777) === 0o600;
}

module.exports = { windows, command, interrupt, kill, certificateHome, keyModeIsPrivate };
