// The page against a scripted bridge installed before its scripts run, so the mock stays out:
// every command reply and every event comes from the test.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const harness = require('./harness');

const { until, untilText, text, hidden, finish } = harness;

const {
  MIB, SEP, NBSP, SESSION_ENDED, SETTINGS, bootWith, STATUS, remote, PLAY, SIGNED_IN, OPEN, launcherReplies, openLauncher,
  commands, callsOf, count, waitCalls, waiting, answer, reply, emit, body, noteClass, tookClass, slab, modal, LOOK,
} = require('./scripted');

const env = harness.rig();
const open = (replies) => env.open('', { replies });
const launcher = (over) => openLauncher(env, over);

test('start sequence: bootstrap, then the update check and auth_state, then refresh', async () => {
  const page = await open({
    bootstrap: { defer: true }, auth_state: { defer: true }, refresh: { defer: true }, check_launcher_update: { value: null },
  });
  await waiting(page, 'bootstrap');
  await page.waitForTimeout(100);
  assert.deepEqual(await commands(page), ['bootstrap']);

  await answer(page, 'bootstrap', { value: bootWith({}, { appName: 'Corvanite Beta' }) });
  await waiting(page, 'auth_state');
  assert.equal(await body(page, 'view'), 'loading');
  assert.equal(await page.title(), 'Corvanite Beta');
  assert.equal(await text(page, 'tb-name'), 'Corvanite Beta');
  assert.equal(await text(page, 'auth-name'), 'Corvanite Beta');
  assert.equal(await text(page, 'tb-version'), '0.2.4');
  assert.equal(await count(page, 'refresh'), 0);

  await answer(page, 'auth_state', { value: SIGNED_IN });
  await waiting(page, 'refresh');
  assert.equal(await body(page, 'view'), 'app');
  assert.equal(await body(page, 'page'), 'home');
  // the pill shows the connection from auth_state while refresh is still out
  assert.equal(await page.getAttribute('#pill', 'data-state'), 'online');
  assert.equal(await text(page, 'pill-text'), 'Servers online');

  await answer(page, 'refresh', { value: PLAY });
  await untilText(page, 'build-label', 'Up to date');
  await waitCalls(page, 'window_show', 1);
  const order = (await commands(page)).filter((c) => c !== 'window_show');
  assert.deepEqual(order, ['bootstrap', 'check_launcher_update', 'auth_state', 'refresh']);
  assert.equal(await text(page, 'home-title'), 'Welcome back, rook');
  assert.equal(await hidden(page, 'account'), false);
  assert.equal(await text(page, 'account-initial'), 'r');
  await finish(page);
});

test('start: sign-in screen without a message when an account is required and nobody is signed in', async () => {
  const page = await launcher({ auth_state: { value: { username: null, required: true, reachable: false } } });
  await until(page, () => document.body.dataset.view === 'auth');
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'refresh'), 0);
  assert.equal(await hidden(page, 'auth-error'), true);
  assert.equal(await page.getAttribute('#pill', 'data-state'), 'offline');
  assert.equal(await text(page, 'pill-text'), 'No connection');
  await until(page, () => document.activeElement && document.activeElement.id === 'auth-user');
  await finish(page);
});

test('the sign-in screen of a start without the backend asks auth_state again until it answers', async (t) => {
  const AWAY = { username: null, required: true, reachable: false };
  // [name, auth_state at start, its reply once the backend is back, view then, pill then, home title]
  const cases = [
    ['a backend that needs no account: the launcher opens', AWAY, OPEN, 'app', 'Servers online', 'Corvanite'],
    ['a private backend: the sign-in screen stays, the pill turns online', AWAY, { ...OPEN, required: true }, 'auth', 'Servers online', null],
    ['a kept session: the launcher opens under its name', AWAY, SIGNED_IN, 'app', 'Servers online', 'Welcome back, rook'],
    ['the backend answered at start: nothing is asked again', { ...OPEN, required: true }, null, 'auth', 'Servers online', null],
  ];
  for (const [name, first, back, view, pillText, title] of cases) await t.test(name, async () => {
    const page = await env.open('', { replies: launcherReplies({ auth_state: { value: first }, refresh: { defer: true } }), clock: true });
    await until(page, () => document.body.dataset.view === 'auth');
    await page.clock.fastForward(14000);
    assert.equal(await count(page, 'auth_state'), 1, 'not asked again within 15 s');
    if (!back) {
      await page.clock.fastForward(60000);
      assert.equal(await count(page, 'auth_state'), 1, 'never asked again');
      assert.equal(await text(page, 'pill-text'), pillText);
      await finish(page);
      return;
    }
    await reply(page, 'auth_state', { defer: true });
    await page.clock.fastForward(1500);
    await waiting(page, 'auth_state');
    await page.clock.fastForward(45000);
    assert.equal(await count(page, 'auth_state'), 2, 'never two at once');
    assert.equal(await body(page, 'view'), 'auth', 'the backend still away');
    await answer(page, 'auth_state', { value: back });
    await until(page, (v) => document.body.dataset.view === v, view);
    if (view === 'app') {
      await waiting(page, 'refresh');
      assert.equal(await text(page, 'home-title'), title);
    } else {
      await until(page, (p) => document.getElementById('pill-text').textContent === p, pillText);
      await page.clock.fastForward(60000);
      assert.equal(await count(page, 'auth_state'), 2, 'not asked again once reachable');
      await harness.screenshot(page, 'sign-in-backend-back');
    }
    assert.equal(await text(page, 'pill-text'), pillText);
    await finish(page);
  });
});

test('start: a refused bootstrap still shows the window and stays loading', async () => {
  const page = await launcher({ bootstrap: { reject: 'no state' } });
  await waitCalls(page, 'window_show', 1);
  assert.equal(await body(page, 'view'), 'loading');
  assert.deepEqual(await commands(page), ['bootstrap', 'window_show']);
  await finish(page);
});

test('refresh is single-flight: calls asked for while one is out are dropped', async () => {
  const page = await launcher({ refresh: { defer: true } });
  await waiting(page, 'refresh');
  await page.click('#home-refresh');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.click('#home-refresh');
  assert.equal(await count(page, 'refresh'), 1);

  await answer(page, 'refresh', { value: PLAY });
  await untilText(page, 'build-label', 'Up to date');
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'refresh'), 1);

  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'refresh', 2);
  await finish(page);
});

test('automatic rule: starts on its own, stops after Cancel until Refresh is pressed', async () => {
  const page = await launcher({ bootstrap: { value: bootWith({ autoUpdate: true }) }, refresh: { value: remote() } });
  await waitCalls(page, 'start_patch', 1);
  assert.deepEqual(await callsOf(page, 'start_patch'), [{ verify: false }]);
  assert.deepEqual(await slab(page), { label: 'Downloading', word: '0%', sub: NBSP, state: 'busy', long: false, disabled: true });
  assert.equal(await text(page, 'progress-detail'), 'Preparing…');
  assert.equal(await hidden(page, 'progress'), false);
  assert.equal(await hidden(page, 'cancel'), false);
  assert.equal(await hidden(page, 'more'), true);
  assert.equal(await page.evaluate(() => document.getElementById('hero-hazard').classList.contains('busy')), true);

  await page.click('#cancel');
  await waitCalls(page, 'cancel_patch', 1);
  assert.equal(await text(page, 'progress-detail'), 'Cancelling…');
  await emit(page, 'patch-cancelled');
  await waitCalls(page, 'refresh', 2);
  await untilText(page, 'build-label', 'Update available');
  assert.equal(await page.evaluate(() => document.getElementById('hero-hazard').classList.contains('busy')), false);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'refresh', 3);
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'start_patch'), 1);

  await page.click('#home-refresh');
  await waitCalls(page, 'start_patch', 2);
  await finish(page);
});

test('a run that stops leaves the patch on the slab at once, while the refresh after it is held', async (t) => {
  // [name, what ends the run, its payload, the modal then]
  const cases = [
    ['"patch-cancelled" after Cancel', 'patch-cancelled', null, false],
    ['"patch-error"', 'patch-error', 'could not fetch the manifest: timed out', true],
  ];
  for (const [name, event, payload, modalShown] of cases) await t.test(name, async () => {
    const page = await launcher({ bootstrap: { value: bootWith({}, { busy: true }) }, refresh: { value: remote() } });
    await waitCalls(page, 'refresh', 1);
    await emit(page, 'patch-progress', { phase: 'downloading', done: 0, total: 10 * MIB, speed: 0 });
    await until(page, () => document.getElementById('play-text').textContent === '0%');
    await reply(page, 'refresh', { defer: true });
    if (event === 'patch-cancelled') {
      await page.click('#cancel');
      assert.equal(await text(page, 'progress-detail'), 'Cancelling…');
    }
    await emit(page, event, payload);
    // drawn from the last refresh record, as before the run, while the backend keeps the refresh
    await until(page, () => document.getElementById('progress').hidden, undefined, 1000);
    assert.deepEqual(await slab(page), { label: 'Update available', word: 'Update', sub: `1.0.0 to 1.1.0${SEP}1.0 MB patch`, state: 'idle', long: false, disabled: false });
    assert.deepEqual({ cancel: await hidden(page, 'cancel'), more: await hidden(page, 'more') }, { cancel: true, more: false });
    assert.equal(await page.evaluate(() => __bridge.waiting('refresh')), 1, 'the refresh after the run is still out');
    assert.equal((await modal(page)).shown, modalShown);

    await answer(page, 'refresh', { value: remote({ downloadBytes: 2 * MIB }) });
    await untilText(page, 'build-sub', `1.0.0 to 1.1.0${SEP}2.0 MB patch`);
    await finish(page);
  });
});

test('automatic rule: autoUpdate exactly false keeps it off, a missing autoUpdate counts as on', async () => {
  const off = await launcher({ bootstrap: { value: bootWith({ autoUpdate: false }) }, refresh: { value: remote({ action: 'install', installed: null }) } });
  await untilText(off, 'build-label', 'Not installed');
  await off.waitForTimeout(150);
  assert.equal(await count(off, 'start_patch'), 0);
  assert.equal(await off.getAttribute('#set-auto', 'aria-checked'), 'false');
  await finish(off);

  const settings = { ...SETTINGS };
  delete settings.autoUpdate;
  const on = await launcher({ bootstrap: { value: { ...bootWith(), settings } }, refresh: { value: remote() } });
  await waitCalls(on, 'start_patch', 1);
  assert.equal(await on.getAttribute('#set-auto', 'aria-checked'), 'true');
  await finish(on);
});

test('automatic rule: "patch-error" shows the chain and suspends automatic starts', async () => {
  const page = await launcher({ bootstrap: { value: bootWith({ autoUpdate: true }) }, refresh: { value: remote() } });
  await waitCalls(page, 'start_patch', 1);
  await emit(page, 'patch-error', 'could not download chunk 1f: the server answered 503 Service Unavailable');
  await waitCalls(page, 'refresh', 2);
  await untilText(page, 'build-label', 'Update available');
  assert.deepEqual(await modal(page), {
    shown: true, title: 'Update failed', text: 'could not download chunk 1f: the server answered 503 Service Unavailable', buttons: ['OK'],
  });
  await page.click('#modal-actions button');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'refresh', 3);
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'start_patch'), 1);
  await finish(page);
});

test('automatic rule: a confirmed uninstall keeps the game from coming straight back', async () => {
  const page = await launcher({ bootstrap: { value: bootWith({ autoUpdate: true }) } });
  await untilText(page, 'build-label', 'Up to date');
  await page.click('.nav[data-page="settings"]');
  await page.click('#set-uninstall');
  assert.deepEqual(await modal(page), {
    shown: true,
    title: 'Uninstall the game?',
    text: 'The installed game files are removed from this PC. Your launcher settings are kept.',
    buttons: ['Cancel', 'Uninstall'],
  });
  await page.click('#modal-actions button:has-text("Cancel")');
  assert.equal((await modal(page)).shown, false);
  assert.equal(await count(page, 'uninstall_game'), 0);

  await reply(page, 'refresh', { value: remote({ action: 'install', installed: null }) });
  await page.click('#set-uninstall');
  await page.click('#modal-actions button.danger');
  await waitCalls(page, 'uninstall_game', 1);
  await waitCalls(page, 'refresh', 2);
  await untilText(page, 'build-label', 'Not installed');
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'start_patch'), 0);
  await finish(page);
});

test('a refused automatic start stays silent; a refused start asked for shows the error', async () => {
  const page = await launcher({
    bootstrap: { value: bootWith({ autoUpdate: true }) },
    refresh: { value: remote() },
    start_patch: { reject: 'An update is already running.' },
  });
  await waitCalls(page, 'start_patch', 1);
  await untilText(page, 'build-label', 'Update available');
  assert.equal((await modal(page)).shown, false);

  await page.click('#play');
  await waitCalls(page, 'start_patch', 2);
  await until(page, () => !document.getElementById('modal').hidden);
  assert.deepEqual(await modal(page), { shown: true, title: 'Something went wrong', text: 'An update is already running.', buttons: ['OK'] });
  assert.equal((await slab(page)).label, 'Update available');
  await finish(page);
});

test('progress drawing, also with total 0 and in the finalizing phase; none after the outcome', async () => {
  const page = await launcher({ bootstrap: { value: bootWith({}, { busy: true }) }, refresh: { value: remote() } });
  await waitCalls(page, 'refresh', 1);
  await until(page, () => !document.getElementById('progress').hidden);
  const cases = [
    [{ phase: 'downloading', done: 0, total: 0, speed: 0 }, 'Downloading', '0%', NBSP, '0%'],
    [{ phase: 'downloading', done: 50 * MIB, total: 100 * MIB, speed: 10 * MIB },
      'Downloading', '50%', `50.0 MB of 100 MB${SEP}10.0 MB/s${SEP}5 s left`, '50%'],
    [{ phase: 'installing', done: 3, total: 4, speed: 0 }, 'Installing', '75%', '3 B of 4 B', '75%'],
    [{ phase: 'finalizing', done: 0, total: 1, speed: 0 }, 'Finishing up', '0%', NBSP, '0%'],
    [{ phase: 'finalizing', done: 1, total: 1, speed: 0 }, 'Finishing up', '100%', NBSP, '100%'],
  ];
  for (const [payload, label, word, detail, width] of cases) {
    await emit(page, 'patch-progress', payload);
    const drawn = await page.evaluate(() => ({
      label: document.getElementById('build-label').textContent,
      word: document.getElementById('play-text').textContent,
      detail: document.getElementById('progress-detail').textContent,
      width: document.getElementById('bar-fill').style.width,
      state: document.getElementById('slab').dataset.state,
    }));
    assert.deepEqual(drawn, { label, word, detail, width, state: 'busy' }, JSON.stringify(payload));
  }
  assert.equal(await page.isDisabled('#set-verify'), true);
  assert.equal(await page.isDisabled('#set-browse'), true);

  await emit(page, 'patch-done', '1.1.0');
  await waitCalls(page, 'refresh', 2);
  await untilText(page, 'build-label', 'Update available');
  await emit(page, 'patch-progress', { phase: 'downloading', done: 1, total: 2, speed: 0 });
  assert.equal((await slab(page)).label, 'Update available');
  assert.equal(await hidden(page, 'progress'), true);
  await finish(page);
});

test('"auth-expired" and a session refused by refresh lead to the sign-in screen', async () => {
  const expired = await launcher({ bootstrap: { value: bootWith({}, { busy: true }) }, refresh: { value: remote() } });
  await waitCalls(expired, 'refresh', 1);
  await expired.evaluate(() => {
    document.getElementById('auth-pass').value = 'typed';
    document.getElementById('auth-user').value = 'rook';
  });
  await emit(expired, 'auth-expired');
  assert.equal(await body(expired, 'view'), 'auth');
  assert.equal(await text(expired, 'auth-error'), SESSION_ENDED);
  assert.equal(await hidden(expired, 'auth-error'), false);
  assert.equal(await expired.inputValue('#auth-pass'), '');
  await until(expired, () => document.activeElement.id === 'auth-pass');
  await finish(expired);

  // `later`: the backend comes back after a start without it, and the player presses Refresh
  const OFFLINE = remote({ reachable: false, status: { ...STATUS, online: false }, build: null, history: [], action: 'play', downloadBytes: null });
  const cases = [
    ['signedOut while a name was shown', SIGNED_IN, remote({ signedOut: true, build: null }), SESSION_ENDED],
    ['signedOut with nobody shown', OPEN, remote({ signedOut: true, build: null }), ''],
    ['a private server and nobody signed in', OPEN, remote({ status: { ...STATUS, private: true } }), ''],
    ['signedOut after "No connection", auth_state now without the name', { ...SIGNED_IN, reachable: false }, OFFLINE, SESSION_ENDED, {
      auth_state: { value: { username: null, required: true, reachable: true } },
      refresh: { value: remote({ signedOut: true, build: null, action: 'play', downloadBytes: null }) },
    }],
  ];
  for (const [name, auth, reply, message, later] of cases) {
    const page = await launcher({ auth_state: { value: auth }, refresh: { value: reply } });
    if (later) {
      await untilText(page, 'build-label', 'Offline');
      await page.evaluate((replies) => Object.assign(__bridge.replies, replies), later);
      await page.click('#home-refresh');
    }
    await until(page, () => document.body.dataset.view === 'auth');
    if (later) {
      assert.equal(await text(page, 'pill-text'), 'Servers online', `${name}: the pill of the reply`);
      await harness.screenshot(page, 'session-ended-after-offline');
    }
    assert.equal(await text(page, 'auth-error'), message, name);
    assert.equal(await hidden(page, 'auth-error'), !message, name);
    await page.waitForTimeout(100);
    assert.equal(await count(page, 'start_patch'), 0, name);
    await finish(page);
  }
});

test('modal: only its buttons close it, never Escape or a click beside the box', async () => {
  const page = await launcher({ launch_game: { reject: 'Could not start the game: permission denied' } });
  await untilText(page, 'build-label', 'Up to date');
  await page.click('#play');
  await until(page, () => !document.getElementById('modal').hidden);
  assert.deepEqual(await modal(page), {
    shown: true, title: 'Could not start the game', text: 'Could not start the game: permission denied', buttons: ['OK'],
  });
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 700);
  assert.equal((await modal(page)).shown, true);
  await page.click('#modal-actions button');
  assert.equal((await modal(page)).shown, false);
  assert.equal((await slab(page)).label, 'Up to date');
  await finish(page);
});

test('an offered launcher update installs at once behind a modal without buttons, over the sign-in screen too', async () => {
  const page = await launcher({
    auth_state: { value: { username: null, required: true, reachable: true } },
    check_launcher_update: { value: { version: '0.2.5', notes: null } },
    install_launcher_update: { defer: true },
  });
  await waiting(page, 'install_launcher_update');
  await until(page, () => document.body.dataset.view === 'auth');
  const bar = () => page.evaluate(() => ({
    shown: !document.getElementById('modal-bar').hidden,
    sliding: document.getElementById('modal-bar').classList.contains('indeterminate'),
    width: document.getElementById('modal-bar-fill').style.width,
  }));
  assert.deepEqual(await modal(page), { shown: true, title: 'Updating to 0.2.5', text: 'Downloading the new launcher. It restarts by itself.', buttons: [] });
  assert.equal(await page.isVisible('#modal-actions'), false);
  assert.deepEqual(await bar(), { shown: true, sliding: true, width: '0%' });
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 700);
  assert.equal((await modal(page)).shown, true);

  await emit(page, 'launcher-update-progress', [4096, 0]);
  assert.deepEqual(await bar(), { shown: true, sliding: true, width: '0%' });
  await emit(page, 'launcher-update-progress', [50, 200]);
  assert.deepEqual(await bar(), { shown: true, sliding: false, width: '25%' });
  await emit(page, 'launcher-update-progress', [300, 200]);
  assert.equal((await bar()).width, '100%');

  await answer(page, 'install_launcher_update', { reject: 'the signature does not match' });
  await untilText(page, 'modal-title', 'Launcher update failed');
  assert.deepEqual(await modal(page), { shown: true, title: 'Launcher update failed', text: 'the signature does not match', buttons: ['Continue'] });
  assert.equal((await bar()).shown, false);
  await page.click('#modal-actions button');
  assert.equal((await modal(page)).shown, false);
  await finish(page);
});

test('check for updates, asked for: "Up to date" or the error; automatic failures stay silent', async () => {
  const page = await launcher({ check_launcher_update: { reject: 'offline' } });
  await untilText(page, 'build-label', 'Up to date');
  assert.equal((await modal(page)).shown, false);
  await page.click('.nav[data-page="settings"]');
  await page.click('#set-check');
  await until(page, () => !document.getElementById('modal').hidden);
  assert.deepEqual(await modal(page), { shown: true, title: 'Launcher update', text: 'offline', buttons: ['OK'] });
  await page.click('#modal-actions button');
  await reply(page, 'check_launcher_update', { value: null });
  await page.click('#set-check');
  await untilText(page, 'modal-title', 'Up to date');
  assert.deepEqual(await modal(page), { shown: true, title: 'Up to date', text: 'Corvanite 0.2.4 is the latest launcher.', buttons: ['OK'] });
  await finish(page);
});

test('settings: each change sends the whole record; the reply is kept; a rejection keeps the old record', async () => {
  const page = await launcher({ auth_state: { value: OPEN } });
  await untilText(page, 'build-label', 'Up to date');
  await page.click('.nav[data-page="settings"]');
  assert.equal(await body(page, 'page'), 'settings');
  assert.equal(await text(page, 'set-dir'), 'C:\\Games\\Corvanite');
  assert.equal(await text(page, 'set-version'), 'Corvanite 0.2.4');
  assert.equal(await text(page, 'set-backend'), '127.0.0.1:8787');
  assert.equal(await hidden(page, 'row-name'), false);
  assert.equal(await hidden(page, 'group-account'), true);

  await reply(page, 'save_settings', { value: { ...SETTINGS, autoUpdate: true } });
  await noteClass(page, 'saved', 'show');
  await page.click('#set-auto');
  await waitCalls(page, 'save_settings', 1);
  assert.deepEqual((await callsOf(page, 'save_settings'))[0], { settings: { ...SETTINGS, autoUpdate: true } });
  await until(page, () => document.getElementById('set-auto').getAttribute('aria-checked') === 'true');
  assert.equal(await tookClass(page, 'saved', 'show'), true, '"Saved" showed');
  await until(page, () => !document.getElementById('saved').classList.contains('show'));

  // the native side trims the name: the page shows what it saved
  await reply(page, 'save_settings', { value: { ...SETTINGS, autoUpdate: true, displayName: 'Rook' } });
  await page.fill('#set-name', '  Rook  ');
  await page.press('#set-name', 'Tab');
  await waitCalls(page, 'save_settings', 2);
  assert.deepEqual((await callsOf(page, 'save_settings'))[1], { settings: { ...SETTINGS, autoUpdate: true, displayName: '  Rook  ' } });
  await until(page, () => document.getElementById('set-name').value === 'Rook');

  await reply(page, 'save_settings', { reject: 'permission denied' });
  await page.click('#set-min');
  await until(page, () => !document.getElementById('modal').hidden);
  assert.deepEqual(await modal(page), { shown: true, title: 'Settings', text: 'permission denied', buttons: ['OK'] });
  assert.deepEqual((await callsOf(page, 'save_settings'))[2].settings.minimizeOnLaunch, false);
  assert.equal(await page.getAttribute('#set-min', 'aria-checked'), 'true');
  await page.click('#modal-actions button');

  // "Change": a chosen folder is saved, then refresh runs; closing the picker does nothing
  await reply(page, 'pick_install_dir', { value: null });
  await page.click('#set-browse');
  await waitCalls(page, 'pick_install_dir', 1);
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'save_settings'), 3);
  await reply(page, 'pick_install_dir', { value: 'D:\\Games\\Corvanite' });
  await reply(page, 'save_settings', { value: { ...SETTINGS, autoUpdate: true, displayName: 'Rook', installDir: 'D:\\Games\\Corvanite' } });
  const before = await count(page, 'refresh');
  await page.click('#set-browse');
  await waitCalls(page, 'refresh', before + 1);
  const sent = (await callsOf(page, 'save_settings'))[3].settings;
  assert.equal(sent.installDir, 'D:\\Games\\Corvanite');
  assert.equal(sent.displayName, 'Rook');
  await untilText(page, 'set-dir', 'D:\\Games\\Corvanite');

  await reply(page, 'pick_install_dir', { reject: 'dialog failed' });
  await page.click('#set-browse');
  await until(page, () => !document.getElementById('modal').hidden);
  assert.deepEqual(await modal(page), { shown: true, title: 'Settings', text: 'dialog failed', buttons: ['OK'] });
  await finish(page);
});

test('slab: play launches the game, "game-exited" refreshes; long words take the small style', async () => {
  const page = await launcher();
  await untilText(page, 'build-label', 'Up to date');
  assert.deepEqual(await slab(page), { label: 'Up to date', word: 'Play', sub: 'Build 1.1.0', state: 'idle', long: false, disabled: false });
  await page.click('#play');
  await untilText(page, 'build-label', 'In game');
  assert.deepEqual(await slab(page), { label: 'In game', word: 'Running', sub: NBSP, state: 'off', long: false, disabled: true });
  assert.equal(await page.isDisabled('#set-uninstall'), true);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'refresh', 2);
  await untilText(page, 'build-label', 'In game');
  await emit(page, 'game-exited');
  await waitCalls(page, 'refresh', 3);
  await untilText(page, 'build-label', 'Up to date');
  assert.equal(await count(page, 'launch_game'), 1);

  await reply(page, 'refresh', { value: remote({ action: 'unavailable', build: null, installed: null, history: [] }) });
  await page.click('#home-refresh');
  await untilText(page, 'play-text', 'No build');
  assert.deepEqual(await slab(page), { label: 'Nothing published yet', word: 'No build', sub: NBSP, state: 'off', long: true, disabled: true });
  assert.equal(await page.isDisabled('#menu-open'), true);
  assert.equal(await page.isDisabled('#menu-verify'), true);
  await reply(page, 'refresh', { value: remote({ action: 'unavailable', reachable: false, build: null, installed: null }) });
  await page.click('#home-refresh');
  await untilText(page, 'play-text', 'Offline');
  assert.equal((await slab(page)).long, false);
  await finish(page);
});

test('sign-in form: missing fields, refusals, then a new account opens the launcher', async () => {
  const page = await launcher({
    auth_state: { value: { username: null, required: true, reachable: true } },
    sign_in: { reject: 'Wrong username or password.' },
    sign_up: { value: 'Rook_7' },
  });
  await until(page, () => document.body.dataset.view === 'auth');
  await page.click('#auth-submit');
  assert.equal(await text(page, 'auth-error'), 'Fill in every field.');
  await page.fill('#auth-user', '  rook ');
  await page.fill('#auth-pass', ' secret pass ');
  await page.press('#auth-pass', 'Enter');
  await untilText(page, 'auth-error', 'Wrong username or password.');
  assert.deepEqual(await callsOf(page, 'sign_in'), [{ username: 'rook', password: ' secret pass ' }]);
  assert.equal(await page.isDisabled('#auth-submit'), false);

  await page.click('.auth-tab[data-mode="signup"]');
  assert.equal(await hidden(page, 'auth-error'), true);
  assert.equal(await hidden(page, 'field-invite'), false);
  assert.equal(await text(page, 'auth-submit-text'), 'Create account');
  assert.equal(await text(page, 'auth-note'), 'Usernames are 3 to 16 letters, digits or underscores. Passwords need at least 8 characters.');
  await page.click('#auth-submit');
  assert.equal(await text(page, 'auth-error'), 'Fill in every field.');
  assert.equal(await count(page, 'sign_up'), 0);

  await page.fill('#auth-invite', ' QX-12345-ABCDE ');
  await page.click('#auth-submit');
  await until(page, () => document.body.dataset.view === 'app');
  assert.deepEqual(await callsOf(page, 'sign_up'), [{ username: 'rook', password: ' secret pass ', invite: 'QX-12345-ABCDE' }]);
  assert.equal(await page.inputValue('#auth-pass'), '');
  assert.equal(await page.inputValue('#auth-invite'), '');
  await waitCalls(page, 'refresh', 1);
  await untilText(page, 'home-title', 'Welcome back, Rook_7');

  // signing out of a private launcher goes back to the sign-in screen
  await page.click('#account-btn');
  await page.click('#account-signout');
  await until(page, () => document.body.dataset.view === 'auth');
  assert.equal(await count(page, 'sign_out'), 1);
  assert.equal(await hidden(page, 'auth-error'), true);
  await finish(page);
});

test('signing out where no account is needed stays in the launcher and refreshes', async () => {
  const page = await launcher({ auth_state: { value: { username: 'rook', required: false, reachable: true } } });
  await untilText(page, 'build-label', 'Up to date');
  await page.click('.nav[data-page="settings"]');
  assert.equal(await hidden(page, 'row-name'), true);
  assert.equal(await text(page, 'set-account-sub'), 'You play under this name');
  await page.click('#set-signout');
  await waitCalls(page, 'refresh', 2);
  await until(page, () => document.getElementById('account').hidden);
  assert.equal(await body(page, 'view'), 'app');
  assert.equal(await hidden(page, 'group-account'), true);
  assert.equal(await hidden(page, 'row-name'), false);
  await finish(page);
});

test('menus: each button toggles its own, a click outside or Escape closes both; no context menu but on inputs', async () => {
  const page = await launcher();
  await untilText(page, 'build-label', 'Up to date');
  const menus = () => page.evaluate(() => [document.getElementById('menu').hidden, document.getElementById('account-menu').hidden]);
  await page.click('#more');
  assert.deepEqual(await menus(), [false, true]);
  await page.click('#account-btn');
  assert.deepEqual(await menus(), [true, false]);
  await page.click('#account-btn');
  assert.deepEqual(await menus(), [true, true]);
  await page.click('#more');
  await page.mouse.click(700, 600);
  assert.deepEqual(await menus(), [true, true]);
  await page.click('#more');
  await page.keyboard.press('Escape');
  assert.deepEqual(await menus(), [true, true]);

  await page.click('#more');
  await page.click('#menu-verify');
  await waitCalls(page, 'start_patch', 1);
  assert.deepEqual(await callsOf(page, 'start_patch'), [{ verify: true }]);
  assert.equal((await slab(page)).label, 'Verifying files');
  assert.deepEqual(await menus(), [true, true]);

  const prevented = await page.evaluate(() => ['play', 'set-name'].map((id) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById(id).dispatchEvent(event);
    return event.defaultPrevented;
  }));
  assert.deepEqual(prevented, [true, false]);
  await finish(page);
});

test('news and builds: cards, lead, pictures, badges and empty states', async () => {
  const news = [
    { id: 'a', title: 'One', body: 'First\nline', image: 'news/a.png', tag: 'New', date: 1760140800 },
    { id: 'b', title: 'Two', body: '', image: 'https://cdn.test/b".png', tag: null, date: 0 },
    { id: 'c', title: 'Three', body: 'c', image: null, tag: null, date: 1760140800 },
    { id: 'd', title: 'Four', body: 'd', image: null, tag: 'Event', date: 0 },
  ];
  const page = await launcher({ refresh: { defer: true } });
  await waiting(page, 'refresh');
  await page.click('#home-refresh');
  await answer(page, 'refresh', { value: remote({ news: [], history: [] }) });
  await until(page, () => document.querySelector('#home-news .empty'));
  assert.equal(await page.textContent('#home-news .empty'), 'No news yet.');
  assert.equal(await page.textContent('#notes-list .empty'), 'No builds have been published yet.');

  await reply(page, 'refresh', { value: remote({ news }) });
  await page.click('#home-refresh');
  await until(page, () => document.querySelectorAll('#news-row .card').length === 4);
  const cards = await page.evaluate(() => ['home-news', 'news-row'].map((id) => [...document.querySelectorAll(`#${id} .card`)].map((card) => ({
    tag: card.tagName,
    lead: card.classList.contains('lead'),
    picture: card.querySelector('.card-img').style.backgroundImage,
    kicker: card.querySelector('.card-kicker').textContent,
    title: card.querySelector('.card-title').textContent,
  }))));
  assert.equal(cards[0].length, 3);
  assert.deepEqual(cards[0].map((c) => c.tag), ['BUTTON', 'BUTTON', 'BUTTON']);
  assert.deepEqual(cards[1].map((c) => c.tag), ['ARTICLE', 'ARTICLE', 'ARTICLE', 'ARTICLE']);
  assert.deepEqual(cards[1].map((c) => c.lead), [true, false, false, false]);
  assert.deepEqual(cards[1].map((c) => c.picture), [
    'url("http://127.0.0.1:8787/news/a.png")', 'url("https://cdn.test/b%22.png")', 'url("img/tile-default.png")', 'url("img/tile-default.png")',
  ]);
  assert.deepEqual(cards[1].map((c) => c.kicker), ['NewOct 11, 2025', NBSP, 'Oct 11, 2025', 'Event']);
  await page.click('#home-news .card');
  assert.equal(await body(page, 'page'), 'news');

  const rows = await page.evaluate(() => [...document.querySelectorAll('#notes-list .build')].map((row) => ({
    live: row.classList.contains('live'),
    num: row.querySelector('.build-num').textContent,
    date: row.querySelector('.build-date').textContent,
    badges: [...row.querySelectorAll('.badge')].map((b) => b.textContent),
    notes: row.querySelector('.note-body').textContent,
    none: row.querySelector('.note-body').classList.contains('none'),
  })));
  assert.deepEqual(rows, [
    { live: true, num: '1.1.0', date: `Oct 11, 2025${SEP}2.0 MB`, badges: ['Live'], notes: 'Faster loading', none: false },
    { live: false, num: '1.0.0', date: `Sep 27, 2025${SEP}1.0 MB`, badges: ['Installed'], notes: 'No notes for this build.', none: true },
  ]);
  assert.equal(await text(page, 'stat-version'), '1.0.0');
  assert.equal(await text(page, 'stat-size'), '2.0 MB');
  assert.equal(await text(page, 'stat-date'), 'Oct 11');
  // the pictures named by the backend were asked for, which the policy allows over http and https
  await finish(page, ['http://127.0.0.1:8787/news/a.png', 'https://cdn.test/b%22.png']);
});

test('look: the game options are legible on their menu; a long notice leaves the pill in view', async () => {
  const name = 'SixteenCharsName';
  const message = 'Scheduled maintenance tonight: the servers restart at 22:00 UTC and stay down for about two hours while we move them';
  const page = await launcher({
    auth_state: { value: { ...SIGNED_IN, username: name } },
    refresh: { value: remote({ action: 'play', installed: null, status: { ...STATUS, message } }) },
  });
  await untilText(page, 'notice-text', message);
  await untilText(page, 'account-name', name);
  await page.evaluate(LOOK);
  await page.click('#more');
  const menu = await page.evaluate(() => ['menu-verify', 'menu-open', 'menu-settings'].map((id) => ({
    id, disabled: document.getElementById(id).disabled, contrast: window.__look.text(id),
  })));
  for (const item of menu) {
    // Enabled items stand out (WCAG AA for text); disabled ones are dimmer but still there.
    if (item.disabled) assert.ok(item.contrast >= 2 && item.contrast < 4.5, JSON.stringify(item));
    else assert.ok(item.contrast >= 4.5, JSON.stringify(item));
  }
  assert.deepEqual(menu.map((m) => m.disabled), [true, true, false], 'nothing installed: nothing to verify or open');

  const boxes = await page.evaluate(() => ['notice', 'pill', 'account'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { id, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }));
  const [notice, pill, account] = boxes;
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
  assert.ok(apart(notice, pill), `the notice covers the pill: ${JSON.stringify(boxes)}`);
  assert.ok(apart(notice, account), `the notice covers the account chip: ${JSON.stringify(boxes)}`);
  assert.ok(await page.evaluate(() => {
    const t = document.getElementById('notice-text');
    return t.scrollWidth > t.clientWidth;
  }), 'the long notice is cut with an ellipsis');
  await harness.screenshot(page, 'notice-and-menu');
  await finish(page);
});

// Replies held back while the player goes on: each case drives the page to where a reply is out
// (`act`), then answers it (`answer`, or leaves it out) and checks what the page does (`check`).
const viewIs = (page, v) => until(page, (want) => document.body.dataset.view === want, v);
async function signOutFromMenu(page) {
  await page.click('#account-btn');
  await page.click('#account-signout');
  await viewIs(page, 'auth');
}
async function signIn(page, name) {
  await page.fill('#auth-user', name);
  await page.fill('#auth-pass', 'secret pass');
  await page.click('#auth-submit');
  await viewIs(page, 'app');
}
// The session ends ("auth-expired") while the page waits for a refresh.
async function expireWhileRefreshOut(page) {
  await waiting(page, 'refresh');
  await emit(page, 'auth-expired');
  await viewIs(page, 'auth');
}
async function holdNextRefresh(page) {
  const before = await count(page, 'refresh');
  await reply(page, 'refresh', { defer: true });
  await page.click('#home-refresh');
  await waitCalls(page, 'refresh', before + 1);
}
const PRIVATE = remote({ status: { ...STATUS, private: true } });
const HELD = [
  {
    name: 'a refresh answering signedOut after "auth-expired" leaves the sign-in message',
    replies: { refresh: { defer: true } },
    act: expireWhileRefreshOut,
    answer: ['refresh', { value: remote({ signedOut: true, build: null }) }],
    async check(page) {
      assert.equal(await body(page, 'view'), 'auth');
      assert.equal(await text(page, 'auth-error'), SESSION_ENDED);
      assert.equal(await hidden(page, 'auth-error'), false);
      await harness.screenshot(page, 'held-refresh-after-expiry');
    },
  },
  {
    name: 'a refresh answered on the sign-in screen of a public backend starts no patch',
    replies: { bootstrap: { value: bootWith({ autoUpdate: true }) }, auth_state: { value: { ...SIGNED_IN, required: false } }, refresh: { defer: true } },
    act: expireWhileRefreshOut,
    answer: ['refresh', { value: remote() }],
    async check(page) {
      assert.equal(await count(page, 'start_patch'), 0);
      assert.equal(await body(page, 'view'), 'auth');
      // patching stayed clear: signing in draws the slab, not a run
      await reply(page, 'refresh', { value: PLAY });
      await reply(page, 'sign_in', { value: 'rook' });
      await signIn(page, 'rook');
      await untilText(page, 'build-label', 'Up to date');
      assert.equal((await slab(page)).state, 'idle');
    },
  },
  {
    name: 'a refresh held across "Sign out" leaves the password being typed and its focus',
    replies: { refresh: { value: PLAY } },
    async act(page) {
      await untilText(page, 'build-label', 'Up to date');
      await holdNextRefresh(page);
      await signOutFromMenu(page);
      // the sign-in screen has put its focus on the user name: from here on the player types
      await until(page, () => document.activeElement.id === 'auth-user');
      await page.fill('#auth-user', 'rook');
      await page.fill('#auth-pass', 'half typ');
    },
    answer: ['refresh', { value: PRIVATE }],
    async check(page) {
      assert.equal(await page.inputValue('#auth-pass'), 'half typ');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'auth-pass');
      assert.equal(await hidden(page, 'auth-error'), true);
      await harness.screenshot(page, 'held-refresh-after-sign-out');
    },
  },
  {
    name: 'signing in while a refresh from the ended session is out: it is dropped and a new one draws',
    replies: { refresh: { defer: true }, sign_in: { value: 'rook' } },
    async act(page) {
      await expireWhileRefreshOut(page);
      await signIn(page, 'rook');
    },
    answer: ['refresh', { value: remote({ signedOut: true, build: null }) }],
    async check(page) {
      assert.equal(await body(page, 'view'), 'app');
      await waitCalls(page, 'refresh', 2);
      await answer(page, 'refresh', { value: PLAY });
      await untilText(page, 'build-label', 'Up to date');
      assert.equal(await text(page, 'home-title'), 'Welcome back, rook');
    },
  },
  {
    name: 'signed in as another player while the first refresh is out: the new name and "Checking for updates" at once',
    replies: { auth_state: { value: { ...SIGNED_IN, username: 'ada' } }, sign_in: { value: 'bob_second' } },
    async act(page) {
      await untilText(page, 'build-label', 'Up to date');
      await signOutFromMenu(page);
      await reply(page, 'refresh', { defer: true });
      await signIn(page, 'bob_second');
      await waiting(page, 'refresh');
    },
    answer: null,
    async check(page) {
      const shown = await page.evaluate(() => ['home-title', 'account-name', 'account-initial', 'stat-version', 'stat-size', 'stat-date']
        .map((id) => document.getElementById(id).textContent));
      assert.deepEqual(shown, ['Welcome back, bob_second', 'bob_second', 'b', '—', '—', '—']);
      assert.deepEqual(await slab(page), { label: 'Checking for updates', word: 'Play', sub: NBSP, state: 'off', long: false, disabled: true });
      assert.equal(await page.textContent('#home-news .empty'), 'Loading…');
      await harness.screenshot(page, 'signed-in-other-account');
    },
  },
  {
    name: 'the first refresh is out: the page is drawn from bootstrap and auth_state',
    replies: {
      bootstrap: { value: bootWith({ autoUpdate: false, minimizeOnLaunch: false }) },
      auth_state: { value: OPEN },
      refresh: { defer: true },
      save_settings: { value: { ...SETTINGS, autoUpdate: true, minimizeOnLaunch: false } },
    },
    async act(page) {
      await waiting(page, 'refresh');
      await harness.screenshot(page, 'first-draw-home');
      await page.click('.nav[data-page="settings"]');
    },
    answer: null,
    async check(page) {
      const drawn = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          switches: [$('set-auto').getAttribute('aria-checked'), $('set-min').getAttribute('aria-checked')],
          dir: $('set-dir').textContent,
          version: $('set-version').textContent,
          backend: $('set-backend').textContent,
          disabled: ['set-open', 'set-verify', 'set-uninstall', 'set-signout', 'menu-verify', 'menu-open', 'set-browse'].map((id) => $(id).disabled),
          account: $('group-account').hidden,
          news: $('news-row').textContent,
          notes: $('notes-list').textContent,
          pill: [$('pill').dataset.state, $('pill-text').textContent],
        };
      });
      assert.deepEqual(drawn, {
        switches: ['false', 'false'],
        dir: 'C:\\Games\\Corvanite',
        version: 'Corvanite 0.2.4',
        backend: '127.0.0.1:8787',
        disabled: [true, true, true, true, true, true, false],
        account: true,
        news: 'Loading…',
        notes: 'Loading…',
        pill: ['online', 'Servers online'],
      });
      assert.deepEqual(await slab(page), { label: 'Checking for updates', word: 'Play', sub: NBSP, state: 'off', long: false, disabled: true });
      await harness.screenshot(page, 'first-draw-settings');
      await page.click('#set-verify', { force: true });
      await page.click('#set-auto');
      await waitCalls(page, 'save_settings', 1);
      assert.equal(await count(page, 'start_patch'), 0);
      assert.equal((await callsOf(page, 'save_settings'))[0].settings.autoUpdate, true, 'the switch showed off: pressing it turns it on');
    },
  },
  {
    name: 'a double press on Play while launch_game is out sends it once',
    replies: { launch_game: { defer: true } },
    async act(page) {
      await untilText(page, 'build-label', 'Up to date');
      await page.click('#play');
      await page.click('#play');
      await waiting(page, 'launch_game');
    },
    answer: ['launch_game', { value: null }],
    async check(page) {
      await untilText(page, 'build-label', 'In game');
      await page.waitForTimeout(100);
      assert.equal(await count(page, 'launch_game'), 1);
      assert.equal((await modal(page)).shown, false);
      await harness.screenshot(page, 'held-launch-double-press');
    },
  },
  {
    name: 'a settings change while a save is out is built on that save',
    replies: { auth_state: { value: OPEN }, save_settings: { defer: true } },
    async act(page) {
      await untilText(page, 'build-label', 'Up to date');
      await page.click('.nav[data-page="settings"]');
      await page.fill('#set-args', '-fast "my map"');
      await page.click('#set-min');  // the input loses the focus: its save goes first
      await waitCalls(page, 'save_settings', 2);
      await page.click('#set-min');
      await waitCalls(page, 'save_settings', 3);
    },
    answer: null,
    async check(page) {
      const sent = (await callsOf(page, 'save_settings')).map((c) => c.settings);
      assert.deepEqual(sent, [
        { ...SETTINGS, extraArgs: '-fast "my map"' },
        { ...SETTINGS, extraArgs: '-fast "my map"', minimizeOnLaunch: false },
        { ...SETTINGS, extraArgs: '-fast "my map"', minimizeOnLaunch: true },
      ]);
      await noteClass(page, 'saved', 'show');
      for (const s of sent) await answer(page, 'save_settings', { value: s });
      await until(page, () => window.__classNoted['saved.show']);
      assert.equal(await page.getAttribute('#set-min', 'aria-checked'), 'true');
      assert.equal(await page.inputValue('#set-args'), '-fast "my map"');
      await harness.screenshot(page, 'held-saves');
    },
  },
];

test('held-back replies: the page acts on what is current', async (t) => {
  for (const c of HELD) await t.test(c.name, async () => {
    const page = await launcher(c.replies);
    await c.act(page);
    if (c.answer) {
      await answer(page, ...c.answer);
      await page.waitForTimeout(150);
    }
    await c.check(page);
    await finish(page);
  });
});
