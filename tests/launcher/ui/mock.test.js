// The page with the development mock as its native side, chosen through the page's address.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const harness = require('./harness');

const { until, untilText, text, finish } = harness;

const SEP = '  \u00b7  ';
const NBSP = '\u00a0';

const env = harness.rig();

const slab = (page) => page.evaluate(() => ({
  label: document.getElementById('build-label').textContent,
  word: document.getElementById('play-text').textContent,
  sub: document.getElementById('build-sub').textContent,
  state: document.getElementById('slab').dataset.state,
}));
const pill = (page) => page.evaluate(() => [document.getElementById('pill').dataset.state, document.getElementById('pill-text').textContent]);

test('each scenario draws its slab, pill and notice', async () => {
  const cases = [
    ['update', { label: 'Update available', word: 'Update', sub: `0.1.3 to 0.1.4${SEP}148 MB patch`, state: 'idle' }, ['online', 'Servers online'], ''],
    ['install', { label: 'Not installed', word: 'Install', sub: '493 MB download', state: 'idle' }, ['online', 'Servers online'], ''],
    ['play', { label: 'Up to date', word: 'Play', sub: 'Build 0.1.3', state: 'idle' }, ['online', 'Servers online'], ''],
    ['maintenance', { label: 'Servers are down for maintenance', word: 'Locked', state: 'off' }, ['maintenance', 'Maintenance'], 'message'],
    ['offline', { label: 'Offline', word: 'Play', sub: 'Build 0.1.3', state: 'idle' }, ['offline', 'No connection'], ''],
  ];
  for (const [scenario, want, wantPill, notice] of cases) {
    const page = await env.open(`?s=${scenario}`);
    await untilText(page, 'build-label', want.label);
    const drawn = await slab(page);
    if (!want.sub) {
      want.sub = drawn.sub;
      assert.notEqual(drawn.sub, NBSP, scenario);
    }
    assert.deepEqual(drawn, want, scenario);
    assert.deepEqual(await pill(page), wantPill, scenario);
    const noticeShown = await page.isVisible('#notice');
    assert.equal(noticeShown, notice === 'message', scenario);
    if (noticeShown) assert.equal(await text(page, 'notice-text'), drawn.sub, scenario);
    // automatic updates are off unless the address asks for them
    await page.waitForTimeout(150);
    assert.equal((await slab(page)).label, want.label, scenario);
    await finish(page);
  }

  const offline = await env.open('?s=offline');
  await untilText(offline, 'build-label', 'Offline');
  assert.equal(await offline.textContent('#home-news .empty'), 'News is unavailable while offline.');
  assert.equal(await text(offline, 'home-sub'), 'Offline. Showing what is installed on this PC.');
  await finish(offline);
});

test('the mock stays out when the bridge exists', async () => {
  const page = await env.open('?s=install', { replies: { bootstrap: { defer: true } } });
  await until(page, () => __bridge.waiting('bootstrap') === 1);
  assert.equal(await page.evaluate(() => __bridge.calls.length), 1);
  await finish(page);
});

test('address parameters open a page, choose a tab and press an element', async () => {
  const settings = await env.open('?p=settings');
  await until(settings, () => document.body.dataset.page === 'settings');
  assert.equal(await text(settings, 'set-dir'), 'C:\\Users\\Player\\AppData\\Local\\Corvanite Game');
  await finish(settings);

  const signup = await env.open('?s=auth&mode=signup');
  await until(signup, () => !document.getElementById('field-invite').hidden);
  assert.equal(await text(signup, 'auth-submit-text'), 'Create account');
  await finish(signup);

  const menu = await env.open('?click=more');
  await until(menu, () => !document.getElementById('menu').hidden);
  await finish(menu);
});

test('s=auth: the sign-in refusals, then a new account', async () => {
  const page = await env.open('?s=auth');
  await until(page, () => document.body.dataset.view === 'auth');
  await page.fill('#auth-user', 'rook');
  await page.fill('#auth-pass', 'seven77');
  await page.click('#auth-submit');
  await untilText(page, 'auth-error', 'Wrong username or password.');

  await page.click('.auth-tab[data-mode="signup"]');
  await page.fill('#auth-invite', 'AB-12345-12345');
  await page.fill('#auth-pass', 'eight888');
  await page.click('#auth-submit');
  await untilText(page, 'auth-error', 'That invite code is not valid.');

  await page.fill('#auth-invite', 'qx-12345-12345');
  await page.fill('#auth-pass', 'eight888');
  await page.click('#auth-submit');
  await until(page, () => document.body.dataset.view === 'app');
  await untilText(page, 'home-title', 'Welcome back, rook');
  await finish(page);
});

test('s=install&auto=1 downloads on its own and ends with "patch-done"', async () => {
  const page = await env.open('?s=install&auto=1');
  await untilText(page, 'build-label', 'Downloading');
  await until(page, () => /^148 MB of 148 MB|^\d+(\.\d)? MB of 148 MB {2}\u00b7 {2}11\.6 MB\/s/.test(document.getElementById('progress-detail').textContent));
  await untilText(page, 'build-label', 'Up to date', 10000);
  assert.deepEqual(await slab(page), { label: 'Up to date', word: 'Play', sub: 'Build 0.1.4', state: 'idle' });
  assert.equal(await page.isVisible('#progress'), false);
  await finish(page);
});

test('Cancel during the simulated download gives "patch-cancelled" and no new start', async () => {
  const page = await env.open('?s=install&auto=1');
  await until(page, () => /^[1-9]\d*%$/.test(document.getElementById('play-text').textContent));
  await page.click('#cancel');
  await untilText(page, 'build-label', 'Not installed');
  await page.waitForTimeout(400);
  assert.deepEqual(await slab(page), { label: 'Not installed', word: 'Install', sub: '493 MB download', state: 'idle' });
  assert.equal(await page.isVisible('#progress'), false);
  await finish(page);
});

test('a started game reports its exit after four seconds', async () => {
  const page = await env.open('?s=play');
  await untilText(page, 'build-label', 'Up to date');
  await page.click('#play');
  await untilText(page, 'build-label', 'In game');
  await untilText(page, 'build-label', 'Up to date', 8000);
  await finish(page);
});
