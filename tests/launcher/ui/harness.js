// Shared rig of the browser tests: the page served from launcher/ui on 127.0.0.1 with the
// window's content security policy, and Debian's Chromium driven by playwright-core.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before } = require('node:test');

// The browser driver comes from npm (package-lock.json here); without it, say how to get it.
function requirePlaywright() {
  try {
    return require('playwright-core');
  } catch (e) {
    if (e.code !== 'MODULE_NOT_FOUND') throw e;
    console.error('playwright-core is not installed: run scripts/install-deps ' +
                  '(or npm ci --prefix tests/launcher/ui), then ctest again');
    process.exit(1);
  }
}
const { chromium } = requirePlaywright();

const ROOT = path.resolve(__dirname, '..', '..', '..');
const UI = path.join(ROOT, 'launcher', 'ui');
// The fonts come from Debian packages and are copied into the build tree, not beside the page.
const FONTS = process.env.CORVANITE_FONTS_DIR || path.join(ROOT, 'build', 'fonts');
const CSP = "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; font-src 'self'";
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
};
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

function serve() {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    const name = path.normalize(decodeURIComponent(pathname === '/' ? '/index.html' : pathname));
    const [dir, inside] = name.startsWith('/fonts/') ? [FONTS, name.slice('/fonts'.length)] : [UI, name];
    const file = path.join(dir, inside);
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// The native side's stand-in for one test: replies per command, a call log, events on demand.
// A reply is {value}, {reject: text} or {defer: true} (answered later with answer()).
function scriptedBridge(replies) {
  const calls = [];
  const listeners = {};
  const waiting = [];
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  window.__bridge = {
    calls,
    replies,
    pageErrors: [],
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ payload });
    },
    waiting(command) {
      return waiting.filter((w) => w.command === command).length;
    },
    answer(command, reply) {
      const index = waiting.findIndex((w) => w.command === command);
      if (index < 0) throw new Error(`no call of ${command} is waiting`);
      const [call] = waiting.splice(index, 1);
      if ('reject' in reply) call.reject(reply.reject);
      else call.resolve(copy(reply.value));
    },
  };
  window.corvaniteShell = {
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      const reply = replies[command];
      if (!reply) return Promise.resolve(null);
      if (reply.defer) return new Promise((resolve, reject) => waiting.push({ command, resolve, reject }));
      if ('reject' in reply) return Promise.reject(reply.reject);
      return Promise.resolve(copy(reply.value));
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
    },
  };
}

async function start() {
  execFileSync(path.join(ROOT, 'tools', 'copy-fonts'), [FONTS]);
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const shared = await launch(base);
  const clocked = new Set();

  // `clock` puts the page's timers under the test's control (page.clock) from the start: they
  // stand still and run only as far as the test moves them. Such a page gets a browser of its
  // own, which it takes along when it closes, because the clock holds for every page of a
  // browser and would carry over to the later pages.
  async function open(query = '', { replies, clock = false } = {}) {
    let browser = shared;
    if (clock) {
      browser = await launch(base);
      clocked.add(browser);
    }
    const page = await browser.context.newPage();
    if (clock) {
      page.once('close', () => browser.close().catch(() => {}));
      await page.clock.pauseAt(CLOCK_START);
    }
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(msg.text());
    });
    page.errors = errors;
    page.failed = [];
    page.on('requestfailed', (request) => page.failed.push(request.url()));
    if (replies) await page.addInitScript(scriptedBridge, replies);
    await page.goto(base + query);
    return page;
  }

  async function close() {
    await Promise.all([shared, ...clocked].map((browser) => browser.close()));
    await new Promise((resolve) => server.close(resolve));
  }

  return { base, open, close };
}

// A browser of its own on a fresh profile, which goes however the run ends (a failed start, a
// thrown hook); nothing but the page's own server at `base` is reachable from it.
async function launch(base) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanite-ui-'));
  const removeProfile = () => fs.rmSync(profile, { recursive: true, force: true });
  process.on('exit', removeProfile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 720 },
    deviceScaleFactor: 1,
    locale: 'en-US',
    timezoneId: 'UTC',
  });
  await context.route('**/*', (route) => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
  let closed = null;
  const close = async () => {
    await context.close();
    removeProfile();
    process.off('exit', removeProfile);
  };
  return { context, close: () => (closed = closed || close()) };
}

// Where the clock of a page opened with `clock` stands until the test moves it.
const CLOCK_START = Date.UTC(2025, 9, 11);

// ---- page helpers shared by the suites ----

const until = (page, fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, { timeout });
const untilText = (page, id, want, timeout) => until(page, ([i, w]) => document.getElementById(i).textContent === w, [id, want], timeout);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);

// Screenshots for a person to look at, beside those of the screenshot suite.
const SHOTS = process.env.CORVANITE_UI_SCREENSHOTS || path.join(ROOT, 'build', 'ui-screenshots');
async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  // fonts in, and the fade of a page just opened over (the endless animations go on)
  await page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations()
    .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null))]));
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

// Closes the page after checking it reported nothing; `blocked` lists the outside addresses
// it may ask for (the rig refuses them, the page must cope).
async function finish(page, blocked = []) {
  assert.deepEqual([...new Set(page.failed)].sort(), [...blocked].sort(), 'requests that failed');
  const errors = page.errors.filter((e) => !(blocked.length && e === 'Failed to load resource: net::ERR_FAILED'));
  assert.deepEqual(errors, [], 'the page reported errors');
  await page.close();
}

// The rig of one suite: started before its tests, closed after them.
function rig() {
  const env = {};
  before(async () => {
    Object.assign(env, await start());
  });
  after(() => env.close());
  return env;
}

module.exports = { start, rig, ROOT, SHOTS, until, untilText, text, hidden, screenshot, finish };
