'use strict';
// The phone page in real browsers. Headless Chromium, driven through the DevTools protocol, plays
// the phone: its motion sensors and touches are emulated. It plays a round against
// bowpad-host --phone and bowpad-game over the real FIFO library; Gecko (Debian's firefox-esr,
// driven over WebDriver BiDi, its touches delivered as pointer events) plays the same round.
// Then the page is served over HTTPS with the host's own certificate.
//
//   BOWPAD_BIN=build/linux/bin PHONE_TEST_ARTIFACTS=DIR node --test phone_browser.test.js
//
// DIR receives a screenshot of each screen at each phone size (<screen>-390x844.png,
// <screen>-360x640.png, <screen>-844x390.png; Gecko's with gecko- in front), the programs'
// output and the recorded sessions. Every screenshot is also measured: the controls' sizes, the
// text's contrast, and that everything fits the screen, uncovered.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const platform = require('./platform');
const { kWaitMs, findOnPath, Program, startChromium, stopChromium } = require('./browser_support');

const bin = process.env.BOWPAD_BIN;
const artifacts = process.env.PHONE_TEST_ARTIFACTS;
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
// The phone sizes every screen is looked at in: portrait, a small phone, and sideways.
const kPortrait = { width: 390, height: 844 };
const kSizes = [kPortrait, { width: 360, height: 640 }, { width: 844, height: 390 }];

// A phone's screen, in CSS pixels, with touch.
const kPhoneScreen = { viewport: kPortrait, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

// Runs in the page: what a player could not use or read on the screen as it is now. Every
// control at least 44×44 CSS px and not covered; text at WCAG AA contrast against what is
// really behind it (4.5:1, 3:1 from 24 px or 18.66 px bold); and all of it inside the screen.
function auditScreen() {
  const problems = [];
  const rgba = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, bottom) => top.slice(0, 3).map((value, i) =>
    value * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const background = (element) => {
    const layers = [];
    for (let at = element; at; at = at.parentElement) {
      const colour = rgba(getComputedStyle(at).backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] === 1) break;
    }
    return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255, 1]);
  };
  const luminance = (colour) => colour.slice(0, 3).reduce((sum, value, i) => {
    const c = value / 255;
    const linear = c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    return sum + linear * [0.2126, 0.7152, 0.0722][i];
  }, 0);
  const shown = (element) => element.checkVisibility({ opacityProperty: true,
                                                       visibilityProperty: true });
  const name = (element) => element.id ? '#' + element.id : element.tagName.toLowerCase() +
                            (element.textContent ? ` "${element.textContent.trim().slice(0, 24)}"` : '');
  const inside = (box) => box.left >= -0.5 && box.top >= -0.5 &&
                          box.right <= innerWidth + 0.5 && box.bottom <= innerHeight + 0.5;

  for (const control of document.querySelectorAll('button, a')) {
    if (!shown(control)) continue;
    const box = control.getBoundingClientRect();
    if (box.width < 44 || box.height < 44) {
      problems.push(`${name(control)} is ${box.width.toFixed(0)}×${box.height.toFixed(0)}`);
    }
    if (!inside(box)) problems.push(`${name(control)} is outside the screen`);
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!hit || !control.contains(hit)) problems.push(`${name(control)} is covered`);
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.data.trim() || element.closest('script, style, svg') || !shown(element)) continue;
    const style = getComputedStyle(element);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const [a, b] = [luminance(rgba(style.color)), luminance(background(element))];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < (large ? 3 : 4.5)) {
      problems.push(`${name(element)} has contrast ${ratio.toFixed(2)}:1 at ${size}px`);
    }
    const range = document.createRange();
    range.selectNodeContents(node);
    if (!inside(range.getBoundingClientRect())) {
      problems.push(`${name(element)} runs outside the screen`);
    }
  }
  const screen = document.getElementById('screen');
  if (screen && screen.scrollHeight > screen.clientHeight + 1) {
    problems.push(`the screen's content is ${screen.scrollHeight} px high in ${screen.clientHeight}`);
  }
  return problems;
}

// One phone, in one engine; the page's states are waited on, never slept for.
class Phone {
  async waitUntil(check, arg, what) {
    try {
      await this.waitForFunction(check, arg);
    } catch (e) {
      const shown = await this.evaluate(() => document.body.innerText).catch(() => '(no page)');
      throw new Error(`the page never ${what}; it shows:\n${shown}\n(${e.message.split('\n')[0]})`);
    }
  }

  waitForTitle(title) {
    return this.waitUntil((expected) => document.getElementById('title').textContent === expected,
                          title, `said "${title}"`);
  }

  waitForConnection(connection) {
    return this.waitUntil((expected) => document.getElementById('bar').dataset.state === expected,
                          connection, `showed the connection ${connection}`);
  }

  connected() { return this.waitForConnection('connected'); }

  start() { return this.click('#start'); }

  // Motion flows, its axes checked; then the phone hangs at the player's side.
  async moving() {
    await this.waitUntil(() => document.getElementById('motion').textContent.startsWith('on'),
                         null, 'said that motion is on');
    await this.hold(kLowered);
  }

  text(selector) {
    return this.evaluate((chosen) => document.querySelector(chosen).textContent, selector);
  }

  visible(selector) {
    return this.evaluate((chosen) => {
      const element = document.querySelector(chosen);
      return element !== null && element.checkVisibility();
    }, selector);
  }

  box(selector) {
    return this.evaluate((chosen) => {
      const { left, top, right, bottom } = document.querySelector(chosen).getBoundingClientRect();
      return { left, top, right, bottom, x: (left + right) / 2, y: (top + bottom) / 2 };
    }, selector);
  }

  async tapAt(x, y) {
    await this.touch('touchStart', x, y);
    await this.touch('touchEnd');
  }

  // Held until the page has acted, then lifted: the Back a player means.
  async holdBack() {
    const { x, y } = await this.box('#back');
    const before = await this.evaluate(() => Number(document.getElementById('back').dataset.sent || 0));
    await this.touch('touchStart', x, y);
    await this.waitUntil((count) => Number(document.getElementById('back').dataset.sent || 0) > count,
                         before, 'took Back as pressed');
    await this.touch('touchEnd');
  }

  // The dots under the fingers that are shown now, as [x, y] of their centres.
  fingerDots() {
    return this.evaluate(() => [...document.querySelectorAll('.finger')]
      .filter((dot) => dot.checkVisibility())
      .map((dot) => { const box = dot.getBoundingClientRect();
                      return [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)]; }));
  }

  // Swings the phone sideways and back, hard, as a player shakes it; then holds it still.
  async shake(pose) {
    for (let swing = 0; swing < 3; ++swing) {
      for (const x of [1.6 * G, -1.6 * G]) {
        await this.hold([x, pose[1], pose[2]]);
        await this.pause(90);
      }
    }
    await this.hold(pose);
  }

  // Start's offer to stop the certificate's warnings, and every step it leads to, each measured
  // and kept at every size; then back to Start.
  async walkSteps() {
    await this.waitForTitle('bowpad');
    assert.equal(await this.visible('#warnings'), true);
    await this.keepScreens('start-secure');
    await this.click('#warnings');
    await this.waitForTitle('Stop the warnings');
    await this.keepScreens('steps-choose');
    const said = [];
    for (const kind of ['ios', 'android']) {
      await this.click(`[data-choose="${kind}"]`);
      for (let step = 1; ; ++step) {
        await this.waitUntil((expected) => document.getElementById('step-count').textContent
                                           .startsWith(expected), `Step ${step} of`, `showed step ${step}`);
        said.push(await this.evaluate(() => [...document.querySelectorAll('#help .step')]
          .filter((item) => item.checkVisibility()).map((item) => item.textContent).join(' ')));
        assert.equal(await this.visible('#start'), false, 'Start is out of the steps\' way');
        await this.keepScreens(`steps-${kind}-${step}`);
        if (await this.text('#step-next') === 'Done') break;
        await this.click('#step-next');
      }
      while (!(await this.visible(`[data-choose="${kind}"]`))) await this.click('#step-back');
    }
    await this.click('#step-back');
    await this.waitForTitle('bowpad');
    return said;
  }

  // Each phone size: the screen measured, then kept as a picture to be looked at.
  async keepScreens(name) {
    assert.deepEqual(this.errors || [], [], 'the page\'s script failed');
    for (const size of kSizes) {
      await this.setViewport(size);
      const problems = await this.evaluate(auditScreen);
      await this.screenshot(path.join(artifacts, `${this.prefix}${name}-${size.width}x${size.height}.png`));
      assert.deepEqual(problems, [], `${name} at ${size.width}×${size.height}`);
    }
    await this.setViewport(kPortrait);
  }
}

// Chromium, through playwright-core and the DevTools protocol: real emulated sensors.
class ChromiumPhone extends Phone {
  constructor(context) { super(); this.context = context; this.prefix = ''; }

  // sign -1: an engine that reports the opposite sign of the usual convention (iOS's WebKit).
  // initScript runs in the page before its own script does.
  async open(address, { sign = 1, initScript } = {}) {
    this.sign = sign;
    await this.context.grantPermissions(['accelerometer', 'gyroscope'],
                                        { origin: new URL(address).origin });
    this.page = await this.context.newPage();
    this.errors = [];
    this.page.on('pageerror', (error) => this.errors.push(error.message));
    await this.page.addInitScript(watchTitles);
    if (initScript) await this.page.addInitScript(initScript);
    this.cdp = await this.context.newCDPSession(this.page);
    await this.sensors(true);
    await this.hold(kReading);
    const response = await this.page.goto(address);
    return response.status();
  }

  // Chromium fires devicemotion only when all three of its motion sensors give readings.
  async sensors(enabled) {
    for (const type of ['accelerometer', 'linear-acceleration', 'gyroscope']) {
      await this.cdp.send('Emulation.setSensorOverrideEnabled', { enabled, type });
      if (enabled && type !== 'accelerometer') await this.setReading(type, [0, 0, 0]);
    }
    if (enabled && this.pose) await this.hold(this.pose);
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

  // One finger, the same one throughout (id), as a person's would be.
  touch(type, x, y) {
    return this.cdp.send('Input.dispatchTouchEvent',
                         { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
  }

  // The phone locked or another app in front: the page hidden, and frozen as a browser freezes
  // a page in the background (headless Chromium has no background of its own).
  async hide() {
    await this.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await this.cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
  }

  async show() {
    await this.cdp.send('Page.setWebLifecycleState', { state: 'active' });
    await this.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
  }

  click(selector) { return this.page.click(selector); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  waitForFunction(fn, arg) { return this.page.waitForFunction(fn, arg, { timeout: kWaitMs }); }
  setViewport(size) { return this.page.setViewportSize(size); }
  screenshot(file) { return this.page.screenshot({ path: file }); }
  pause(ms) { return this.page.waitForTimeout(ms); }
  close() { return this.page.close(); }
}

// Gecko, through puppeteer-core and WebDriver BiDi. Its touches arrive as pointer events (the
// page sees no ontouchstart); motion comes from readings dispatched in the page, 60 a second,
// in the pose the test holds.
class GeckoPhone extends Phone {
  constructor(browser) { super(); this.browser = browser; this.prefix = 'gecko-'; }

  async open(address, { initScript } = {}) {
    this.page = await this.browser.newPage();
    this.errors = [];
    this.page.on('pageerror', (error) => this.errors.push(error.message));
    await this.setViewport(kPortrait);
    await this.page.evaluateOnNewDocument(watchTitles);
    if (initScript) await this.page.evaluateOnNewDocument(initScript);
    await this.page.evaluateOnNewDocument((pose) => {
      window.heldPose = pose;
      setInterval(() => {
        const [x, y, z] = window.heldPose;
        window.dispatchEvent(new DeviceMotionEvent('devicemotion', {
          accelerationIncludingGravity: { x, y, z }, interval: 16 }));
      }, 16);
    }, kReading);
    this.pose = kReading;
    const response = await this.page.goto(address);
    return response.status();
  }

  hold(pose) {
    this.pose = pose;
    return this.page.evaluate((held) => { window.heldPose = held; }, pose);
  }

  async turn(pose) {
    const from = this.pose;
    for (let step = 1; step <= 10; ++step) {
      await this.hold(from.map((value, axis) => value + (pose[axis] - value) * step / 10));
      await this.pause(25);
    }
  }

  async touch(type, x, y) {
    if (type === 'touchStart') this.finger = await this.page.touchscreen.touchStart(x, y);
    else if (type === 'touchMove') await this.finger.move(x, y);
    else await this.finger.end();
  }

  click(selector) { return this.page.click(selector); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  waitForFunction(fn, arg) { return this.page.waitForFunction(fn, { timeout: kWaitMs }, arg); }
  setViewport(size) { return this.page.setViewport({ ...size, hasTouch: true }); }
  screenshot(file) { return this.page.screenshot({ path: file }); }
  pause(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }
  close() { return this.page.close(); }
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

function readRecord(record) {
  return fs.readFileSync(record, 'utf8').split('\n').filter((line) => line !== '')
           .map((line) => JSON.parse(line));
}

// Every title the page shows, with when it came (the page's clock), and every connection state.
function watchTitles() {
  window.titleLog = [];
  window.connections = [];
  document.addEventListener('DOMContentLoaded', () => {
    const title = document.getElementById('title');
    const bar = document.getElementById('bar');
    if (!title || !bar) return;  // not the page (the host's word on a plain request)
    const note = () => {
      const last = window.titleLog[window.titleLog.length - 1];
      if (!last || last[0] !== title.textContent) window.titleLog.push([title.textContent, performance.now()]);
      const state = bar.dataset.state;
      if (state && window.connections[window.connections.length - 1] !== state) window.connections.push(state);
    };
    new MutationObserver(note).observe(document.body, { characterData: true, childList: true,
                                                        subtree: true, attributes: true });
    note();
  });
}

// The phone's buzzes, kept in the page where the test can read them.
function countBuzzes() {
  window.buzzes = [];
  navigator.vibrate = (ms) => { window.buzzes.push(ms); return true; };
}

let chromiumProcess;
before(async () => {
  assert.ok(bin && artifacts, 'set BOWPAD_BIN and PHONE_TEST_ARTIFACTS');
  fs.mkdirSync(artifacts, { recursive: true });
  // Only this run's pictures: a screen that is gone leaves none behind.
  for (const file of fs.readdirSync(artifacts)) {
    if (file.endsWith('.png')) fs.rmSync(path.join(artifacts, file));
  }
  chromiumProcess = await startChromium();
});

after(async () => {
  if (chromiumProcess) await stopChromium(chromiumProcess);
});

// ---- The round ----------------------------------------------------------------------------------

// The game's side: every scene in turn, each left by what the page makes the player do. A phone
// that can be hidden is hidden twice in the Shake scene (each a DevStat:0 and a DevStat:1).
function roundScript(hides) {
  // The Menu twice, each left with Back: each part of it within the script's wait for Esc.
  return ['# the game\'s side of the round in tests/phone/phone_browser.test.js',
    'expect DevStat:1', 'send Scene:Menu', 'expect Esc', 'send Scene:Menu', 'expect Esc',
    'send Scene:UserReady',
    'expect Act:UserReady', 'expect Act:Lift', 'expect Act:FetchArrow', 'expect Act:Shoot',
    'expect Cancel:Laydown', 'send Scene:NoAct', 'expect Esc', 'send Scene:Shake',
    ...(hides ? ['expect DevStat:0', 'expect DevStat:1', 'expect DevStat:0', 'expect DevStat:1'] : []),
    'expect DevStat:0', 'expect DevStat:1', 'send CloseGame', ''].join('\n');
}

// The round as a player plays it, step by step, the same in every engine. `round` holds the
// host, the game, the page's address and a function that opens a phone.
const roundSteps = (round) => [
  ['the Menu is a touchpad: a tap in its middle clicks, and only a held Back gives Esc', async () => {
    const phone = round.phone = round.newPhone();
    assert.equal(await phone.open(round.address, { initScript: countBuzzes }), 200);
    await phone.keepScreens('start');
    // One way to hold the phone, the same words here as in the check, in Ready and in Lift.
    const hold = 'in front of you, screen up, top towards the game';
    assert.ok((await phone.text('#hint')).includes(hold));
    assert.match(await phone.text('#hint'), /motion/);
    await phone.start();
    await phone.connected();
    await round.host.waitFor(/phone \| phone connected from 127\.0\.0\.1/);
    await round.game.waitFor(/^recv DevStat:1/);
    await phone.moving();
    await phone.waitForTitle('Touchpad');
    // The check's screen stayed long enough to read.
    const log = await phone.evaluate(() => window.titleLog);
    const check = log.findIndex(([title]) => title === 'Hold the bow up');
    assert.ok(check >= 0 && check + 1 < log.length, JSON.stringify(log));
    assert.ok(log[check + 1][1] - log[check][1] >= 1400, JSON.stringify(log));
    assert.equal(await phone.text('#sense'), 'Motion works');
    assert.match(await phone.text('#hint'), /Tap to click; two fingers drag/);
    await phone.waitUntil(() => /^[1-9]\d* Hz · \d+ ms$/.test(
      document.getElementById('link').textContent), null, 'showed the link\'s rate');
    await phone.keepScreens('menu');
    // The jargon waits behind Details.
    assert.equal(await phone.visible('#link'), false);
    await phone.click('#more');
    assert.equal(await phone.visible('#link'), true);
    await phone.keepScreens('menu-details');
    await phone.click('#more');
    // Full screen says so while it lasts.
    assert.equal(await phone.visible('#fullscreen'), true);
    await phone.click('#fullscreen');
    await phone.waitUntil(() => document.fullscreenElement !== null &&
      document.getElementById('fullscreen').textContent === 'Exit full screen', null,
                          'went full screen');
    await phone.click('#fullscreen');
    await phone.waitUntil(() => document.fullscreenElement === null &&
      document.getElementById('fullscreen').textContent === 'Full screen', null,
                          'left full screen');
    await phone.setViewport(kPortrait);
    // A held Back is sent, and the page says so; the game shows its Menu again.
    const escapes = round.game.lines.length;
    await phone.holdBack();
    await phone.waitUntil(() => document.getElementById('tip').checkVisibility() &&
                                document.getElementById('tip').textContent === 'Back sent to the game',
                          null, 'confirmed that Back was sent');
    await phone.screenshot(path.join(artifacts, `${phone.prefix}back-sent-390x844.png`));
    await round.game.waitFor(/^recv Esc/, escapes);

    // Back sits in the bar, clear of the pad, whatever the size.
    for (const size of kSizes) {
      await phone.setViewport(size);
      const [back, bar, pad] = [await phone.box('#back'), await phone.box('#bar'),
                                await phone.box('#screen')];
      assert.ok(back.top >= bar.top && back.bottom <= bar.bottom, JSON.stringify({ back, bar }));
      assert.ok(back.bottom <= pad.top, JSON.stringify({ back, pad }));
    }
    await phone.setViewport(kPortrait);
    // A tap in the pad's middle is the pad's, a click at the game; a tap on Back only says how.
    // Where a player taps to click, and where Back once was.
    const [x, y] = [195, 472];
    const pad = await phone.box('#screen');
    assert.ok(pad.left < x && x < pad.right && pad.top < y && y < pad.bottom);
    const from = round.host.lines.length;
    // A dot under the finger while it is down, gone when it lifts.
    await phone.touch('touchStart', x, y);
    await phone.waitUntil(([fx, fy]) => [...document.querySelectorAll('.finger')].some((dot) => {
      const box = dot.getBoundingClientRect();
      return dot.checkVisibility() && Math.abs((box.left + box.right) / 2 - fx) <= 1 &&
             Math.abs((box.top + box.bottom) / 2 - fy) <= 1;
    }), [x, y], 'showed a dot under the finger');
    assert.deepEqual(await phone.fingerDots(), [[x, y]]);
    await phone.screenshot(path.join(artifacts, `${phone.prefix}menu-finger-390x844.png`));
    await phone.touch('touchEnd');
    await phone.waitUntil(() => ![...document.querySelectorAll('.finger')].some((dot) => dot.checkVisibility()),
                          null, 'took the dot away with the finger');
    await round.host.waitFor(new RegExp(`phone \\| touch up at \\(${x}, ${y}\\)`), from);
    const back = await phone.box('#back');
    await phone.tapAt(back.x, back.y);
    await phone.waitUntil(() => document.getElementById('tip').checkVisibility(), null,
                          'said how to use Back');
    await phone.screenshot(path.join(artifacts, `${phone.prefix}back-tip-390x844.png`));
    await phone.holdBack();
    await round.game.waitFor(/^recv Esc/, (await round.game.waitFor(/^recv Esc/, escapes)) + 1);
    await round.host.waitFor(/phone \| key 0 state 0/, from);
    assert.equal(round.host.count(/phone \| key 0 state 1/, from), 1);
  }],

  ['UserReady asks for a tap, and raising the phone in Ready sends Act:Lift', async () => {
    const { phone } = round;
    await phone.waitForTitle('Tap when ready');
    await phone.keepScreens('user-ready');
    await phone.tapAt(200, 500);
    await round.game.waitFor(/^recv Act:UserReady: the player is ready/);
    await phone.waitForTitle('Raise the bow');
    assert.ok((await phone.text('#hint')).includes('in front of you, screen up, top towards the game'));
    await phone.keepScreens('ready');
    await phone.pause(500);  // hanging at the side for a moment
    await phone.turn(kRaised);
    await round.game.waitFor(/^recv Act:Lift: bow lifted/);
  }],

  ['a touch in Lift takes the arrow and its release in Target shoots; both buzz, "Shot!" shows',
   async () => {
    const { phone } = round;
    await round.host.waitFor(/module\| ReadFromClient:Scene:Lift/);
    // Raised in Ready: the bow goes up as the player sees, not at once.
    await phone.waitForTitle('Take an arrow');
    assert.ok((await phone.text('#hint')).includes('in front of you, screen up, top towards the game'));
    await phone.keepScreens('lift');
    // Every title the screen shows from now on.
    await phone.evaluate(() => {
      const title = document.getElementById('title');
      window.titles = [title.textContent];
      new MutationObserver(() => {
        if (window.titles[window.titles.length - 1] !== title.textContent) {
          window.titles.push(title.textContent);
        }
      }).observe(title, { characterData: true, childList: true, subtree: true });
    });
    const buzzed = await phone.evaluate(() => window.buzzes.length);
    await phone.pause(500);
    await phone.touch('touchStart', 200, 420);
    await round.game.waitFor(/^recv Act:FetchArrow/);
    const target = await round.host.waitFor(/module\| ReadFromClient:Scene:Target/);
    // The finger that took the arrow is still down: the bow is being drawn.
    await phone.waitForTitle('Drawing… release to shoot');
    await phone.waitUntil((count) => window.buzzes.length === count + 1, buzzed,
                          'buzzed when the arrow was taken');
    await phone.keepScreens('target-drawing');
    await round.host.waitFor(/module\| Angle:0:-\d+$/, target);  // above the horizon: negative Y
    await phone.pause(500);
    await phone.turn(kAimRight);
    await round.host.waitFor(/module\| Angle:[1-9]\d*:-\d+$/, target);
    await phone.pause(500);
    await phone.touch('touchMove', 204, 424);
    await phone.touch('touchEnd');
    const shot = await round.game.waitFor(/^recv Act:Shoot: hit, \d+ points/);
    await phone.waitUntil((count) => window.buzzes.length >= count + 2, buzzed, 'buzzed at the shot');
    await round.host.waitFor(/phone \| vibrates \(the game asked\)/);
    await phone.waitUntil(() => document.body.dataset.flashes === '1', null,
                          'showed the game\'s vibration');
    // "Shot!" stays a moment, then the game's next screen; never the drawing screen between.
    await phone.waitUntil(() => window.titles.indexOf('Shot!') > 0 &&
                                window.titles[window.titles.length - 1] !== 'Shot!', null,
                          'showed "Shot!", then the next scene');
    const titles = await phone.evaluate(() => window.titles);
    assert.deepEqual(titles.slice(0, 3), ['Take an arrow', 'Drawing… release to shoot', 'Shot!'],
                     titles.join(' / '));
    assert.ok(!titles.includes('Hold to draw, release to shoot'), titles.join(' / '));
    assert.equal((await phone.evaluate(() => window.buzzes)).length, buzzed + 3);  // and the game's
    // The shot's screen, held for its pictures.
    await phone.evaluate(() => { clearTimeout(shotTimer); state.shot = true; render(); });
    await phone.keepScreens('shot');
    await phone.evaluate(() => { state.shot = false; render(); });

    // Still raised, so the bow goes up again at once in the next Ready scene: the page says that
    // it rose, rather than skipping past Ready unexplained. Lowering lays it down.
    await round.game.waitFor(/^recv Act:Lift/, shot);
    await phone.waitForTitle('Bow up: take an arrow');
    assert.match(await phone.text('#hint'), /held the phone up already/);
    await phone.keepScreens('lifted-at-once');
    await phone.pause(500);
    await phone.turn(kLowered);
    await round.game.waitFor(/^recv Cancel:Laydown/, shot);
  }],

  ['NoAct asks the player to wait, and Shake to shake', async () => {
    const { phone } = round;
    await phone.waitForTitle('Please wait');
    await phone.keepScreens('no-act');
    const escapes = round.game.lines.length;
    await phone.holdBack();
    await round.game.waitFor(/^recv Esc/, escapes);
    await phone.waitForTitle('Shake!');
    await phone.keepScreens('shake');
    // Each shake the module tells the game of shows on the phone, with a buzz.
    const shakesFrom = round.host.lines.length;
    const buzzed = await phone.evaluate(() => window.buzzes.length);
    await phone.shake(kLowered);
    await round.host.waitFor(/module\| Shake:\d+$/, shakesFrom);
    await phone.pause(400);
    await phone.shake(kLowered);
    await round.host.waitFor(/module\| Shake:\d+$/,
                             (await round.host.waitFor(/module\| Shake:\d+$/, shakesFrom)) + 1);
    // The page's count and level catch up with the module's lines.
    const reported = () => round.host.lines.slice(shakesFrom)
                                .filter((line) => /module\| Shake:\d+$/.test(line));
    let shown = null;
    for (const deadline = Date.now() + kWaitMs; Date.now() < deadline; await phone.pause(100)) {
      const lines = reported();
      const level = lines[lines.length - 1].match(/Shake:(\d+)$/)[1];
      shown = [await phone.text('#title'), await phone.text('#hint')];
      if (shown[0] === `Shake ×${lines.length}` && shown[1].startsWith(`Level ${level}.`)) break;
      shown = null;
    }
    assert.ok(shown, `the page shows ${await phone.text('#title')} for ${reported().join(' / ')}`);
    assert.ok((await phone.evaluate(() => window.buzzes.length)) >= buzzed + 2);
    await phone.keepScreens('shake-counted');
  }],

  ['hidden, the page lets go; shown again it resumes the scene, or asks for a tap for motion',
   async () => {
    const { phone } = round;
    if (!phone.hide) return;  // Chromium's alone
    let from = round.game.lines.length;
    await phone.hide();
    await round.game.waitFor(/^recv DevStat:0/, from);
    await round.host.waitFor(/phone \| phone gone \(the page was closed\)/);
    await phone.show();
    await phone.connected();
    await round.game.waitFor(/^recv DevStat:1/, from);
    await phone.waitForTitle('Shake!');
    assert.equal(await phone.visible('#start'), false);
    assert.equal(await phone.evaluate(() => document.getElementById('bar').dataset.tone), 'good');

    // Motion that does not come back asks for a tap, and the tap brings it back.
    from = round.game.lines.length;
    await phone.hide();
    await round.game.waitFor(/^recv DevStat:0/, from);
    await phone.sensors(false);
    await phone.show();
    await phone.waitForTitle('Tap to go on');
    assert.notEqual(await phone.evaluate(() => document.getElementById('bar').dataset.tone), 'good');
    await phone.keepScreens('go-on');
    await phone.sensors(true);
    await phone.click('#retry');
    await phone.waitForTitle('Shake!');
    await round.game.waitFor(/^recv DevStat:1/, from);
  }],

  ['closing the page gives DevStat:0 at the game, and a new page resumes', async () => {
    const closedAt = round.game.lines.length;
    await round.phone.close();
    await round.game.waitFor(/^recv DevStat:0/, closedAt);
    await round.host.waitFor(/phone \| phone gone \((the page was closed|lost: .+)\)$/);

    const again = round.phone = round.newPhone();
    await again.open(round.address);
    await again.start();
    // The game's script closes the game at this: the page says the game is over, calmly.
    await round.game.waitFor(/^recv DevStat:1/, closedAt);
    await round.game.waitFor(/^script done/);
    await again.waitForTitle('Game over');
    assert.equal(await again.text('#status'), 'Session ended');
    assert.equal(await again.evaluate(() => document.getElementById('bar').dataset.tone), '');
    await again.keepScreens('game-over');

    // The script's CloseGame ends the host, whose going ends the game.
    assert.equal(await round.host.exited(), 0);
    assert.equal(await round.game.exited(), 0);
  }],
];

// The host and the game of a round, on a channel of its own.
async function startRound(name, hides) {
  const channel = `bowpad-phone-${name}-${process.pid}`;
  const record = path.join(artifacts, `${name}.record.jsonl`);
  // No X display: the Menu's taps would click on this machine's desktop.
  const host = new Program(name + '-host', path.join(bin, 'bowpad-host'),
                           ['--phone', '--phone-port', '0', '--phone-bind', '127.0.0.1',
                            '--set', `FifoSvrName=${channel}`, '--record', record, '--one-game'],
                           platform.windows ? {} : { DISPLAY: '' });
  await host.waitFor(/pairing code/);
  const script = path.join(artifacts, `${name}.script`);
  fs.writeFileSync(script, roundScript(hides));
  const game = new Program(name + '-game', path.join(bin, 'bowpad-game'),
                           ['--channel', channel, '--rounds', '0', '--script', script,
                            '--shakes', '100',  // the Shake scene lasts: the script ends it
                            '--connect-timeout', String(kWaitMs)]);
  await game.waitFor(/^connected to /);
  return { host, game, record, channel, address: pageAddress(host) };
}

describe('a round played on the emulated phone', () => {
  const round = {};
  let context;

  before(async () => {
    Object.assign(round, await startRound('round', true));
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
    round.newPhone = () => new ChromiumPhone(context);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    for (const program of [round.game, round.host]) if (program) program.stop();
  });

  it('refuses a wrong pairing code, for the page and for its socket', async () => {
    const { address, host } = round;
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?code=[2-9A-Z]{8}$/);
    const code = address.split('code=')[1];
    const wrong = code.slice(0, -1) + (code.endsWith('A') ? 'B' : 'A');
    const stranger = new ChromiumPhone(context);
    assert.equal(await stranger.open(address.replace(code, wrong)), 403);
    await stranger.waitForTitle('Type the code');
    assert.match(await stranger.text('#hint'), /out of date/);
    await stranger.keepScreens('wrong-code');
    await host.waitFor(/phone \| refused a connection from 127\.0\.0\.1: no valid pairing code/);

    await stranger.page.goto(address);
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

  for (const [name, step] of roundSteps(round)) it(name, step);

  it('records the session in the trace format, and the record replays', async () => {
    const inputs = keepSession(round.record, 'phone-round.jsonl');
    assert.ok(inputs.filter((input) => input.accel).length > 50);
    const touches = inputs.filter((input) => input.touch).map((input) => input.touch);
    // Back's taps and holds are no touches; the pad's tap in the Menu is.
    assert.deepEqual(touches.map((touch) => [touch.phase, touch.count, touch.x, touch.y]),
                     [[0, 1, 195, 472], [3, 0, 195, 472], [0, 1, 200, 500], [3, 0, 200, 500],
                      [0, 1, 200, 420], [1, 1, 204, 424], [3, 0, 204, 424]]);
    assert.ok(touches[6].time > touches[4].time);
    const keys = inputs.filter((input) => input.key).map((input) => input.key);
    assert.deepEqual(keys, [[0, 1], [0, 0], [0, 1], [0, 0], [0, 1], [0, 0]]);
    // Hidden twice and closed once: each time the phone went, and came back.
    assert.deepEqual(inputs.filter((input) => input.event).map((input) => input.event),
                     [[2, 0], [2, 0], [2, 0]]);
    // Chromium reports motion to 0.1 m/s², a hundredth of a g.
    const raised = inputs.find((input) => input.accel && input.accel[2] > 0.95);
    raised.accel.forEach((value, axis) => assert.ok(Math.abs(value - kRaised[axis] / G) < 0.01));
    for (let i = 1; i < inputs.length; ++i) assert.ok(inputs[i].t >= inputs[i - 1].t);

    const replay = new Program('replay', path.join(bin, 'bowpad-host'),
                               ['--replay', path.join(artifacts, 'phone-round.jsonl'),
                                '--speed', '4', '--linger', '0.2',
                                '--set', `FifoSvrName=${round.channel}-replay`]);
    await replay.waitFor(/module\| Act:Lift/);
    assert.equal(await replay.exited(), 0);
  });
});

// Debian's firefox-esr, driven over WebDriver BiDi; touch events off, so that its touches
// reach the page as pointer events, as they do in Gecko on a desktop.
describe('the same round in Gecko', () => {
  const round = {};
  let browser;

  before(async () => {
    const executable = findOnPath('firefox-esr');
    assert.ok(executable, 'firefox-esr is not on PATH (Debian package firefox-esr)');
    Object.assign(round, await startRound('gecko-round', false));
    browser = await puppeteer.launch({ browser: 'firefox', executablePath: executable,
                                       headless: true, protocolTimeout: kWaitMs * 2,
                                       extraPrefsFirefox: { 'dom.w3c_touch_events.enabled': 0 } });
    round.newPhone = () => new GeckoPhone(browser);
  });

  after(async () => {
    if (browser) await browser.close().catch(() => {});
    for (const program of [round.game, round.host]) if (program) program.stop();
  });

  it('the page sees pointers, not touch events', async () => {
    const page = await browser.newPage();
    await page.goto(round.address);
    assert.equal(await page.evaluate(() => 'ontouchstart' in window), false);
    await page.close();
  });

  for (const [name, step] of roundSteps(round)) it(name, step);
});

// A host without a game, on a port of its own, plain HTTP on loopback.
function startHost(name, { port = 0, record, input = false, newCode = false } = {}) {
  const args = ['--phone', '--phone-port', String(port), '--phone-bind', '127.0.0.1',
                '--set', `FifoSvrName=bowpad-phone-${name}-${process.pid}`];
  if (record) args.push('--record', record);
  if (newCode) args.push('--new-code');  // the code is kept from one start to the next
  return new Program(name, path.join(bin, 'bowpad-host'), args, {}, { input });
}

describe('what the page tells the player', () => {
  let host, context;

  before(async () => {
    host = startHost('host-states', { input: true });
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

  it('shows the address and its code again on Enter, and when the phone has gone', async () => {
    const address = pageAddress(host);
    const addressLine = new RegExp(`^phone \\| +${address.replace(/[?.]/g, '\\$&')}$`);
    const shown = () => host.count(addressLine);
    assert.equal(shown(), 1);
    assert.ok(host.lines.some((line) => /press Enter to show the address and its code again/.test(line)));
    // Wine cannot look into a pipe from Linux without reading it: there Enter is a console's alone.
    const typing = !platform.windows;
    if (typing) {
      host.type('\n');
      await host.waitFor(addressLine, await host.waitFor(/phone \| the address again:/));
      assert.equal(shown(), 2);
    }
    const phone = new ChromiumPhone(context);
    await phone.open(address);
    await phone.start();
    await phone.connected();
    const from = host.lines.length;
    if (typing) {
      host.type('\n');
      await host.waitFor(/phone \| a phone is connected; the address is shown again once it has gone/,
                         from);
    }
    await phone.close();
    await host.waitFor(addressLine,
                       await host.waitFor(/phone \| no phone is connected; the address again:/, from));
    assert.equal(shown(), typing ? 3 : 2);
  });

  it('a second phone is told another one is connected, and gets in once it has gone',
     async () => {
    const first = new ChromiumPhone(context), second = new ChromiumPhone(context);
    await first.open(pageAddress(host));
    await first.start();
    await first.connected();
    await second.open(pageAddress(host));
    await second.start();
    await second.waitForConnection('busy');
    await second.waitForTitle('Another phone is connected');
    await second.keepScreens('another-phone');
    const refusals = host.lines.filter((line) => /already connected/.test(line)).length;
    assert.ok(refusals >= 1);
    await first.page.close();
    await second.connected();
    await second.page.close();
  });

  it('motion refused is a blocking error, and Try again asks again', async () => {
    const phone = new ChromiumPhone(context);
    // iOS's permission question, answered as the test says.
    // The first question is answered at once, the next one when the test says.
    await phone.open(pageAddress(host), { initScript: () => {
      let asked = 0;
      DeviceMotionEvent.requestPermission = () => ++asked === 1 ? Promise.resolve('denied')
        : new Promise((resolve) => { window.answer = resolve; });
    } });
    await phone.start();
    await phone.waitForTitle('Motion is off');
    assert.equal(await phone.visible('#retry'), true);
    await phone.connected();  // connected, yet not shown as fine
    assert.equal(await phone.text('#status'), 'Connected, but motion is off');
    assert.equal(await phone.evaluate(() => document.getElementById('bar').dataset.tone), 'bad');
    await phone.keepScreens('motion-off');
    await phone.click('#retry');
    // While the question is open, and while the axes are read, the bar is not green yet.
    await phone.waitForTitle('Allow motion');
    assert.equal(await phone.text('#status'), 'Connected · waiting for motion');
    assert.equal(await phone.evaluate(() => document.getElementById('bar').dataset.tone), '');
    await phone.keepScreens('allow-motion');
    await phone.evaluate(() => window.answer('granted'));
    await phone.moving();
    await phone.waitForTitle('Waiting for the game');
    assert.equal(await phone.evaluate(() => document.getElementById('bar').dataset.tone), 'good');
    await phone.keepScreens('waiting-for-game');
    await phone.close();
  });

  it('an engine without motion readings is a blocking error too', async () => {
    const phone = new ChromiumPhone(context);
    await phone.open(pageAddress(host), { initScript: () => { delete window.DeviceMotionEvent; } });
    await phone.start();
    await phone.waitForTitle('No motion readings');
    assert.equal(await phone.visible('#retry'), true);
    assert.equal(await phone.text('#sense'), 'Motion: this browser gives none');
    await phone.close();
  });
});

// A code of the host's alphabet that is not the host's.
function wrongCode(code) {
  return code.slice(0, -1) + (code.endsWith('A') ? 'B' : 'A');
}

// Strangers guessing codes from many loopback addresses, one after another, until stopped: the
// host's shared budget of wrong codes runs dry while they go on. statuses: what they were told.
function startGuessing(address) {
  const url = new URL(address);
  const wrong = wrongCode(url.searchParams.get('code'));
  const guessing = { statuses: [], stopped: false };
  guessing.done = (async () => {
    for (let n = 0; !guessing.stopped; ++n) {
      const status = await new Promise((resolve) => {
        const request = http.get({ host: url.hostname, port: url.port, path: `/link?code=${wrong}`,
                                   localAddress: `127.0.${1 + (n >> 8) % 200}.${n % 250 + 2}`,
                                   agent: false }, (response) => {
          response.resume();
          response.on('end', () => resolve(response.statusCode));
        });
        request.on('error', () => resolve(0));
      });
      guessing.statuses.push(status);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  guessing.stop = () => { guessing.stopped = true; return guessing.done; };
  return guessing;
}

describe('a player who types the code, and a host that has heard too many', () => {
  let host, context;

  before(async () => {
    host = startHost('host-join');
    await host.waitFor(/pairing code/);
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    if (host) host.stop();
  });

  it('/ with no code and with an old one show the join page; the code typed pairs, a wrong one is ' +
     'refused and counted', async () => {
    const address = pageAddress(host);
    const { origin, searchParams } = new URL(address);
    const code = searchParams.get('code');
    const phone = new ChromiumPhone(context);
    assert.equal(await phone.open(origin + '/'), 200);
    await phone.waitForTitle('Type the code');
    assert.match(await phone.text('#hint'), /shows on the PC/);
    assert.equal(await phone.visible('#start'), false);
    await phone.keepScreens('join');
    const note = () => phone.text('#join-note');
    const offer = async (typed) => {
      await phone.page.fill('#code', typed);
      await phone.click('#join-go');
    };
    // Not a code at all: said at once, and nothing is sent.
    await offer('abc');
    assert.match(await note(), /8 letters and digits/);
    // A wrong one: refused, and counted as the host counts every code.
    await offer(wrongCode(code).toLowerCase());
    await phone.waitUntil(() => /not the code/.test(document.getElementById('join-note').textContent),
                          null, 'said the code is wrong');
    await phone.keepScreens('join-wrong');
    assert.equal(await phone.open(`${origin}/?code=${wrongCode(code)}`), 403);  // an old address
    await phone.waitForTitle('Type the code');
    assert.match(await phone.text('#hint'), /out of date/);
    // The host's free wrong codes run out: it asks the page to wait, and the page says so.
    for (let tries = 0; !/^Busy, trying again in \d+ s$/.test(await note()); ++tries) {
      assert.ok(tries < 10, `never told to wait: ${await note()}`);
      await offer(wrongCode(code));
      await phone.waitUntil(() => document.getElementById('join-note').textContent !== 'Checking…',
                            null, 'answered the code');
    }
    await phone.keepScreens('join-busy');
    // The right code, typed in lower case with a space: taken once the wait is over.
    await phone.page.fill('#code', `${code.slice(0, 4)} ${code.slice(4)}`.toLowerCase());
    await phone.page.waitForURL(`${origin}/?code=${code}`, { timeout: kWaitMs });
    await phone.start();
    await phone.connected();
    await phone.close();
    await host.waitFor(/phone \| phone gone/);
  });

  it('while the shared budget of wrong codes is spent the page says it is busy, and pairs by ' +
     'itself once it refills', async () => {
    const address = pageAddress(host);
    // A phone that never paired: one that did holds a token that passes the budget by.
    const fresh = await chromiumProcess.browser.newContext(kPhoneScreen);
    const phone = new ChromiumPhone(fresh);
    const guessing = startGuessing(address);
    try {
      for (const deadline = Date.now() + kWaitMs; !guessing.statuses.includes(429);) {
        assert.ok(Date.now() < deadline, `the host never refused: ${guessing.statuses}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(await phone.open(address), 429);
      await phone.start();
      await phone.waitForConnection('throttled');
      assert.match(await phone.text('#title'), /^Busy, trying again in \d+ s$/);
      await phone.keepScreens('busy');
    } finally {
      await guessing.stop();
    }
    await phone.connected();
    const states = await phone.evaluate(() => window.connections);
    assert.ok(!states.includes('certificate') && !states.includes('restarted'), states.join(' '));
    await phone.close();
    await fresh.close();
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
    const phone = new ChromiumPhone(context);
    await phone.open(pageAddress(host), { sign: -1 });
    await phone.start();
    await phone.connected();
    await phone.moving();
    assert.match(await phone.text('#motion'), /axes inverted, corrected/);
    assert.equal(await phone.text('#sense'), 'Motion works');  // the rest behind Details
    assert.match(await phone.text('#axes'), /^This browser reports motion upside down/);
    assert.equal(await phone.visible('#axes'), false);
    await phone.keepScreens('inverted-axes');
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
    await phone.click('#more');
    assert.equal(await phone.visible('#axes'), true);
    await phone.click('#recheck');
    await phone.page.waitForFunction(() => document.getElementById('motion').textContent ===
                                           'on · standard axes', null, { timeout: kWaitMs });
    await phone.page.close();
    await host.waitFor(/phone \| phone gone/);
  });

  it('a fast engine\'s readings reach the host at the steady rate, and a mouse drives the pad',
     async () => {
    const desktop = await chromiumProcess.browser.newContext({ viewport: kPortrait });
    const phone = new ChromiumPhone(desktop);
    const page = await desktop.newPage();
    phone.page = page;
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
    await phone.start();
    await phone.connected();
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
    assert.match(await phone.text('#link'), /^[1-9]\d* Hz · \d+ ms$/);
    await phone.keepScreens('desktop-pointer');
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
    phone = new ChromiumPhone(context);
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
    platform.kill(host.process);  // gone without a word, as a crash or a lost network leaves it
    await host.exited();
    await phone.waitForConnection('unreachable');
    await phone.keepScreens('unreachable');

    host = startHost('host-second', { port, newCode: true });
    await host.waitFor(/pairing code/);
    await phone.waitForConnection('restarted');
    await phone.waitForTitle('Type the code');
    assert.match(await phone.text('#hint'), /new code/);
    assert.equal(await phone.visible('#code'), true);
    await phone.keepScreens('restarted');
    // It has stopped trying: longer than its slowest retry, and not another request.
    const requests = () => phone.page.evaluate(() => window.requests);
    const asked = await requests();
    await phone.page.waitForTimeout(6000);
    assert.equal(await requests(), asked);

    const reloaded = await phone.page.reload();
    assert.equal(reloaded.status(), 403);
    await phone.waitForTitle('Type the code');
    assert.match(await phone.text('#hint'), /out of date/);
  });

  it('a host that is stopped says so first: a calm screen, which notices a host back', async () => {
    const stopped = new ChromiumPhone(context);
    await stopped.open(pageAddress(host));
    await stopped.start();
    await stopped.connected();
    host.stop();
    assert.equal(await host.exited(), 130);
    await stopped.waitForTitle('The host stopped');
    assert.match(await stopped.text('#hint'), /reconnects by itself/);
    assert.equal(await stopped.visible('#footer'), false);
    assert.equal(await stopped.text('#status'), 'Session ended');
    assert.equal(await stopped.evaluate(() => document.getElementById('bar').dataset.tone), '');
    await stopped.keepScreens('host-stopped');
    host = startHost('host-third', { port, newCode: true });  // with the kept code it rejoins
    await host.waitFor(/pairing code/);
    // Back with a new code: the player types it.
    await stopped.waitForTitle('Type the code');
    await stopped.keepScreens('host-back');
    await stopped.close();
  });
});

// The game's process goes, without closing the session, and a new one comes.
describe('a game that leaves and comes back', () => {
  const channel = `bowpad-phone-leaving-${process.pid}`;
  const round = {};
  let host, game, context;

  function startGame(name, scene) {
    const script = path.join(artifacts, `${name}.script`);
    fs.writeFileSync(script, `send Scene:${scene}\n`);
    return new Program(name, path.join(bin, 'bowpad-game'),
                       ['--channel', channel, '--rounds', '0', '--script', script,
                        '--connect-timeout', String(kWaitMs)]);
  }

  before(async () => {
    host = new Program('host-leaving', path.join(bin, 'bowpad-host'),
                       ['--phone', '--phone-port', '0', '--phone-bind', '127.0.0.1',
                        '--set', `FifoSvrName=${channel}`],
                       platform.windows ? {} : { DISPLAY: '' });
    await host.waitFor(/pairing code/);
    context = await chromiumProcess.browser.newContext(kPhoneScreen);
  });

  after(async () => {
    if (context) await context.close().catch(() => {});
    for (const program of [game, host]) if (program) program.stop();
  });

  it('the page and the terminal say the game has gone, and follow the next one', async () => {
    game = startGame('game-first', 'Menu');
    const phone = new ChromiumPhone(context);
    await phone.open(pageAddress(host));
    await phone.start();
    await phone.moving();
    await phone.waitForTitle('Touchpad');
    await host.waitFor(/host +\| the game connected/);

    const from = host.lines.length;
    platform.kill(game.process);
    await game.exited();
    await host.waitFor(/host +\| the game left/, from);
    await phone.waitForTitle('The game has left');
    assert.match(await phone.text('#hint'), /Start the game again/);
    assert.equal(await phone.text('#status'), 'Connected');  // the phone itself is fine
    await phone.keepScreens('game-gone');

    game = startGame('game-second', 'Ready');
    await host.waitFor(/host +\| the game connected/, from);
    await phone.waitForTitle('Raise the bow');
    round.phone = phone;
  });

  // The host's word on the game, message by message, in the page as it runs.
  it('the page shows what the host says of the game: over, the next one, gone; "Shot!" first',
     async () => {
    const phone = round.phone;
    const said = (messages) => phone.evaluate((texts) => texts.forEach(onHostMessage), messages);
    for (const [messages, title, hint] of [
      [['{"game":"over"}'], 'Game over', /start the game again: this page follows it/],
      [['{"game":"here"}'], 'Waiting for the game', /Start the game/],  // no scene from before
      [['{"scene":"Menu"}'], 'Touchpad', /Slide a finger/],
      [['{"game":"gone"}'], 'The game has left', /Start the game again/],
      [['{"game":"here"}', '{"scene":"UserReady"}'], 'Tap when ready', /Tap the screen/],
    ]) {
      await said(messages);
      await phone.waitForTitle(title);
      assert.match(await phone.text('#hint'), hint, messages.join(' '));
      if (title === 'Game over') {
        assert.equal(await phone.visible('#footer'), false);
        await phone.keepScreens('game-over-next');
      }
    }
    // The round's last shot, and the game closes its round at once: "Shot!" keeps its time.
    await said(['{"scene":"Target"}']);
    await phone.evaluate(() => { window.titleLog = []; sendTouch(3, 0, 0, 100, 100); });
    await said(['{"game":"over"}']);
    await phone.waitForTitle('Game over');
    const log = await phone.evaluate(() => window.titleLog);
    assert.deepEqual(log.map(([title]) => title), ['Shot!', 'Game over'], JSON.stringify(log));
    assert.ok(log[1][1] - log[0][1] >= 800, JSON.stringify(log));
  });

  it('a page that rejoins a restarted host without a game waits for the game', async () => {
    const phone = round.phone;
    await phone.evaluate(() => ['{"game":"here"}', '{"scene":"Ready"}'].forEach(onHostMessage));
    await phone.waitForTitle('Raise the bow');
    const port = new URL(pageAddress(host)).port;
    platform.kill(host.process);
    await host.exited();
    await phone.waitForConnection('unreachable');
    // The same port and kept code, on a channel no game is on.
    host = startHost('host-leaving-again', { port });
    await host.waitFor(/pairing code/);
    await phone.connected();
    await phone.waitForTitle('Waiting for the game');
    assert.equal(await phone.text('#hint'), 'Start the game; this screen follows it.');
    await phone.close();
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

    const phone = new ChromiumPhone(context);
    assert.equal(await phone.open(address), 200);
    assert.equal(await phone.page.evaluate(() => window.isSecureContext), true);
    // Before anything goes wrong, Start offers every phone the steps that stop the warnings.
    const steps = await phone.walkSteps();
    assert.equal(steps.length, 8, steps.join('\n'));
    for (const words of ['VPN & Device Management', 'full trust', 'Encryption & credentials',
                         'Accept the Risk and Continue']) {
      assert.ok(steps.some((step) => step.includes(words)), words);
    }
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

    // A browser that shows the certificate warning: said once in plain words, then summed.
    const warned = await chromiumProcess.browser.newContext(kPhoneScreen);
    const warning = await warned.newPage();
    await assert.rejects(warning.goto(address), /ERR_CERT/);
    await host.waitFor(/phone \| refused a connection from \S+: its browser shows the certificate warning/);
    await warned.close();
    assert.ok(!host.lines.some((line) => /TLS handshake/.test(line)));

    // Typed with http:// on the TLS port: a page a phone can read, whose link is the secure
    // address, made in the browser from what was typed.
    const typed = new ChromiumPhone(context);
    assert.equal(await typed.open(address.replace(/^https:/, 'http:')), 400);
    assert.equal(await typed.evaluate(() => document.getElementById('secure').href), address);
    assert.ok(await typed.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize)) >= 18);
    await typed.keepScreens('https-only');
    await typed.close();

    // A browser that refuses the secure socket (iOS, a certificate only accepted for the page):
    // the page tells how to trust the certificate, which the host offers to a paired page.
    const refusing = new ChromiumPhone(context);
    await refusing.open(address, { initScript: () => {
      window.WebSocket = class extends EventTarget {
        constructor() { super(); this.readyState = 3; setTimeout(() => this.onclose({ code: 1006 }), 0); }
        send() {}
      };
      window.WebSocket.OPEN = 1;
    } });
    await refusing.start();
    await refusing.waitForConnection('certificate');
    assert.match(await refusing.text('#help'), /Certificate Trust Settings/);
    assert.equal(await refusing.visible('#footer'), false);
    await refusing.keepScreens('certificate');
    // Every step fits under the refusal's longer words too.
    await refusing.click('[data-choose="ios"]');
    for (let step = 1; step <= 4; ++step) {
      await refusing.waitUntil((expected) => document.getElementById('step-count').textContent
                                             .startsWith(expected), `Step ${step} of`, `showed step ${step}`);
      await refusing.keepScreens(`certificate-ios-${step}`);
      if (step < 4) await refusing.click('#step-next');
    }
    assert.equal(await refusing.visible('#step-next'), false);  // nothing after the last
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

    // The same offer and steps in Gecko, which takes the host's certificate as told.
    const executable = findOnPath('firefox-esr');
    assert.ok(executable, 'firefox-esr is not on PATH (Debian package firefox-esr)');
    const gecko = await puppeteer.launch({ browser: 'firefox', executablePath: executable,
                                           headless: true, protocolTimeout: kWaitMs * 2,
                                           acceptInsecureCerts: true });
    try {
      const geckoPhone = new GeckoPhone(gecko);
      assert.equal(await geckoPhone.open(address), 200);
      assert.deepEqual(await geckoPhone.walkSteps(), steps);
      await geckoPhone.close();
    } finally {
      await gecko.close().catch(() => {});
    }

    host.stop();
    assert.equal(await host.exited(), 130);  // interrupted: there was no game to close it
    const inputs = keepSession(record, 'phone-lift-laydown.jsonl');
    assert.ok(inputs.some((input) => input.accel && input.accel[1] < -0.99));
    assert.deepEqual(inputs[inputs.length - 1].event, [2, 0]);
  });
});
