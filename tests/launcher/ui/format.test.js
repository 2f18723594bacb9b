// The page's formatting and its record-to-text tables, evaluated in the real page.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const harness = require('./harness');

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;
const SEP = '  \u00b7  ';
const NBSP = '\u00a0';

let env;
let page;

before(async () => {
  env = await harness.start();
  // bootstrap never answers, so the page sits still while its functions are called
  page = await env.open('', { replies: { bootstrap: { defer: true } } });
});

after(async () => {
  await env.close();
});

// Calls launcherUi[name] with each argument list and returns the results.
function run(name, argLists) {
  return page.evaluate(([fn, lists]) => lists.map((args) => launcherUi[fn](...args)), [name, argLists]);
}

async function check(name, cases) {
  const results = await run(name, cases.map(([args]) => args));
  cases.forEach(([args, want], i) => assert.deepEqual(results[i], want, `${name}(${JSON.stringify(args)})`));
}

test('bytes', async () => {
  await check('bytes', [
    [[0], '0 MB'],
    [[-5], '0 MB'],
    [[NaN], '0 MB'],
    [[Infinity], '0 MB'],
    [['2048'], '0 MB'],
    [[null], '0 MB'],
    [[1], '1 B'],
    [[1023], '1023 B'],
    [[1536], '2 KB'],
    [[1.5 * MIB], '1.5 MB'],
    [[150 * MIB], '150 MB'],
    [[148 * MIB], '148 MB'],
    [[1.2 * GIB], '1.2 GB'],
    [[3 * 1024 * GIB], '3.0 TB'],
    [[5000 * 1024 * GIB], '5000 TB'],
  ]);
});

test('eta', async () => {
  await check('eta', [
    [[0], ''],
    [[-3], ''],
    [[NaN], ''],
    [[Infinity], ''],
    [[0.2], '1 s left'],
    [[59], '59 s left'],
    [[59.2], '1 min 0 s left'],
    [[125], '2 min 5 s left'],
    [[3600], '1 h 0 min left'],
    [[3725], '1 h 2 min left'],
  ]);
});

test('day', async () => {
  await check('day', [
    [[0, false], ''],
    [[undefined, true], ''],
    [[1760140800, false], 'Oct 11, 2025'],
    [[1760140800, true], 'Oct 11'],
  ]);
});

test('mediaUrl and the quoted background url', async () => {
  const base = 'http://127.0.0.1:8787';
  await check('mediaUrl', [
    [[null, base], 'img/tile-default.png'],
    [['', base], 'img/tile-default.png'],
    [['news/a.png', base], 'http://127.0.0.1:8787/news/a.png'],
    [['/news/a.png', base], 'http://127.0.0.1:8787/news/a.png'],
    [['https://cdn.example.test/a.png', base], 'https://cdn.example.test/a.png'],
    [['HTTP://cdn.example.test/a.png', base], 'HTTP://cdn.example.test/a.png'],
    [['httpx/a.png', base], 'http://127.0.0.1:8787/httpx/a.png'],
  ]);
  await check('cssUrl', [
    [['img/tile-default.png'], 'url("img/tile-default.png")'],
    [['http://h.test/a"b".png'], 'url("http://h.test/a%22b%22.png")'],
  ]);
});

const STATUS = { online: true, maintenance: false, message: '', private: false, server_online: false, server_players: 0 };
const LIVE = { version: '1.1.0', build_id: 'b2', created: 1760140800, notes: '', total_size: 1.2 * GIB, file_count: 3 };
const remote = (over) => ({
  reachable: true, status: STATUS, news: [], build: LIVE, history: [], installed: { version: '1.0.0', buildId: 'b1' },
  action: 'play', downloadBytes: null, error: null, signedOut: false, ...over,
});

test('slab table: the first matching row sets label, word, sub-line and state', async () => {
  const slab = (label, word, sub, state) => ({ label, word, sub, state });
  await check('slabView', [
    [[remote({ action: 'update' }), true], slab('In game', 'Running', '', 'off')],
    [[null, false], slab('Checking for updates', 'Play', '', 'off')],
    [[remote({ action: 'install', installed: null, downloadBytes: 1536 }), false], slab('Not installed', 'Install', '2 KB download', 'idle')],
    [[remote({ action: 'install', installed: null }), false], slab('Not installed', 'Install', '1.2 GB download', 'idle')],
    [[remote({ action: 'update' }), false], slab('Update available', 'Update', '1.0.0 to 1.1.0', 'idle')],
    [[remote({ action: 'update', downloadBytes: 150 * MIB }), false],
      slab('Update available', 'Update', `1.0.0 to 1.1.0${SEP}150 MB patch`, 'idle')],
    [[remote({ status: { ...STATUS, maintenance: true, message: 'Back at 14:00' } }), false],
      slab('Servers are down for maintenance', 'Locked', 'Back at 14:00', 'off')],
    [[remote({}), false], slab('Up to date', 'Play', 'Build 1.0.0', 'idle')],
    [[remote({ reachable: false, status: { ...STATUS, maintenance: true } }), false], slab('Offline', 'Play', 'Build 1.0.0', 'idle')],
    [[remote({ action: 'unavailable', build: null, installed: null }), false], slab('Nothing published yet', 'No build', '', 'off')],
    [[remote({ action: 'unavailable', reachable: false, build: null, installed: null }), false],
      slab('No connection', 'Offline', 'Retrying in the background', 'off')],
  ]);
});

test('status: pill, notice and sub-line', async () => {
  const view = (pill, pillText, notice, sub) => ({ pill, pillText, notice, sub });
  await check('statusView', [
    [[null, 'Corvanite'], view('checking', 'Connecting', '', NBSP)],
    [[remote({ reachable: false, status: { ...STATUS, message: 'ignored' } }), 'Corvanite'],
      view('offline', 'No connection', '', 'Offline. Showing what is installed on this PC.')],
    [[remote({ status: { ...STATUS, online: false, message: 'Down' } }), 'Corvanite'], view('offline', 'Servers offline', 'Down', 'Corvanite launcher')],
    [[remote({ status: { ...STATUS, maintenance: true, message: 'Back soon', private: true } }), 'Corvanite'],
      view('maintenance', 'Maintenance', 'Back soon', 'Private playtest. These builds are not for sharing.')],
    [[remote({ status: { ...STATUS, server_online: true, server_players: 7, private: true } }), 'Corvanite'],
      view('online', 'Servers online', '', `Playtest server is up${SEP}7 playing`)],
    [[remote({ status: { ...STATUS, message: 'Hello' }, error: 'the build manifest is not signed' }), 'Corvanite'],
      view('online', 'Servers online', 'the build manifest is not signed', 'Corvanite launcher')],
  ]);
});

test('progress: percent, phase text and detail line', async () => {
  const shown = (label, word, pct, detail) => ({ label, word, pct, detail });
  await check('progressView', [
    [[{ phase: 'downloading', done: 0, total: 0, speed: 0 }], shown('Downloading', '0%', 0, NBSP)],
    [[{ phase: 'downloading', done: 50 * MIB, total: 100 * MIB, speed: 10 * MIB }],
      shown('Downloading', '50%', 50, `50.0 MB of 100 MB${SEP}10.0 MB/s${SEP}5 s left`)],
    [[{ phase: 'installing', done: 50 * MIB, total: 100 * MIB, speed: 0 }], shown('Installing', '50%', 50, '50.0 MB of 100 MB')],
    [[{ phase: 'verifying', done: 2, total: 3, speed: 0 }], shown('Verifying files', '66%', (2 / 3) * 100, '2 B of 3 B')],
    [[{ phase: 'downloading', done: 100, total: 100, speed: 5 }], shown('Downloading', '100%', 100, `100 B of 100 B${SEP}5 B/s`)],
    [[{ phase: 'finalizing', done: 0, total: 1, speed: 0 }], shown('Finishing up', '0%', 0, NBSP)],
    [[{ phase: 'finalizing', done: 1, total: 1, speed: 3 }], shown('Finishing up', '100%', 100, NBSP)],
    [[{ phase: 'resting', done: 9, total: 3, speed: 0 }], shown('Working', '100%', 100, '9 B of 3 B')],
  ]);
});
