'use strict';
// What a browser test of the page needs besides the page: our programs, their output lines
// waited on, and headless Chromium on a fresh profile (with a home of its own where a test gives
// one: Chromium on Linux trusts the authorities of $HOME/.pki/nssdb).

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');
const platform = require('./platform');

const kWaitMs = 15000;

function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(folder, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch (e) { /* next */ }
  }
  return null;
}

// A program of ours: its output lines kept, written to $PHONE_TEST_ARTIFACTS/<name>.log, and
// waited on.
class Program {
  // input: the program's standard input is a pipe that type() writes to.
  constructor(name, file, args, env = {}, { input = false } = {}) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.log = fs.createWriteStream(path.join(process.env.PHONE_TEST_ARTIFACTS, name + '.log'));
    const run = platform.command(file, args);
    this.process = spawn(run.file, run.args, { env: { ...process.env, ...env },
                                               stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
    this.exit = new Promise((resolve) => this.process.on('exit', (code, signal) =>
      resolve(code === null ? signal : code)));
    for (const stream of [this.process.stdout, this.process.stderr]) {
      readline.createInterface({ input: stream }).on('line', (line) => this.take(line));
    }
  }

  take(line) {
    this.lines.push(line);
    this.log.write(line + '\n');
    this.waiters = this.waiters.filter((waiter) => !waiter.check());
  }

  // The index of the first line from `from` on that matches, once there is one.
  waitFor(pattern, from = 0) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(
        `${this.name} printed no line matching ${pattern} in ${kWaitMs} ms; its last lines:\n` +
        this.lines.slice(-15).join('\n'))), kWaitMs);
      const waiter = { check: () => {
        const index = this.lines.findIndex((line, i) => i >= from && pattern.test(line));
        if (index < 0) return false;
        clearTimeout(timer);
        resolve(index);
        return true;
      } };
      if (!waiter.check()) this.waiters.push(waiter);
    });
  }

  type(text) { this.process.stdin.write(text); }

  count(pattern, from = 0) {
    return this.lines.filter((line, i) => i >= from && pattern.test(line)).length;
  }

  // The first line that matches pattern, or (without one before the program ends) null.
  async firstOf(pattern) {
    const index = await Promise.race([this.waitFor(pattern), this.exit.then(() => -1)]);
    return index < 0 ? this.lines.find((line) => pattern.test(line)) || null : this.lines[index];
  }

  async exited() {
    const timer = setTimeout(() => this.process.kill('SIGKILL'), kWaitMs);
    const code = await this.exit;
    clearTimeout(timer);
    return code;
  }

  stop() { if (this.process.exitCode === null) platform.interrupt(this.process); }
}

// Headless Chromium on a fresh profile, with a DevTools endpoint for playwright-core. env: what
// it runs with besides this process's environment; args: more of its switches.
async function startChromium({ env = {}, args = [] } = {}) {
  const executable = findOnPath('chromium');
  if (!executable) throw new Error('chromium is not on PATH (Debian package chromium)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bowpad-chromium-'));
  const switches = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                    '--disable-background-networking', '--disable-component-update',
                    '--disable-sync', '--disable-crash-reporter', `--user-data-dir=${profile}`,
                    '--remote-debugging-port=0', ...args];
  // Chromium's sandbox cannot run as root; only tests start it without.
  if (process.getuid && process.getuid() === 0) switches.push('--no-sandbox');
  const child = spawn(executable, [...switches, 'about:blank'],
                      { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('chromium gave no DevTools address:\n' + text)),
                             kWaitMs);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const found = text.match(/DevTools listening on (ws:\/\/\S+)/);
      if (found) { clearTimeout(timer); resolve(found[1]); }
    });
    child.on('exit', () => reject(new Error('chromium ended:\n' + text)));
  });
  child.stderr.resume();
  const browser = await chromium.connectOverCDP(endpoint);
  return { browser, child, profile };
}

async function stopChromium(started) {
  if (!started) return;
  const { browser, child, profile } = started;
  const ended = new Promise((resolve) => child.exitCode !== null ? resolve() : child.on('exit', resolve));
  await browser.close().catch(() => {});
  const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
  child.kill('SIGTERM');
  await ended;
  clearTimeout(killer);
  // Chromium's helper processes may still be writing to the profile for a moment.
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.warn(`left the profile ${profile} behind: ${e.message}`);
  }
}

module.exports = { kWaitMs, findOnPath, Program, startChromium, stopChromium };
