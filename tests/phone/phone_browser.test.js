'use strict';
// The phone page in a real browser. Headless Chromium, driven through the DevTools protocol,
// plays the phone: its motion sensors and touches are emulated. It plays a round against
// bowpad-host --phone and bowpad-game over the real FIFO library, then the same page is served
// over HTTPS with the host's own certificate.
//
//   BOWPAD_BIN=build/linux/bin PHONE_TEST_ARTIFACTS=DIR node --test phone_browser.test.js
//
// DIR receives a screenshot of each screen at two phone sizes (<screen>-390x844.png and
// <screen>-360x740.png), the programs' output and the recorded sessions.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');
const platform = require('./platform');

const bin = process.env.BOWPAD_BIN;
const artifacts = process.env.PHONE_TEST_ARTIFACTS;
const kWaitMs = 15000;
const G = 9.80665;  // the page sends m/s²
// Poses in the trace's axes (README.md, "Session traces"): hanging at the side, top down;
// pointing at the target with the screen up and the top 15° above the horizon.
const kLowered = [0, -G, 0];
// Held up to read the screen, as a player pressing Start does: top up, screen towards the face.
const kReading = [0, 0.7 * G, 0.7 * G];
const kRaised = [0, 0.26 * G, 0.97 * G];
const kAimRight = [0.09 * G, 0.26 * G, 0.96 * G];  // the right edge raised by 5°
const kSessionNote = 'captured from headless Chromium with emulated motion sensors and touches ' +
                     '(tests/phone), not from a real phone';

function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(folder, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch (e) { /* next */ }
  }
  return null;
}

// A program of ours: its output lines kept, written to DIR/<name>.log, and waited on.
class Program {
  constructor(name, file, args, env = {}) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.log = fs.createWriteStream(path.join(artifacts, name + '.log'));
    const run = platform.command(file, args);
    this.process = spawn(run.file, run.args, { env: { ...process.env, ...env },
                                               stdio: ['ignore', 'pipe', 'pipe'] });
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

  async exited() {
    const timer = setTimeout(() => this.process.kill('SIGKILL'), kWaitMs);
    const code = await this.exit;
    clearTimeout(timer);
    return code;
  }

  stop() { if (this.process.exitCode === null) platform.interrupt(this.process); }
}

// Headless Chromium on a fresh profile, with a DevTools endpoint for playwright-core.
async function startBrowser() {
  const executable = findOnPath('chromium');
  assert.ok(executable, 'chromium is not on PATH (Debian package chromium)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bowpad-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--disable-crash-reporter', `--user-data-dir=${profile}`,
                '--remote-debugging-port=0'];
  // Chromium's sandbox cannot run as root; only tests start it without.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const child = spawn(executable, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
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

// A phone's screen, in CSS pixels, with touch; and a smaller one for the screenshots.
const kPhoneScreen = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
                       isMobile: true, hasTouch: true };
const kSmallScreen = { width: 360, height: 740 };

// One screenshot of the page at each phone size, kept to be looked at.
async function keepScreenshots(page, name) {
  const size = page.viewportSize();
  for (const { width, height } of [size, kSmallScreen]) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(artifacts, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize(size);
}

// The page's big text, once it reads as expected.
async function waitForTitle(page, title) {
  try {
    await page.waitForFunction((expected) =>
      document.getElementById('title').textContent === expected, title, { timeout: kWaitMs });
  } catch (e) {
    const shown = await page.innerText('body').catch(() => '(no page)');
    throw new Error(`the page never said "${title}"; it shows:\n${shown}`);
  }
}

async function waitForConnection(page, connection) {
  await page.waitForFunction((expected) => document.getElementById('bar').dataset.state === expected,
                             connection, { timeout: kWaitMs });
}

// One phone: a page of a phone-like context, and an accelerometer held in one pose.
class EmulatedPhone {
  constructor(context) { this.context = context; }

  // sign -1: an engine that reports the opposite sign of the usual convention (iOS's WebKit).
  // initScript runs in the page before its own script does.
  async open(address, { sign = 1, initScript } = {}) {
    this.sign = sign;
    await this.context.grantPermissions(['accelerometer', 'gyroscope'],
                                        { origin: new URL(address).origin });
    this.page = await this.context.newPage();
    if (initScript) await this.page.addInitScript(initScript);
    this.cdp = await this.context.newCDPSession(this.page);
    // Chromium fires devicemotion only when all three of its motion sensors give readings.
    for (const type of ['accelerometer', 'linear-acceleration', 'gyroscope']) {
      await this.cdp.send('Emulation.setSensorOverrideEnabled', { enabled: true, type });
      await this.setReading(type, [0, 0, 0]);
    }
    await this.hold(kReading);
    return this.page.goto(address);
  }

  setReading(type, [x, y, z]) {
    return this.cdp.send('Emulation.setSensorOverrideReadings',
                         { type, reading: { xyz: { x, y, z } } });
  }

  hold(pose) {
    this.pose = pose;
    return this.setReading('accelerometer', pose.map((value) => value * this.sign));
  }

  // From the pose held to another, in a quarter of a second, as an arm would.
  async turn(pose) {
    const from = this.pose;
    for (let step = 1; step <= 10; ++step) {
      await this.hold(from.map((value, axis) => value + (pose[axis] - value) * step / 10));
      await this.page.waitForTimeout(25);
    }
  }

  async start() {
    await this.page.click('#start');
  }

  // Motion flows, its axes checked; then the phone hangs at the player's side.
  async moving() {
    await this.page.waitForFunction(() => document.getElementById('motion').textContent
                                            .startsWith('on'), null, { timeout: kWaitMs });
    await this.hold(kLowered);
  }

  async connected() { await waitForConnection(this.page, 'connected'); }

  // One finger, the same one throughout (id), as a person's would be.
  touch(type, x, y) {
    return this.cdp.send('Input.dispatchTouchEvent',
                         { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
  }
}

function pageAddress(host) {
  const line = host.lines.find((text) => /https?:\/\/\S+\?code=/.test(text));
  return line.match(/(https?:\/\/\S+)/)[1];
}

// The recorded session, with a note in front that says where it came from.
function keepSession(record, name) {
  const lines = fs.readFileSync(record, 'utf8').split('\n').filter((line) => line !== '');
  const note = JSON.stringify({ t: 0, note: kSessionNote });
  fs.writeFileSync(path.join(artifacts, name), [note, ...lines].join('\n') + '\n');
  return lines.map((line) => JSON.parse(line));
}

let chromiumProcess;
before(async () => {
  assert.ok(bin && artifacts, 'set BOWPAD_BIN and PHONE_TEST_ARTIFACTS');
  fs.mkdirSync(artifacts, { recursive: true });
  chromiumProcess = await startBrowser();
});

after(async () => {
  if (!chromiumProcess) return;
  const { browser, child, profile } = chromiumProcess;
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
});

describe('a round played on the emulated phone', () => {
  const channel = `bowpad-phone-test-${process.pid}`;
  const record = path.join(artifacts, 'round.record.jsonl');
  let host, game, context, phone, address;

  before(async () => {
    host = new Program('host', path.join(bin, 'bowpad-host'),
                       ['--phone', '--phone-port', '0', '--phone-bind', '127.0.0.1',
                        '--set', `FifoSvrName=${channel}`, '--record', record]);
    await host.waitFor(/pairing code/);
    address = pageAddress(host);
    const script = path.join(artifacts, 'round.script');
    // Every scene in turn, each left by what the page makes the player do.
    fs.writeFileSync(script, [
      '# the game\'s side of tests/phone/phone_browser.test.js',
      'expect DevStat:1', 'send Scene:Menu', 'expect Esc', 'send Scene:UserReady',
      'expect Act:UserReady', 'expect Act:Lift', 'expect Act:FetchArrow', 'expect Act:Shoot',
      'expect Cancel:Laydown', 'send Scene:NoAct', 'expect Esc', 'send Scene:Shake',
      'expect DevStat:0', 'expect DevStat:1', 'send CloseGame', ''].join('\n'));
    game = new Program('game', path.join(bin, 'bowpad-game'),
                       ['--channel', channel, '--rounds', '0', '--script', script,
                        '--connect-timeout', String(kWaitMs)]);
    await game.waitFor(/^connected to /);
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
    phone = new EmulatedPhone(context);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    for (const program of [game, host]) if (program) program.stop();
  });

  it('refuses a wrong pairing code, for the page and for its socket', async () => {
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?code=[2-9A-Z]{8}$/);
    const code = address.split('code=')[1];
    const wrong = code.slice(0, -1) + (code.endsWith('A') ? 'B' : 'A');
    const stranger = await context.newPage();
    const response = await stranger.goto(address.replace(code, wrong));
    assert.equal(response.status(), 403);
    assert.match(await stranger.innerText('h1'), /out of date/);
    await keepScreenshots(stranger, 'wrong-code');
    await host.waitFor(/phone \| refused a connection from 127\.0\.0\.1: no valid pairing code/);

    await stranger.goto(address);
    const socket = await stranger.evaluate((wrongCode) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws?code=${wrongCode}`);
      ws.onopen = () => resolve('open');
      ws.onclose = () => resolve('closed');
    }), wrong);
    assert.equal(socket, 'closed');
    await stranger.close();
    // Only the address lines show the code; no refusal shows what was offered.
    for (const line of host.lines.filter((text) => text.includes('refused'))) {
      assert.ok(!line.includes(code) && !line.includes(wrong), line);
    }
  });

  it('the Menu is a touchpad whose Back gives Esc at the game', async () => {
    const response = await phone.open(address);
    assert.equal(response.status(), 200);
    await keepScreenshots(phone.page, 'start');
    await phone.start();
    await phone.connected();
    await host.waitFor(/phone \| phone connected from 127\.0\.0\.1/);
    await game.waitFor(/^recv DevStat:1/);
    await phone.moving();
    await waitForTitle(phone.page, 'Touchpad');
    assert.match(await phone.page.innerText('#hint'), /Tap to click; two fingers drag/);
    await phone.page.waitForFunction(() => /^[1-9]\d* Hz · \d+ ms$/.test(
      document.getElementById('link').textContent), null, { timeout: kWaitMs });
    await keepScreenshots(phone.page, 'menu');
    // Turned sideways, the page asks to be held upright.
    assert.equal(await phone.page.isVisible('#portrait'), false);
    await phone.page.setViewportSize({ width: 844, height: 390 });
    await phone.page.waitForSelector('#portrait', { state: 'visible', timeout: kWaitMs });
    await phone.page.screenshot({ path: path.join(artifacts, 'portrait-hint-844x390.png') });
    await phone.page.setViewportSize(kPhoneScreen.viewport);
    await phone.page.tap('#back');
    await game.waitFor(/^recv Esc/);
    await host.waitFor(/phone \| key 0 state 1/);
    await host.waitFor(/phone \| key 0 state 0/);
  });

  it('UserReady asks for a tap, and raising the phone in Ready sends Act:Lift', async () => {
    await waitForTitle(phone.page, 'Tap when ready');
    await keepScreenshots(phone.page, 'user-ready');
    await phone.touch('touchStart', 200, 500);
    await phone.touch('touchEnd');
    await game.waitFor(/^recv Act:UserReady: the player is ready/);
    await waitForTitle(phone.page, 'Raise the bow');
    await keepScreenshots(phone.page, 'ready');
    await phone.page.waitForTimeout(500);  // hanging at the side for a moment
    await phone.turn(kRaised);
    await game.waitFor(/^recv Act:Lift: bow lifted/);
  });

  it('a touch-up in the Target scene sends Act:Shoot, and the hit flashes the page', async () => {
    await host.waitFor(/module\| ReadFromClient:Scene:Lift/);
    await waitForTitle(phone.page, 'Take an arrow');
    await keepScreenshots(phone.page, 'lift');
    await phone.page.waitForTimeout(500);
    await phone.touch('touchStart', 200, 420);
    await game.waitFor(/^recv Act:FetchArrow/);
    const target = await host.waitFor(/module\| ReadFromClient:Scene:Target/);
    // The finger that took the arrow is still down: the bow is being drawn.
    await waitForTitle(phone.page, 'Drawing… release to shoot');
    await keepScreenshots(phone.page, 'target-drawing');
    await host.waitFor(/module\| Angle:0:-\d+$/, target);  // above the horizon: negative Y
    await phone.page.waitForTimeout(500);
    await phone.turn(kAimRight);
    await host.waitFor(/module\| Angle:[1-9]\d*:-\d+$/, target);
    await phone.page.waitForTimeout(500);
    await phone.touch('touchMove', 204, 424);
    await phone.touch('touchEnd');
    const shot = await game.waitFor(/^recv Act:Shoot: hit, \d+ points/);
    await host.waitFor(/phone \| vibrates \(the game asked\)/);
    await phone.page.waitForFunction(() => document.body.dataset.flashes === '1', null,
                                     { timeout: kWaitMs });

    // Still raised, so the bow goes up again in the next Ready scene; lowering lays it down.
    await game.waitFor(/^recv Act:Lift/, shot);
    await phone.page.waitForTimeout(500);
    await phone.turn(kLowered);
    await game.waitFor(/^recv Cancel:Laydown/, shot);
  });

  it('NoAct asks the player to wait, and Shake to shake', async () => {
    await waitForTitle(phone.page, 'Please wait');
    await keepScreenshots(phone.page, 'no-act');
    const escapes = game.lines.length;
    await phone.page.tap('#back');
    await game.waitFor(/^recv Esc/, escapes);
    await waitForTitle(phone.page, 'Shake!');
    await keepScreenshots(phone.page, 'shake');
  });

  it('closing the page gives DevStat:0 at the game, and a new page resumes', async () => {
    const closedAt = game.lines.length;
    await phone.page.close();
    await game.waitFor(/^recv DevStat:0/, closedAt);
    await host.waitFor(/phone \| phone gone \((the page was closed|lost: .+)\)$/);

    const again = new EmulatedPhone(context);
    await again.open(address);
    await again.start();
    // The game's script closes the game at this, so the page may not stay connected for long.
    await game.waitFor(/^recv DevStat:1/, closedAt);
    await game.waitFor(/^script done/);

    // The script's CloseGame ends the host, whose going ends the game.
    assert.equal(await host.exited(), 0);
    assert.equal(await game.exited(), 0);
  });

  it('records the session in the trace format, and the record replays', async () => {
    const inputs = keepSession(record, 'phone-round.jsonl');
    assert.ok(inputs.filter((input) => input.accel).length > 50);
    const touches = inputs.filter((input) => input.touch).map((input) => input.touch);
    assert.deepEqual(touches.map((touch) => [touch.phase, touch.count, touch.x, touch.y]),
                     [[0, 1, 200, 500], [3, 0, 200, 500],
                      [0, 1, 200, 420], [1, 1, 204, 424], [3, 0, 204, 424]]);
    assert.ok(touches[4].time > touches[2].time);
    const keys = inputs.filter((input) => input.key).map((input) => input.key);
    assert.deepEqual(keys, [[0, 1], [0, 0], [0, 1], [0, 0]]);
    assert.deepEqual(inputs.filter((input) => input.event).map((input) => input.event), [[2, 0]]);
    // Chromium reports motion to 0.1 m/s², a hundredth of a g.
    const raised = inputs.find((input) => input.accel && input.accel[2] > 0.95);
    raised.accel.forEach((value, axis) => assert.ok(Math.abs(value - kRaised[axis] / G) < 0.01));
    for (let i = 1; i < inputs.length; ++i) assert.ok(inputs[i].t >= inputs[i - 1].t);

    const replay = new Program('replay', path.join(bin, 'bowpad-host'),
                               ['--replay', path.join(artifacts, 'phone-round.jsonl'),
                                '--speed', '4', '--linger', '0.2',
                                '--set', `FifoSvrName=${channel}-replay`]);
    await replay.waitFor(/module\| Act:Lift/);
    assert.equal(await replay.exited(), 0);
  });
});

// A host without a game, on a port of its own, plain HTTP on loopback.
function startHost(name, { port = 0, record, newCode = false } = {}) {
  const args = ['--phone', '--phone-port', String(port), '--phone-bind', '127.0.0.1',
                '--set', `FifoSvrName=bowpad-phone-${name}-${process.pid}`];
  if (record) args.push('--record', record);
  if (newCode) args.push('--new-code');  // the code is kept from one start to the next
  return new Program(name, path.join(bin, 'bowpad-host'), args);
}

describe('what the page tells the player', () => {
  let host, context;

  before(async () => {
    host = startHost('host-states');
    await host.waitFor(/pairing code/);
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    if (host) host.stop();
  });

  it('warns in the terminal that a loopback address is out of a phone\'s reach', () => {
    assert.ok(host.lines.some((line) => /phone \| .*loopback.*a phone cannot reach it/.test(line)));
    assert.ok(!host.lines.some((line) => /open this address on the phone/.test(line)));
  });

  it('a second phone is told another one is connected, and gets in once it has gone',
     async () => {
    const first = new EmulatedPhone(context), second = new EmulatedPhone(context);
    await first.open(pageAddress(host));
    await first.start();
    await first.connected();
    await second.open(pageAddress(host));
    await second.start();
    await waitForConnection(second.page, 'busy');
    await waitForTitle(second.page, 'Another phone is connected');
    await keepScreenshots(second.page, 'another-phone');
    const refusals = host.lines.filter((line) => /already connected/.test(line)).length;
    assert.ok(refusals >= 1);
    await first.page.close();
    await second.connected();
    await second.page.close();
  });

  it('motion refused is a blocking error, and Try again asks again', async () => {
    const phone = new EmulatedPhone(context);
    // iOS's permission question, answered as the test says.
    await phone.open(pageAddress(host), { initScript: () => {
      window.motionAnswer = 'denied';
      DeviceMotionEvent.requestPermission = () => Promise.resolve(window.motionAnswer);
    } });
    await phone.start();
    await waitForTitle(phone.page, 'Motion is off');
    assert.equal(await phone.page.isVisible('#retry'), true);
    assert.notEqual(await phone.page.getAttribute('#bar', 'data-tone'), 'good');
    await phone.connected();  // connected, yet not shown as fine
    assert.equal(await phone.page.innerText('#status'), 'Connected, but motion is off');
    await keepScreenshots(phone.page, 'motion-off');
    await phone.page.evaluate(() => { window.motionAnswer = 'granted'; });
    await phone.page.click('#retry');
    await phone.moving();
    await waitForTitle(phone.page, 'Waiting for the game');
    assert.equal(await phone.page.getAttribute('#bar', 'data-tone'), 'good');
    await keepScreenshots(phone.page, 'waiting-for-game');
    await phone.page.close();
  });

  it('an engine without motion readings is a blocking error too', async () => {
    const bare = await chromiumProcess.browser.newContext(kPhoneScreen);
    const page = await bare.newPage();
    await page.addInitScript(() => { delete window.DeviceMotionEvent; });
    await page.goto(pageAddress(host));
    await page.click('#start');
    await waitForTitle(page, 'No motion readings');
    assert.equal(await page.isVisible('#retry'), true);
    await bare.close();
  });
});

describe('other engines\' motion', () => {
  const record = path.join(artifacts, 'engines.record.jsonl');
  let host, context;

  before(async () => {
    host = startHost('host-engines', { record });
    await host.waitFor(/pairing code/);
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    if (host) host.stop();
  });

  it('inverted readings are detected at Start and corrected, so raising still lifts', async () => {
    const phone = new EmulatedPhone(context);
    await phone.open(pageAddress(host), { sign: -1 });
    await phone.start();
    await phone.connected();
    await phone.moving();
    assert.match(await phone.page.innerText('#motion'), /axes inverted, corrected/);
    await keepScreenshots(phone.page, 'inverted-axes');
    const from = host.lines.length;
    await phone.page.waitForTimeout(500);
    await phone.turn(kRaised);
    await host.waitFor(/module\| Act:Lift/, from);
    await phone.page.waitForTimeout(300);
    await phone.turn(kLowered);
    await host.waitFor(/module\| Cancel:Laydown/, from);
    // Check again looks anew: an engine with the usual signs now reads as standard.
    phone.sign = 1;
    await phone.hold(kReading);
    await phone.page.click('#recheck');
    await phone.page.waitForFunction(() => document.getElementById('motion').textContent ===
                                           'on · standard axes', null, { timeout: kWaitMs });
    await phone.page.close();
    await host.waitFor(/phone \| phone gone/);
  });

  it('a fast engine\'s readings reach the host at the steady rate, and a mouse drives the pad',
     async () => {
    const desktop = await chromiumProcess.browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await desktop.newPage();
    // An engine that fires 300 readings a second, far beyond 50: at every timer tick as many as
    // are due, however late the tick.
    await page.addInitScript(() => {
      window.fired = 0;
      const since = performance.now();
      setInterval(() => {
        while (window.fired < (performance.now() - since) * 0.3) {
          ++window.fired;
          window.dispatchEvent(new DeviceMotionEvent('devicemotion', {
            accelerationIncludingGravity: { x: 0, y: 6.9, z: 6.9 } }));
        }
      }, 4);
    });
    await page.goto(pageAddress(host));
    await page.click('#start');
    await waitForConnection(page, 'connected');
    await page.waitForFunction(() => document.getElementById('motion').textContent.startsWith('on'),
                               null, { timeout: kWaitMs });
    // The mouse's press and release mark the measured stretch in the host's record.
    await page.mouse.move(100, 400);
    await page.mouse.down();
    const firedBefore = await page.evaluate(() => window.fired);
    const started = Date.now();
    await host.waitFor(/phone \| touch down at \(100, 400\)/);
    await page.waitForTimeout(2000);
    await page.mouse.up();
    const fired = (await page.evaluate(() => window.fired)) - firedBefore;
    const firedSeconds = (Date.now() - started) / 1000;
    await host.waitFor(/phone \| touch up at \(100, 400\)/);
    assert.match(await page.innerText('#link'), /^[1-9]\d* Hz · \d+ ms$/);
    await keepScreenshots(page, 'desktop-pointer');
    await desktop.close();
    host.stop();
    assert.equal(await host.exited(), 130);

    const inputs = fs.readFileSync(record, 'utf8').split('\n').filter((line) => line !== '')
                     .map((line) => JSON.parse(line));
    const down = inputs.findIndex((input) => input.touch && input.touch.phase === 0);
    const up = inputs.findIndex((input, i) => i > down && input.touch && input.touch.phase === 3);
    assert.ok(down >= 0 && up > down);
    // The page's own clock: the touches' time stamps, from the same clock as its sending.
    const seconds = inputs[up].touch.time - inputs[down].touch.time;
    const samples = inputs.slice(down, up).filter((input) => input.accel).length;
    assert.ok(fired / firedSeconds > 150, `the engine fired only ${fired} in ${firedSeconds} s`);
    // Never above 50 a second (two more for the edges), and not starved either.
    assert.ok(samples <= 50 * seconds + 2, `${samples} samples in ${seconds} s`);
    assert.ok(samples >= 20 * seconds, `${samples} samples in ${seconds} s`);
  });
});

describe('a host that restarts', () => {
  let host, context, phone, port;

  before(async () => {
    host = startHost('host-first');
    await host.waitFor(/pairing code/);
    port = new URL(pageAddress(host)).port;
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    if (host) host.stop();
  });

  it('the page says the host is unreachable, then that it restarted, and stops', async () => {
    phone = new EmulatedPhone(context);
    const address = pageAddress(host);
    await phone.open(address);
    await phone.start();
    await phone.connected();
    // Every request the page makes from now on, counted in the page.
    await phone.page.evaluate(() => {
      window.requests = 0;
      const [fetchBefore, SocketBefore] = [window.fetch, window.WebSocket];
      window.fetch = (...args) => { ++window.requests; return fetchBefore(...args); };
      window.WebSocket = function (...args) { ++window.requests; return new SocketBefore(...args); };
      window.WebSocket.OPEN = SocketBefore.OPEN;
    });
    host.stop();
    await host.exited();
    await waitForConnection(phone.page, 'unreachable');
    await keepScreenshots(phone.page, 'unreachable');

    host = startHost('host-second', { port, newCode: true });
    await host.waitFor(/pairing code/);
    await waitForConnection(phone.page, 'restarted');
    await waitForTitle(phone.page, 'The host restarted');
    await keepScreenshots(phone.page, 'restarted');
    // It has stopped trying: longer than its slowest retry, and not another request.
    const requests = () => phone.page.evaluate(() => window.requests);
    const asked = await requests();
    await phone.page.waitForTimeout(6000);
    assert.equal(await requests(), asked);

    const reloaded = await phone.page.reload();
    assert.equal(reloaded.status(), 403);
    assert.match(await phone.page.innerText('body'), /Scan the QR code/);
  });
});

describe('the page over HTTPS, with the host\'s own certificate', () => {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'bowpad-phone-config-'));
  const record = path.join(artifacts, 'tls.record.jsonl');
  let host, context, home;

  before(async () => {
    home = platform.certificateHome(config);
    // 127.0.0.2 is loopback but not localhost: the host serves HTTPS there.
    host = new Program('host-tls', path.join(bin, 'bowpad-host'),
                       ['--phone', '--phone-port', '0', '--phone-bind', '127.0.0.2',
                        '--set', `FifoSvrName=bowpad-phone-tls-${process.pid}`, '--record', record],
                       home.env);
    await host.waitFor(/pairing code/);
    context = await chromiumProcess.browser.newContext({ ...kPhoneScreen,
                                                         ignoreHTTPSErrors: true });  // self-signed
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    if (host) host.stop();
    fs.rmSync(config, { recursive: true, force: true });
  });

  it('makes a private certificate on first use and serves a secure page that streams motion',
     async () => {
    const shown = home.shown.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
    await host.waitFor(new RegExp(`phone \\| made this machine's certificate authority in ${shown}$`));
    const keyMode = fs.statSync(path.join(home.local, 'phone-key.pem')).mode;
    assert.ok(platform.keyModeIsPrivate(keyMode), `key mode ${keyMode.toString(8)}`);
    const address = pageAddress(host);
    assert.match(address, /^https:\/\/127\.0\.0\.2:\d+\/\?code=/);

    const phone = new EmulatedPhone(context);
    assert.equal((await phone.open(address)).status(), 200);
    assert.equal(await phone.page.evaluate(() => window.isSecureContext), true);
    await phone.start();
    await phone.moving();
    await phone.page.waitForTimeout(500);
    await phone.turn(kRaised);
    await host.waitFor(/module\| Act:Lift/);
    const lifted = host.lines.length;
    await phone.page.waitForTimeout(500);
    await phone.turn(kLowered);
    await host.waitFor(/module\| Cancel:Laydown/, lifted);
    await phone.page.waitForTimeout(300);
    await phone.page.close();
    await host.waitFor(/phone \| phone gone/);

    // A browser that refuses the secure socket (iOS, a certificate only accepted for the page):
    // the page tells how to trust the certificate, which the host offers to a paired page.
    const refusing = new EmulatedPhone(context);
    await refusing.open(address, { initScript: () => {
      window.WebSocket = class extends EventTarget {
        constructor() { super(); this.readyState = 3; setTimeout(() => this.onclose({ code: 1006 }), 0); }
        send() {}
      };
      window.WebSocket.OPEN = 1;
    } });
    await refusing.start();
    await waitForConnection(refusing.page, 'certificate');
    assert.match(await refusing.page.innerText('#help'), /Certificate Trust Settings/);
    await keepScreenshots(refusing.page, 'certificate');
    const download = await refusing.page.evaluate(async () => {
      const href = document.getElementById('certificate-link').getAttribute('href');
      const response = await fetch(href);
      const unpaired = await fetch('/certificate');
      return { status: response.status, type: response.headers.get('content-type'),
               text: await response.text(), unpaired: unpaired.status };
    });
    assert.equal(download.status, 200);
    assert.equal(download.type, 'application/x-x509-ca-cert');
    assert.ok(download.text.startsWith('-----BEGIN CERTIFICATE-----'));
    assert.equal(download.unpaired, 403);
    await refusing.page.close();

    host.stop();
    assert.equal(await host.exited(), 130);  // interrupted: there was no game to close it
    const inputs = keepSession(record, 'phone-lift-laydown.jsonl');
    assert.ok(inputs.some((input) => input.accel && input.accel[1] < -0.99));
    assert.deepEqual(inputs[inputs.length - 1].event, [2, 0]);
  });
});
