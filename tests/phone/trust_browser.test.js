'use strict';
// A player's first runs, as a browser meets them: the host started without options serves the
// page; a browser that trusts this machine's authority (Chromium with it in its NSS database, as
// a phone with it installed) opens the page at the machine's .local name without a warning and
// connects, one without it gets the warning; the page stays paired across restarts of the host,
// a change of the machine's addresses included, until --new-code; and the authority's name
// constraints hold for `openssl verify`.
//
//   BOWPAD_BIN=build/linux/bin PHONE_TEST_ARTIFACTS=DIR node --test trust_browser.test.js
//
// The browser reaches the host over loopback only: the .local name is mapped to 127.0.0.2, and
// the machine's addresses are given to the host (BOWPAD_PHONE_ADDRESSES), never visited.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { Program, startChromium, stopChromium, findOnPath, kWaitMs } = require('./browser_support');
const platform = require('./platform');

const bin = process.env.BOWPAD_BIN;
const artifacts = process.env.PHONE_TEST_ARTIFACTS;
const kBind = '127.0.0.2';
const kHome = '192.168.77.5';
const kHomeLater = '192.168.77.6';  // the router gave the machine another address
const kPhoneScreen = { viewport: { width: 360, height: 640 }, deviceScaleFactor: 2,
                       isMobile: true, hasTouch: true };

// Phones as the page tells them apart, and what it tells each to do.
const kPhones = [
  { name: 'iphone',
    agent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
           '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1',
    says: ['VPN & Device Management', 'Certificate Trust Settings', 'full trust'],
    saysNot: ['Encryption & credentials'], link: 'profile-link',
    type: 'application/x-apple-aspen-config' },
  { name: 'android',
    agent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
           'Chrome/124.0 Mobile Safari/537.36',
    says: ['Encryption & credentials', 'Install a certificate', 'CA certificate'],
    saysNot: ['Certificate Trust Settings'], link: 'certificate-link',
    type: 'application/x-x509-ca-cert' },
];
// Python's plist reader on a profile: its type, its payloads' types, the first one's content.
const kReadProfile = 'import base64, json, plistlib, sys\n' +
  'p = plistlib.load(open(sys.argv[1], "rb"))\n' +
  'print(json.dumps({"type": p["PayloadType"], ' +
  '"payloads": [x["PayloadType"] for x in p["PayloadContent"]], ' +
  '"content": base64.b64encode(p["PayloadContent"][0]["PayloadContent"]).decode()}))';

function escaped(text) {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
}

// The phone's motion sensors, emulated: held up to read the screen, as a player pressing Start.
async function holdUp(context, page, address) {
  await context.grantPermissions(['accelerometer', 'gyroscope'],
                                 { origin: new URL(address).origin });
  const cdp = await context.newCDPSession(page);
  // Chromium fires devicemotion only when all three of its motion sensors give readings.
  for (const [type, xyz] of [['accelerometer', { x: 0, y: 6.9, z: 6.9 }],
                             ['linear-acceleration', { x: 0, y: 0, z: 0 }],
                             ['gyroscope', { x: 0, y: 0, z: 0 }]]) {
    await cdp.send('Emulation.setSensorOverrideEnabled', { enabled: true, type });
    await cdp.send('Emulation.setSensorOverrideReadings', { type, reading: { xyz } });
  }
}

async function waitForConnection(page, connection) {
  try {
    await page.waitForFunction((expected) => document.getElementById('bar').dataset.state ===
                               expected, connection, { timeout: kWaitMs });
  } catch (e) {
    const shown = await page.evaluate(() => document.getElementById('bar').dataset.state);
    throw new Error(`the page's connection never was "${connection}"; it is "${shown}"`);
  }
}

// The host as the tests start it: on a port of its own, told which addresses are the machine's.
function startHost(name, home, { port = 0, addresses = kHome, more = [] } = {}) {
  return new Program(name, path.join(bin, 'bowpad-host'),
                     ['--phone-bind', kBind, '--phone-port', String(port),
                      '--set', `FifoSvrName=bowpad-trust-${name}-${process.pid}`, ...more],
                     { ...home.env, BOWPAD_PHONE_ADDRESSES: addresses });
}

// What a started host printed: its code and port, and the names its certificate is for (the
// lines after the code's).
async function started(host) {
  await host.waitFor(/phone \| pairing code [2-9A-Z]{8}; /);
  await host.waitFor(/the authority's certificate, to copy to a phone yourself/);
  const address = host.lines.map((line) => line.match(/(https:\/\/\S+\?code=(\S+))/))
                            .find((found) => found);
  assert.ok(address, 'the host printed no https address');
  const names = host.lines.map((line) => line.match(/the page's certificate, for (.+), comes from/))
                          .find((found) => found);
  assert.ok(names, 'the host did not say what its certificate is for');
  return { port: new URL(address[1]).port, code: address[2], names: names[1].split(', ') };
}

function run(file, args, options = {}) {
  return execFileSync(file, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// Whether `openssl verify` passes a certificate for names, signed with the authority's key.
function opensslVerifies(folder, authority, authorityKey, names) {
  const key = path.join(folder, 'forged-key.pem');
  const request = path.join(folder, 'forged.csr');
  const forged = path.join(folder, 'forged.pem');
  const extensions = path.join(folder, 'forged.ext');
  fs.writeFileSync(extensions, `subjectAltName=${names}\nextendedKeyUsage=serverAuth\n` +
                               'basicConstraints=critical,CA:FALSE\n');
  run('openssl', ['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
                  '-nodes', '-keyout', key, '-subj', '/CN=forged', '-out', request]);
  run('openssl', ['x509', '-req', '-in', request, '-CA', authority, '-CAkey', authorityKey,
                  '-set_serial', '7', '-days', '30', '-extfile', extensions, '-out', forged]);
  try {
    run('openssl', ['verify', '-purpose', 'sslserver', '-CAfile', authority, forged]);
    return true;
  } catch (e) {
    return false;
  }
}

// A GET that trusts any certificate, as a test of what is served rather than of trust.
function fetchInsecurely(url) {
  return new Promise((resolve, reject) => {
    https.get(url, { rejectUnauthorized: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

describe('this machine\'s authority, trusted by a browser', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bowpad-trust-'));
  let home, host, first, localName, authorityFile, trusting, untrusting;
  let current;  // the address of the host that runs now

  before(async () => {
    assert.ok(bin && artifacts, 'set BOWPAD_BIN and PHONE_TEST_ARTIFACTS');
    fs.mkdirSync(artifacts, { recursive: true });
    for (const tool of ['certutil', 'openssl']) {
      assert.ok(findOnPath(tool), `${tool} is not on PATH (scripts/install-deps browser)`);
    }
    home = platform.certificateHome(path.join(work, 'config'));
    host = startHost('trust-first', home);
    first = await started(host);
    localName = first.names.find((name) => name.endsWith('.local'));
    const shownFile = host.lines.map((line) =>
      line.match(/the authority's certificate, to copy to a phone yourself: (.+)$/))
      .find((found) => found)[1];
    authorityFile = path.join(home.local, 'bowpad-authority.crt');
    assert.equal(shownFile, home.shown + (platform.windows ? '\\' : '/') + 'bowpad-authority.crt');
  });

  after(async () => {
    if (host) host.stop();
    await stopChromium(trusting);
    await stopChromium(untrusting);
    fs.rmSync(work, { recursive: true, force: true });
  });

  it('keeps the authority and the page\'s key private, and names the machine\'s own reach', () => {
    assert.ok(host.lines.some((line) => new RegExp(
      `phone \\| made this machine's certificate authority in ${escaped(home.shown)}$`).test(line)));
    for (const file of ['authority.pem', 'phone-key.pem']) {
      const mode = fs.statSync(path.join(home.local, file)).mode;
      assert.ok(platform.keyModeIsPrivate(mode), `${file}: mode ${mode.toString(8)}`);
    }
    assert.ok(!fs.readFileSync(authorityFile, 'utf8').includes('PRIVATE'));
    assert.ok(first.names.includes(kHome), first.names.join(', '));
    assert.ok(!first.names.includes(kBind), 'loopback is no phone\'s way to this machine');
  });

  it('lets `openssl verify` pass what lies within its constraints and nothing else', () => {
    const key = path.join(home.local, 'authority.pem');  // its key, then its certificate
    const verifies = (names) => opensslVerifies(work, authorityFile, key, names);
    assert.equal(verifies('IP:192.168.3.4'), true);  // the machine's private range
    if (localName) assert.equal(verifies(`DNS:${localName}`), true);
    for (const outside of ['IP:10.0.0.1', 'IP:127.0.0.1', 'IP:8.8.8.8', 'DNS:bank.example',
                           'DNS:router.local', 'email:a@bank.example']) {
      assert.equal(verifies(outside), false, outside);
    }
  });

  it('is trusted for the page, which opens with no warning, connects, and survives restarts',
     async (t) => {
    if (!localName) return t.skip('this machine\'s host name makes no .local name');
    const nssdb = path.join(work, 'home', '.pki', 'nssdb');
    fs.mkdirSync(nssdb, { recursive: true });
    run('certutil', ['-N', '--empty-password', '-d', `sql:${nssdb}`]);
    run('certutil', ['-A', '-n', 'bowpad', '-t', 'C,,', '-i', authorityFile, '-d', `sql:${nssdb}`]);
    const resolve = [`--host-resolver-rules=MAP ${localName} ${kBind}`];
    trusting = await startChromium({ env: { HOME: path.join(work, 'home') }, args: resolve });
    untrusting = await startChromium({ env: { HOME: path.join(work, 'bare') }, args: resolve });
    const address = `https://${localName}:${first.port}/?code=${first.code}`;

    // Without the authority: the warning, as before.
    const bare = await untrusting.browser.newContext(kPhoneScreen);
    const warned = await bare.newPage();
    await assert.rejects(warned.goto(address), /ERR_CERT_AUTHORITY_INVALID/);
    await warned.screenshot({ path: path.join(artifacts, 'trust-untrusted-warning-360x640.png') });
    await bare.close();

    const context = await trusting.browser.newContext(kPhoneScreen);
    const page = await context.newPage();
    await holdUp(context, page, address);
    const response = await page.goto(address);
    assert.equal(response.status(), 200);
    const security = await response.securityDetails();
    assert.match(security.issuer, /^bowpad authority/);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    await page.click('#start');
    await waitForConnection(page, 'connected');
    await host.waitFor(/phone \| phone connected from 127\./);
    await page.screenshot({ path: path.join(artifacts, 'trust-connected-360x640.png') });

    // The next start: the same code and certificate; the open page, which the stopping host
    // told that the session ended, joins it again without a scan.
    host.stop();
    await host.exited();
    await waitForConnection(page, 'over');
    host = startHost('trust-second', home, { port: first.port });
    const second = await started(host);
    assert.equal(second.code, first.code);
    await waitForConnection(page, 'connected');
    assert.ok(!host.lines.some((line) => /certificate authority in|issued the page's/.test(line)));

    // Another address: a new page certificate from the same authority, still trusted.
    host.stop();
    await host.exited();
    host = startHost('trust-moved', home, { port: first.port, addresses: kHomeLater });
    const moved = await started(host);
    assert.ok(moved.names.includes(kHomeLater) && !moved.names.includes(kHome));
    await host.waitFor(/phone \| issued the page's certificate from it/);
    assert.ok(!host.lines.some((line) => /certificate authority in/.test(line)));
    await waitForConnection(page, 'connected');

    // --new-code: the page is turned away; it says the host is back and asks for its new code.
    host.stop();
    await host.exited();
    await waitForConnection(page, 'over');
    host = startHost('trust-new-code', home,
                     { port: first.port, addresses: kHomeLater, more: ['--new-code'] });
    const renewed = await started(host);
    assert.notEqual(renewed.code, first.code);
    current = `https://${localName}:${renewed.port}/?code=${renewed.code}`;
    await page.waitForFunction(() => document.getElementById('title').textContent ===
                               'Type the code', null, { timeout: kWaitMs });
    assert.match(await page.innerText('#hint'), /new code/);
    assert.equal(await page.evaluate(() => document.getElementById('bar').dataset.state),
                 'restarted');
    assert.ok(!host.lines.some((line) => /phone connected/.test(line)));
    await page.screenshot({ path: path.join(artifacts, 'trust-new-code-360x640.png') });
    await context.close();
  });

  it('shows each phone the steps that install the authority, and offers what they install',
     async (t) => {
    if (!current) return t.skip('no trusted page was opened');
    const authority = fs.readFileSync(authorityFile, 'utf8');
    const der = Buffer.from(authority.replace(/-----[^-]+-----|\s/g, ''), 'base64');
    for (const phone of kPhones) {
      // Its browser refuses the secure socket, as iOS does until the authority is trusted.
      const context = await untrusting.browser.newContext(
        { ...kPhoneScreen, userAgent: phone.agent, ignoreHTTPSErrors: true });
      const page = await context.newPage();
      await page.addInitScript(() => {
        window.WebSocket = class extends EventTarget {
          constructor() { super(); this.readyState = 3; setTimeout(() => this.onclose({ code: 1006 }), 0); }
          send() {}
        };
        window.WebSocket.OPEN = 1;
      });
      await page.goto(current);
      await page.click('#start');
      await waitForConnection(page, 'certificate');
      // One step at a time, each one whole on the screen in large type; the phone's own steps.
      const shown = [];
      for (let step = 1; ; ++step) {
        await page.waitForFunction((expected) => document.getElementById('step-count').textContent
                                   .startsWith(expected), `Step ${step} of`, { timeout: kWaitMs });
        shown.push(await page.innerText('#help'));
        const fit = await page.evaluate(() => {
          const help = document.getElementById('help');
          const box = help.getBoundingClientRect();
          return { size: parseFloat(getComputedStyle(help).fontSize), bottom: box.bottom,
                   screen: window.innerHeight, overflow: help.scrollHeight - help.clientHeight };
        });
        await page.screenshot(
          { path: path.join(artifacts, `trust-steps-${phone.name}-${step}-360x640.png`) });
        assert.ok(fit.size >= 20, `${phone.name}: ${fit.size}px`);
        assert.ok(fit.bottom <= fit.screen && fit.overflow <= 0,
                  `${phone.name}: step ${step} does not fit (${JSON.stringify(fit)})`);
        if (!(await page.isVisible('#step-next'))) break;
        await page.click('#step-next');
      }
      const help = shown.join('\n');
      assert.equal(shown.length, 4, help);
      for (const part of phone.says) assert.ok(help.includes(part), `${phone.name}: ${help}`);
      for (const part of phone.saysNot) assert.ok(!help.includes(part), `${phone.name}: ${help}`);
      const download = await page.evaluate(async (id) => {
        const response = await fetch(document.getElementById(id).getAttribute('href'));
        const bytes = new Uint8Array(await response.arrayBuffer());
        return { status: response.status, type: response.headers.get('content-type'),
                 text: new TextDecoder().decode(bytes) };
      }, phone.link);
      assert.equal(download.status, 200);
      assert.equal(download.type, phone.type);
      if (phone.link === 'certificate-link') {
        assert.equal(download.text, authority);
      } else {
        // Read by a real plist parser: one root payload, the authority's own DER.
        const profile = path.join(work, 'bowpad.mobileconfig');
        fs.writeFileSync(profile, download.text);
        const payload = JSON.parse(run('python3', ['-c', kReadProfile, profile]));
        assert.equal(payload.type, 'Configuration');
        assert.deepEqual(payload.payloads, ['com.apple.security.root']);
        assert.equal(payload.content, der.toString('base64'));
      }
      await context.close();
    }
  });

  it('serves the page when started without options', async (t) => {
    if (host) host.stop();
    await host.exited();
    host = new Program('trust-no-options', path.join(bin, 'bowpad-host'), [],
                       home.env);
    const line = await host.firstOf(/phone \| pairing code [2-9A-Z]{8}; |cannot listen/);
    if (/cannot listen/.test(line || '')) return t.skip(`port 8443 is taken: ${line}`);
    // On 8443, or on the free port it took when another program holds that one.
    const [, port, code] = host.lines.map((text) => text.match(/:(\d+)\/\?code=(\S+)/))
                                     .find((found) => found);
    assert.equal(await fetchInsecurely(`https://127.0.0.1:${port}/?code=${code}`), 200);
    // Started from a pipe, the host owns no console: it never holds one open.
    host.stop();
    await host.exited();
    assert.ok(!host.lines.some((text) => /Press Enter to close/.test(text)));
  });
});
