'use strict';
// The page's own cost, in headless Chromium slowed 6x (Emulation.setCPUThrottlingRate), as on a
// mid-range phone, against the real bowpad-host --phone and bowpad-game over the real FIFO library
// on loopback:
//   - the main thread's time per motion event at 60 a second (the page's devicemotion handler,
//     its steady-rate choice, the message's JSON and the socket's send);
//   - the time to the first screen (first contentful paint of a fresh load);
//   - from a motion event in the page to the game's "Angle" line, against the host path alone
//     (a WebSocket client in this process sending the same message), both read here from the
//     game's output, so the difference is what the page adds.
//
//   NODE_PATH=<tests/phone's node packages> node bench/page_bench.js BIN_DIR
//
// It measures and never fails on a goal (scripts/bench prints the goals); it fails only when the
// rig cannot run. A reading is a block of 600 events, one every 1/60 s.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const bin = process.argv[2];
if (!bin) {
  console.error('usage: node bench/page_bench.js BIN_DIR');
  process.exit(2);
}
process.env.PHONE_TEST_ARTIFACTS =
  process.env.PHONE_TEST_ARTIFACTS || fs.mkdtempSync(path.join(os.tmpdir(), 'bowpad-page-bench-'));
const { Program, startChromium, stopChromium, kWaitMs } =
  require('../tests/phone/browser_support');
const WebSocket = require('ws');

const kThrottle = 6;
const kEvents = 600;
const kPeriodMs = 1000 / 60;
const kLoads = 10;
const kRaised = [0.3, 2.55, 9.51];  // m/s², the bow up: the page's axes check takes it
const G = { mainThreadP99Ms: 1, firstScreenMs: 300, addedP99Ms: 1 };

const now = () => performance.timeOrigin + performance.now();  // ms, the system's clock
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
const us = (ms) => `${Math.round(ms * 1000)} us`;

// For each send time, the first Angle line the game printed after it and before the next send.
function latencies(sends, lines) {
  const result = [];
  let at = 0;
  for (let i = 0; i < sends.length; ++i) {
    while (at < lines.length && lines[at] < sends[i]) ++at;
    const next = i + 1 < sends.length ? sends[i + 1] : Infinity;
    if (at < lines.length && lines[at] < next) result.push(lines[at] - sends[i]);
  }
  return result;
}

// The game's Angle lines, stamped as they arrive.
function angleTimes(game) {
  const times = [];
  const take = game.take.bind(game);
  game.take = (line) => {
    if (/^recv Angle:/.test(line)) times.push(now());
    take(line);
  };
  return times;
}

function wait(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// The page's side of a run: events dispatched on a steady clock, each one's main-thread time and
// whether the page sent it (it keeps near 50 a second), with the page's clock as the system's.
// type "bare": the events go to a listener that only sends the page's message text on the page's
// socket, every time: the browser's own cost of an event and a send, without the page's code.
function pageRun({ count, periodMs, reading, type = 'devicemotion' }) {
  return new Promise((resolve) => {
    const records = [];
    const text = '{"motion":[' + reading.join(',') + ']}';
    const bare = () => socket.send(text);
    if (type === 'bare') window.addEventListener('bare', bare);
    let sends = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.startsWith('{"motion"')) ++sends;
      return send.call(this, data);
    };
    const start = performance.now() + periodMs;
    const fire = () => {
      const before = sends;
      const t0 = performance.now();
      window.dispatchEvent(new DeviceMotionEvent(type, {
        accelerationIncludingGravity: { x: reading[0], y: reading[1], z: reading[2] },
        interval: periodMs }));
      const t1 = performance.now();
      records.push([performance.timeOrigin + t0, t1 - t0, sends > before]);
      if (records.length === count) {
        WebSocket.prototype.send = send;
        window.removeEventListener('bare', bare);
        return resolve(records);
      }
      setTimeout(fire, Math.max(0, start + records.length * periodMs - performance.now()));
    };
    setTimeout(fire, periodMs);
  });
}

async function main() {
  const channel = `bowpad-page-bench-${process.pid}`;
  const host = new Program('page-bench-host', path.join(bin, 'bowpad-host'),
                           ['--phone', '--phone-port', '0', '--phone-bind', '127.0.0.1',
                            '--new-code', '--set', `FifoSvrName=${channel}`,
                            '--set', 'ReduceRate=0'],
                           { DISPLAY: '', XDG_CONFIG_HOME: process.env.PHONE_TEST_ARTIFACTS });
  let game, chromium;
  try {
    await host.waitFor(/pairing code/);
    const addressLine = host.lines.find((text) => /https?:\/\/\S+\?code=/.test(text));
    const address = addressLine.match(/(https?:\/\/\S+)/)[1];
    const url = new URL(address);
    const script = path.join(process.env.PHONE_TEST_ARTIFACTS, 'page-bench.script');
    fs.writeFileSync(script, 'send Scene:Target\n');
    game = new Program('page-bench-game', path.join(bin, 'bowpad-game'),
                       ['--channel', channel, '--rounds', '0', '--script', script,
                        '--connect-timeout', String(kWaitMs)]);
    await game.waitFor(/^connected to /);
    const angles = angleTimes(game);

    // The host path alone: this process sends the page's message, 60 a second.
    const direct = new WebSocket(`ws://${url.host}/ws?code=${url.searchParams.get('code')}`,
                                 { origin: url.origin, perMessageDeflate: false });
    await new Promise((resolve, reject) => { direct.on('open', resolve); direct.on('error', reject); });
    direct.send('{"alive":1}');
    const alive = setInterval(() => direct.send('{"alive":1}'), 500);
    const message = JSON.stringify({ motion: kRaised });
    // The module hears of the phone with its first motion: warmed up until the game aims.
    while (angles.length === 0) {
      direct.send(message);
      await wait(kPeriodMs);
    }
    const directSends = [];
    const directFrom = angles.length;
    const first = performance.now() + kPeriodMs;
    for (let i = 0; i < kEvents; ++i) {
      const due = first + i * kPeriodMs;
      // Timers only: a spin here would hold up the reading of the game's lines.
      while (performance.now() < due) await wait(Math.max(0, Math.min(1, due - performance.now())));
      directSends.push(now());
      direct.send(message);
    }
    await wait(200);
    clearInterval(alive);
    const gone = host.lines.length;
    direct.close();
    await host.waitFor(/phone \| phone gone/, gone);
    const hostAlone = latencies(directSends, angles.slice(directFrom));

    chromium = await startChromium();
    const context = await chromium.browser.newContext({
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: kThrottle });

    // The first screen of fresh loads, on loopback.
    const firstScreens = [];
    for (let load = 0; load < kLoads; ++load) {
      await page.goto(address, { waitUntil: 'load' });
      firstScreens.push(await page.evaluate(() => new Promise((resolve) => {
        const paint = () => performance.getEntriesByName('first-contentful-paint')[0];
        const look = () => (paint() ? resolve(paint().startTime) : setTimeout(look, 10));
        look();
      })));
    }

    // Start; motion flows once the axes are checked; then the measured block.
    await page.click('#start');
    await page.evaluate(pageRun, { count: 150, periodMs: kPeriodMs, reading: kRaised });
    await page.waitForFunction(() => document.getElementById('motion').textContent.startsWith('on') &&
                                     document.getElementById('bar').dataset.state === 'connected',
                               null, { timeout: kWaitMs });
    const pageFrom = angles.length;
    const records = await page.evaluate(pageRun, { count: kEvents, periodMs: kPeriodMs,
                                                   reading: kRaised });
    await wait(200);
    const pageSends = records.filter(([, , sent]) => sent).map(([t0]) => t0);
    const throughPage = latencies(pageSends, angles.slice(pageFrom));
    const mainThread = records.map(([, ms]) => ms);
    // The browser alone: the same events and the same text sent, none of the page's code.
    const bareFrom = angles.length;
    const bareRecords = await page.evaluate(pageRun, { count: kEvents, periodMs: kPeriodMs,
                                                       reading: kRaised, type: 'bare' });
    await wait(200);
    const bareSends = bareRecords.map(([t0]) => t0);
    const throughBare = latencies(bareSends, angles.slice(bareFrom));
    const bareThread = bareRecords.map(([, ms]) => ms);
    await context.close();

    const line = (met, name, text) => console.log(`${met ? 'met    ' : 'MISSED '} ${name}: ${text}`);
    const mean = mainThread.reduce((sum, ms) => sum + ms, 0) / mainThread.length;
    console.log();
    console.log(`The page in headless Chromium at ${kThrottle}x CPU throttling (bench/page_bench.js)`);
    const sentOnly = records.filter(([, , sent]) => sent).map(([, ms]) => ms);
    line(quantile(mainThread, 0.99) < G.mainThreadP99Ms, `Page/main_thread_per_motion/per_s:60/cpu_x${kThrottle}`,
         `mean ${us(mean)}, p50 ${us(quantile(mainThread, 0.5))}, p99 ${us(quantile(mainThread, 0.99))} ` +
         `over ${mainThread.length} events (${pageSends.length} sent: p50 ${us(quantile(sentOnly, 0.5))}, ` +
         `p99 ${us(quantile(sentOnly, 0.99))}; Chromium's clock counts in steps of 100 us) vs ` +
         `the browser's bare event and send p50 ${us(quantile(bareThread, 0.5))}, p99 ` +
         `${us(quantile(bareThread, 0.99))}, goal p99 < ${G.mainThreadP99Ms} ms`);
    line(Math.max(...firstScreens) < G.firstScreenMs, `Page/first_screen/cpu_x${kThrottle}`,
         `p50 ${Math.round(quantile(firstScreens, 0.5))} ms, worst ${Math.round(Math.max(...firstScreens))} ms ` +
         `of ${kLoads} loads on loopback, goal worst < ${G.firstScreenMs} ms`);
    const added = quantile(throughPage, 0.99) - quantile(hostAlone, 0.99);
    line(added < G.addedP99Ms, `Page/motion_to_angle/per_s:60/cpu_x${kThrottle}`,
         `p50 ${us(quantile(throughPage, 0.5))}, p99 ${us(quantile(throughPage, 0.99))} through the page ` +
         `(${throughPage.length} of ${pageSends.length} matched) vs the host path alone p50 ` +
         `${us(quantile(hostAlone, 0.5))}, p99 ${us(quantile(hostAlone, 0.99))} ` +
         `(${hostAlone.length} of ${directSends.length}): the page adds ${us(added)} at p99, ` +
         `goal < ${G.addedP99Ms} ms`);
    console.log(`record  Page/motion_to_angle/per_s:60/cpu_x${kThrottle}/bare: p50 ` +
                `${us(quantile(throughBare, 0.5))}, p99 ${us(quantile(throughBare, 0.99))} from the ` +
                `browser's bare event and send (${throughBare.length} of ${bareSends.length} ` +
                `matched): the page's own code adds ` +
                `${us(quantile(throughPage, 0.99) - quantile(throughBare, 0.99))} at p99 over it`);
  } finally {
    if (chromium) await stopChromium(chromium);
    for (const program of [game, host]) if (program) program.stop();
    for (const program of [game, host]) if (program) await program.exited();
  }
}

main().catch((error) => {
  console.error(`page benchmark: ${error.stack || error}`);
  process.exit(1);
});
