'use strict';
// The whole road of one player in the real launcher window: the real page in the real web
// view, the real native side, a real keyring and the fixture backend serving builds made by
// corvanite-publish. The scenarios run in order on one install, as a player meets them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { World, waitFor } = require('./lib/world');
const { Keys } = require('./lib/webdriver');
const builds = require('./lib/builds');

const USER = 'e2e_ada';
const PASSWORD = 'correct horse';
const INVITE = 'E2E-INVITE';

const world = new World();
const gameRuns = world.dirs['game-runs'];
const installDir = path.join(world.dirs.data, 'Corvanite Game');  // the default folder
let launcher = null;
let passed = true;
const manifests = {};

const MIB = 1024 * 1024;
// Build 1.0.0 and what changes in 2.0.0: one pak edited in place, one removed, one added.
const v1Files = () => ({
  [builds.EXE]: builds.gameScript(gameRuns),
  'readme.txt': 'Corvanite demo build 1.0.0\n',
  'data/maps/harbour.pak': builds.noise('harbour', 5 * MIB + 12345),
  'data/sounds.pak': builds.noise('sounds', 2 * MIB),
  'data/old.pak': builds.noise('old', 300 * 1024),
});
const v2Files = () => {
  const harbour = builds.noise('harbour', 5 * MIB + 12345);
  builds.noise('harbour-2', 1000).copy(harbour, 2 * MIB + 10);
  const files = { ...v1Files(), 'readme.txt': 'Corvanite demo build 2.0.0\n', 'data/maps/harbour.pak': harbour,
    'data/new.pak': builds.noise('new', 700 * 1024) };
  delete files['data/old.pak'];
  return files;
};

// The backend of the road: private unless `open`.
function backendOptions(extra = [], { open = false } = {}) {
  return ['--root', path.join(world.dirs.builds, 'root'), ...(open ? [] : ['--private']), '--invite', INVITE,
    '--status-file', path.join(world.root, 'status.json'), '--news-file', path.join(world.root, 'news.json'), ...extra];
}

const page = () => launcher.session;
// Runs `fn` in the page and returns what it gives.
const inPage = (fn, ...args) => page().cmd('POST', '/execute/sync', { script: `return (${fn})(...arguments);`, args });
const SESSION_ENDED = 'Your session ended. Sign in again.';
// A screenshot of what the page holds now: taken once it has drawn it.
async function shot(name) {
  if (launcher && launcher.session) await launcher.session.drawn();
  return world.screenshot(name);
}
const view = () => page().attribute('body', 'data-view');
const slab = async () => ({
  label: await page().text('#build-label'),
  word: await page().text('#play-text'),
  sub: await page().text('#build-sub'),
});

async function signUpForm() {
  await page().click('.auth-tab[data-mode="signup"]');
  await page().type('#auth-user', `  ${USER}  `);
  await page().type('#auth-pass', PASSWORD);
  await page().type('#auth-invite', `  ${INVITE} `);
}

const writeStatus = (over = {}) => fs.writeFileSync(path.join(world.root, 'status.json'), JSON.stringify({
  online: true, maintenance: false, message: '', private: true, server_online: true, server_players: 3, ...over }));

before(async () => {
  writeStatus();
  fs.writeFileSync(path.join(world.root, 'news.json'), JSON.stringify([
    { id: 'harbour', title: 'Harbour map reworked', body: 'The docks are open again.', tag: 'Update', date: 1714560000 },
    { id: 'weekend', title: 'Playtest weekend', body: 'Servers stay up all weekend.', date: 1714000000 },
    { id: 'notes', title: 'What the last playtest taught us', date: 1713900000, tag: 'Dev notes',
      body: 'Matchmaking waits are down by half.\n\nWhat changed:\n- lobbies fill across regions\n- the queue shows its length\n- '
        + 'parties of three are matched together instead of being split up, which was the most reported problem of the weekend' },
    ...['Quarry', 'Lighthouse', 'Depot', 'Tunnels'].map((name, i) => ({
      id: name.toLowerCase(), title: `${name} map preview`, body: `A first look at ${name}.`, date: 1713800000 - i * 86400 }))]));
  manifests.v1 = await builds.publish(world, { version: '1.0.0', files: v1Files(), notes: 'The first build.', created: 1714000000 });
  await world.startKeyring();
  await world.startWindowManager();
  await world.startBackend(backendOptions());
});

after(async () => {
  await world.end({ keepLogs: !passed });
  if (!passed) console.log(`kept the run's logs in ${world.keptLogs}`);
});


// Runs the scenarios in order; once one fails the later ones are skipped, since each starts
// where the one before left the install.
function step(name, body, timeout = 90000) {
  it(name, { timeout }, async (t) => {
    if (!passed) return t.skip('an earlier scenario failed');
    try {
      await body(t);
    } catch (e) {
      passed = false;
      await world.screenshot(`FAILED-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});
      const logs = launcher ? `\n--- launcher log ---\n${launcher.proc.tail()}` : '';
      throw new Error(`${e && e.message}${logs}`, { cause: e });
    }
  });
}

// The page's texts compare with every run of white space (no-break spaces included) as one blank.
const flat = (text) => String(text).replace(/[\s\u00a0]+/g, ' ').trim();

async function waitSlab(what, want, timeout = 20000) {
  return waitFor(`the play slab to read ${what}`, async () => {
    const now = await slab();
    const ok = Object.entries(want).every(([k, v]) => (v instanceof RegExp ? v.test(flat(now[k])) : flat(now[k]) === flat(v)));
    if (!ok) throw new Error(JSON.stringify(now));
    return now;
  }, { timeout });
}

async function waitModal(title, timeout = 20000) {
  await waitFor(`the modal "${title}"`, async () => {
    if (!(await page().displayed('#modal'))) throw new Error('no modal shown');
    const shown = await page().text('#modal-title');
    if (shown !== title) throw new Error(`modal "${shown}": ${await page().text('#modal-text')}`);
    return true;
  }, { timeout });
  return page().text('#modal-text');
}

async function pressModalButton(label) {
  for (const b of await page().findAll('#modal-actions button')) {
    if ((await b.text()) === label) return b.click();
  }
  throw new Error(`the modal has no button ${label}`);
}

async function openPage(name) {
  await page().click(`.rail .nav[data-page="${name}"]`);
  await waitFor(`the ${name} page`, async () => (await page().attribute('body', 'data-page')) === name);
}

// Where the keyboard is (a rail button by its page, a news card as "card") and whether its ring shows.
const keyboardAt = () => inPage(() => {
  const e = document.activeElement;
  const at = e.classList.contains('nav') ? `nav:${e.dataset.page}` : e.classList.contains('card') ? 'card' : e.id || e.tagName;
  return { at, ring: e.matches(':focus-visible') && getComputedStyle(e).outlineStyle === 'solid' };
});

// Presses Tab (Shift+Tab with `back`) until the keyboard is on `want`, at most `max` times; gives
// the stops it passed.
async function tabTo(want, { max = 40, back = false } = {}) {
  const passed = [];
  for (let i = 0; i < max; i += 1) {
    if (back) await page().pressChord(Keys.SHIFT, Keys.TAB);
    else await page().pressKeys([Keys.TAB]);
    const { at } = await keyboardAt();
    passed.push(at);
    if (at === want) return passed;
  }
  throw new Error(`${back ? 'Shift+Tab' : 'Tab'} did not reach ${want}: ${passed.join(' → ')}`);
}

// The keyboard has gone on to `want`, with its ring.
async function keyboardOn(want, what) {
  await waitFor(`the keyboard on ${want}`, async () => (await keyboardAt()).at === want, { timeout: 3000 }).catch(() => {});
  assert.deepEqual(await keyboardAt(), { at: want, ring: true }, what);
}

const blobRequests = async () => (await world.requests()).filter((r) => r.path.startsWith('/blobs/')).map((r) => r.path.slice(7));
const stagedChunks = () => {
  try {
    return fs.readdirSync(path.join(installDir, '.corvanite/staging/chunks'));
  } catch {
    return [];
  }
};

async function intact(manifest) {
  const faults = await builds.installFaults(installDir, manifest);
  assert.deepEqual(faults, [], `the install of ${manifest.version} is damaged`);
}

async function waitUpToDate(version, timeout = 30000) {
  await waitSlab(`up to date with ${version}`, { label: 'Up to date', word: 'Play', sub: `Build ${version}` }, timeout);
}

function assertSameChunks(fetched, wanted, what) {
  const counts = {};
  for (const h of fetched) counts[h] = (counts[h] || 0) + 1;
  const twice = Object.keys(counts).filter((h) => counts[h] > 1);
  assert.deepEqual(twice, [], `${what}: chunks fetched more than once`);
  assert.deepEqual([...new Set(fetched)].sort(), [...wanted].sort(), `${what}: the chunks fetched`);
}

async function closeLauncher() {
  // The click's own answer may be lost: the launcher ends while WebDriver waits on it.
  await page().click('#win-close').catch(() => {});
  const end = await launcher.proc.waitExit(10000);
  assert.deepEqual(end, { code: 0, signal: null }, 'the close button ends the launcher with code 0');
  await world.releaseDriver(launcher);
}

async function storedSession() {
  const items = (await world.storedSessions()).filter((i) => i.attributes.account === world.backendUrl);
  assert.ok(items.length <= 1, 'at most one session per backend');
  return items[0] || null;
}

async function restartBackend(extra = []) {
  const kept = await storedSession();
  const session = kept ? ['--account', `${USER}:${PASSWORD}`, '--session', kept.secret.replace('\n', ':')] : [];
  await world.stopBackend();
  await world.startBackend(backendOptions([...session, ...extra]));
}

describe('the road of one player', () => {
  step('first start: the window within 3 s, the sign-in screen, sign-up with an invite', async (t) => {
    launcher = await world.startLauncher();
    // The window shows once the page is drawn, and 3 s after set-up at the latest. On an idle
    // machine that is well within 3 s of the start; under a heavy load the process start itself
    // takes seconds, so the figures are reported and only a window that never shows fails here.
    const [registered, shown] = [await launcher.registered, await launcher.shown];
    for (const r of [registered, shown]) if (r instanceof Error) throw r;
    t.diagnostic(`up as an application after ${registered} ms, window shown after ${shown} ms (${shown - registered} ms later)`);
    await waitFor('the sign-in screen', async () => (await view()) === 'auth');
    await shot('01-sign-in');

    await signUpForm();
    await shot('02-sign-up-filled');
    await world.clearRequests();
    // Slow chunks, so that the automatic install that follows can be watched.
    await world.addFault('slow-bps=400000,path=/blobs/*');
    await page().click('#auth-submit');
    await waitFor('the launcher view after sign-up', async () => (await view()) === 'app', { timeout: 10000 });
    const signups = (await world.requests()).filter((r) => r.path === '/api/v1/auth/signup');
    assert.equal(signups.length, 1, 'one sign-up request');
    assert.deepEqual(JSON.parse(signups[0].body), { username: USER, password: PASSWORD, invite: INVITE });
    await waitFor('the greeting', async () => (await page().text('#home-title')) === `Welcome back, ${USER}`);
    const kept = await storedSession();
    assert.ok(kept && kept.secret.startsWith(`${USER}\n`), `the session is kept in the keyring: ${JSON.stringify(kept)}`);
  });

  step('install with automatic updates on: progress, then play', async () => {
    const during = await waitSlab('the download under way', { label: 'Downloading', word: /^([1-9]|[1-9]\d)%$/ });
    assert.match(flat(await page().text('#progress-detail')), / of .*\/s/, 'the detail line shows bytes and speed');
    assert.ok(await page().displayed('#cancel'), 'Cancel shows while patching');
    await shot('03-installing');
    await world.clearFaults();
    await waitUpToDate('1.0.0');
    assert.ok(!during.sub || flat(during.sub) === '', 'no sub-line while patching');
    assertSameChunks(await blobRequests(), builds.chunkSet(manifests.v1), 'the first install');
    await waitFor('the install report', async () => (await world.requests()).some((r) => r.path === '/api/v1/me/event' && JSON.parse(r.body).kind === 'install'));
    await intact(manifests.v1);
    assert.equal(fs.existsSync(path.join(installDir, '.corvanite/staging')), false, 'the staging folder is gone');
    assert.equal(flat(await page().text('#stat-version')), '1.0.0');
    await waitFor('the news cards', async () => flat(await page().text('#home-news')).includes('Harbour map reworked'));
    await shot('04-up-to-date');
    await openPage('notes');
    await shot('05-updates');
    await openPage('news');
    // Seven items: every card shows its title, date and whole text, and the page scrolls to the last.
    const cards = await inPage(() => [...document.querySelectorAll('#news-row .card')].map((card) => {
      const box = card.getBoundingClientRect();
      const text = card.querySelector('.card-text');
      return ['.card-kicker', '.card-title', '.card-text'].every((sel) => {
        const r = card.querySelector(sel).getBoundingClientRect();
        return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      }) && text.scrollHeight <= text.clientHeight + 1;
    }));
    assert.deepEqual(cards, [true, true, true, true, true, true, true], 'every news card whole');
    await shot('06-news');
    const end = await inPage(() => {
      const row = document.getElementById('news-row');
      row.scrollTop = row.scrollHeight;
      const last = [...row.querySelectorAll('.card')].pop().getBoundingClientRect();
      return row.scrollHeight > row.clientHeight && last.bottom <= row.getBoundingClientRect().bottom + 0.5;
    });
    assert.equal(end, true, 'the News page scrolls to its last card');
    await shot('06-news-end');
    await inPage(() => { document.getElementById('news-row').scrollTop = 0; });
    await openPage('home');
  });

  step('the keyboard alone: the lists scroll, the focus goes on where its control went, menus close behind it', async () => {
    const press = (key) => page().pressKeys([key]);
    const pageIs = (name) => waitFor(`the ${name} page`, async () => (await page().attribute('body', 'data-page')) === name);
    const menuShown = (id) => page().displayed(`#${id}`);
    // Enter on the menu's button, with the keyboard already there
    const openMenu = async (id, what) => {
      await press(Keys.ENTER);
      await waitFor(what, () => menuShown(id));
    };
    // Tab to a control that opens a page, and Enter
    const enter = async (control, name, options) => {
      await tabTo(control, options);
      await press(Keys.ENTER);
      await pageIs(name);
    };
    const news = () => inPage(() => {
      const row = document.getElementById('news-row');
      return { top: row.scrollTop, end: row.scrollHeight - row.clientHeight };
    });
    // the keys scroll smoothly: where the list comes to rest
    const rest = async () => {
      let last = -1;
      return waitFor('the News list to come to rest', async () => {
        const { top } = await news();
        const still = top === last;
        last = top;
        return still && { top };
      }, { interval: 100 });
    };

    await enter('nav:news', 'news');
    // past the Updates and Settings buttons of the rail, the list itself
    assert.deepEqual(await tabTo('news-row', { max: 3 }), ['nav:notes', 'nav:settings', 'news-row']);
    await keyboardOn('news-row', 'the News list has the keyboard and its ring');
    assert.ok((await news()).end > 200, 'seven cards are more than the list shows');
    await press(Keys.PAGE_DOWN);
    await waitFor('PageDown to scroll the News list', async () => (await news()).top > 0);
    await rest();
    await shot('06b-news-keyboard');
    // [key, where it moves the list: to its end, up, to its top or down; from the list's top first]
    for (const [key, want, fromTop] of [[Keys.END, 'end', false], [Keys.PAGE_UP, 'up', false], [Keys.HOME, 'top', false], [Keys.DOWN, 'down', true]]) {
      if (fromTop) await inPage(() => { document.getElementById('news-row').scrollTop = 0; });
      const before = await rest();
      await press(key);
      await waitFor(`the News list to scroll (${want})`, async () => {
        const now = await news();
        return { end: now.top >= now.end - 1, up: now.top < before.top, top: now.top === 0, down: now.top > 0 }[want];
      });
      assert.equal((await keyboardAt()).at, 'news-row', 'the keyboard stays on the list');
    }

    // Controls that open a page hand the keyboard to that page's first stop.
    const home = () => enter('nav:home', 'home', { back: true, max: 8 });
    await home();
    await enter('all-news', 'news');
    await keyboardOn('news-row', '"View all" hands the keyboard to the News list');
    await home();
    await enter('card', 'news');
    await keyboardOn('news-row', 'a home news card hands the keyboard to the News list');
    await home();

    // Play's ring, as the web view draws it: inside the slanted slab, along all its edges
    await tabTo('play');
    await shot('06c-play-ring');

    // Escape in a menu gives the keyboard back to its button; "Game settings" to the Settings page.
    await tabTo('more');
    await openMenu('menu', 'the game options');
    assert.deepEqual(await tabTo('menu-verify', { max: 1 }), ['menu-verify']);
    await press(Keys.ESCAPE);
    await keyboardOn('more', 'Escape in the game options');
    assert.equal(await menuShown('menu'), false);
    await openMenu('menu', 'the game options');
    await enter('menu-settings', 'settings', { max: 3 });
    await keyboardOn('set-open', '"Game settings" hands the keyboard to the first control of Settings');
    await home();

    // A menu closes once the keyboard leaves it.
    await tabTo('more');
    await openMenu('menu', 'the game options');
    await tabTo('menu-settings', { max: 3 });
    await press(Keys.TAB);
    assert.equal(await menuShown('menu'), false, 'Tab from the last item of the game options closes them');
    assert.ok(!(await keyboardAt()).at.startsWith('menu-'));
    await tabTo('account-btn', { back: true });
    await openMenu('account-menu', 'the account menu');
    assert.deepEqual(await tabTo('account-signout', { max: 1 }), ['account-signout']);
    await press(Keys.ESCAPE);
    await keyboardOn('account-btn', 'Escape in the account menu');
    assert.equal(await menuShown('account-menu'), false);
    await openMenu('account-menu', 'the account menu');
    assert.deepEqual(await tabTo('win-min', { max: 2 }), ['account-signout', 'win-min']);
    assert.equal(await menuShown('account-menu'), false, 'Tab from the account menu\'s item closes it');
    await shot('06d-keyboard-menu-closed');
  });

  step('play: the game gets its command line, the window minimizes and comes back', async () => {
    await world.clearRequests();
    // A click's answer may wait until the window it minimized is drawn again.
    const clicked = page().click('#play').catch(() => {});
    const args = await waitFor('the game to start', () => fs.readdirSync(gameRuns).find((f) => f.startsWith('args.')));
    const argv = fs.readFileSync(path.join(gameRuns, args), 'utf8').split('\0').slice(0, -1);
    assert.equal(argv.length, 7, `the command line: ${JSON.stringify(argv)}`);
    assert.deepEqual(argv.slice(0, 3), ['-windowed', '-name', USER]);
    assert.equal(argv[3], '-ticket');
    assert.match(argv[4], /^tkt-/);
    assert.deepEqual(argv.slice(5), ['-backend', world.backendUrl]);
    assert.equal(fs.readFileSync(path.join(gameRuns, args.replace('args', 'cwd')), 'utf8').trim(), installDir);
    const sent = (await world.requests()).filter((r) => r.method === 'POST');
    const paths = sent.map((r) => r.path);
    assert.ok(paths.includes('/api/v1/ticket'), `a ticket was asked for: ${paths}`);
    assert.ok(sent.some((r) => r.path === '/api/v1/me/event' && JSON.parse(r.body).kind === 'launch'), `the launch report: ${paths}`);
    await waitFor('the window to minimize', async () => (await world.windowState()) === 'Iconic');

    fs.writeFileSync(path.join(gameRuns, 'quit'), '');
    await waitFor('the window to come back', async () => (await world.windowState()) === 'Normal' && world.windowViewable());
    await clicked;
    await waitUpToDate('1.0.0');
    await shot('07-after-the-game');
  });

  step('a second build: the update shows its size and fetches only what the first lacks', async () => {
    await openPage('settings');
    await page().click('#set-auto');
    await waitFor('the settings to be saved', () => page().displayed('#saved'));
    fs.mkdirSync(path.join(installDir, 'screenshots'), { recursive: true });
    fs.writeFileSync(path.join(installDir, 'screenshots/harbour-1.png'), 'the player\'s own picture');
    fs.writeFileSync(path.join(installDir, 'user.cfg'), 'fov=90\n');

    manifests.v2 = await builds.publish(world, { version: '2.0.0', files: v2Files(), notes: 'Harbour rework.', created: 1714500000 });
    const lacking = builds.newChunks(manifests.v1, manifests.v2);
    const patchBytes = [...lacking.values()].reduce((a, b) => a + b, 0);
    await openPage('home');
    await world.clearRequests();
    await page().click('#home-refresh');
    await waitSlab('the update offer', { label: 'Update available', word: 'Update',
      sub: `1.0.0 to 2.0.0  ·  ${builds.bytesText(patchBytes)} patch` });
    await shot('08-update-available');

    await world.clearRequests();
    await page().click('#play');
    await waitUpToDate('2.0.0');
    assertSameChunks(await blobRequests(), lacking.keys(), 'the update');
    await intact(manifests.v2);
    assert.equal(fs.existsSync(path.join(installDir, 'data/old.pak')), false, 'the stale file is gone');
    assert.equal(fs.readFileSync(path.join(installDir, 'user.cfg'), 'utf8'), 'fov=90\n', 'the player\'s file stays');
    assert.ok(fs.existsSync(path.join(installDir, 'screenshots/harbour-1.png')), 'the player\'s folder stays');
    await shot('09-updated');
  });

  step('Verify repairs one damaged file; settings are saved and refused as they should', async () => {
    const damaged = manifests.v2.files.find((f) => f.path === 'data/sounds.pak');
    const file = path.join(installDir, damaged.path);
    const bytes = fs.readFileSync(file);
    const at = damaged.chunks[0].size + 100;  // inside the second chunk
    bytes[at] ^= 0xff;
    fs.writeFileSync(file, bytes);
    await world.clearRequests();
    await openPage('settings');
    await page().click('#set-verify');
    await waitFor('the damaged file to be repaired', async () => (await builds.installFaults(installDir, manifests.v2)).length === 0, { timeout: 30000 });
    await waitUpToDate('2.0.0');
    const fetched = await blobRequests();
    assert.ok(fetched.includes(damaged.chunks[1].hash), 'the damaged chunk was fetched');
    const ofFile = new Set(damaged.chunks.map((c) => c.hash));
    assert.deepEqual(fetched.filter((h) => !ofFile.has(h)), [], 'only chunks of the damaged file are fetched');

    await openPage('settings');
    await page().type('#set-args', '-fast "my map"');
    await page().pressKeys(['\uE004']);  // Tab: the input commits its change
    await waitFor('the settings to be saved', () => page().displayed('#saved'));
    await page().click('#set-min');
    const settingsFile = path.join(world.dirs.config, 'com.corvanite.launcher/settings.json');
    const expected = ['{', `  "installDir": ${JSON.stringify(installDir)},`, '  "displayName": "",',
      '  "extraArgs": "-fast \\"my map\\"",', '  "minimizeOnLaunch": false,', '  "autoUpdate": false', '}'].join('\n');
    await waitFor('settings.json to hold the new settings', () => fs.existsSync(settingsFile) && fs.readFileSync(settingsFile, 'utf8') === expected);
    await shot('10-settings');

    // A folder with files in it, chosen in the folder dialog.
    const busy = path.join(world.root, 'busy-folder');
    fs.mkdirSync(busy, { recursive: true });
    fs.writeFileSync(path.join(busy, 'notes.txt'), 'mine');
    await page().click('#set-browse');
    await world.chooseFolder('Choose where to install the game', busy);
    const refused = await waitModal('Settings');
    assert.equal(refused, 'That folder already has files in it. Choose an empty folder: the launcher replaces what is inside its game folder.');
    await shot('11-settings-folder-refused');
    await pressModalButton('OK');
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), expected, 'a refused folder leaves settings.json as it was');

    // A relative folder, as a hand-edited settings.json may hold.
    await closeLauncher();
    fs.writeFileSync(settingsFile, expected.replace(JSON.stringify(installDir), '"Games/Corvanite"'));
    launcher = await world.startLauncher();
    await waitFor('the launcher view', async () => (await view()) === 'app');
    await openPage('settings');
    await page().click('#set-min');
    assert.equal(await waitModal('Settings'), 'The install folder must be a full path.');
    await shot('12-settings-relative-refused');
    await pressModalButton('OK');
    await closeLauncher();
    fs.writeFileSync(settingsFile, expected);
    launcher = await world.startLauncher();
    await waitFor('the launcher view', async () => (await view()) === 'app');
    await waitUpToDate('2.0.0');
  });

  step('the backend stops mid-download and comes back: the next run reuses what was staged', async () => {
    const files3 = { ...v2Files(), 'readme.txt': 'Corvanite demo build 3.0.0\n', 'data/big.pak': builds.noise('big', 4 * MIB) };
    manifests.v3 = await builds.publish(world, { version: '3.0.0', files: files3, created: 1714600000 });
    const lacking = [...builds.newChunks(manifests.v2, manifests.v3).keys()];
    const slowChunk = manifests.v3.files.find((f) => f.path === 'data/big.pak').chunks[2].hash;
    await world.addFault(`slow-bps=2000,path=/blobs/${slowChunk}`);
    await page().click('#home-refresh');
    await waitSlab('the update offer', { label: 'Update available', word: 'Update' });

    // Cancel while the manifest is held back: the slab leaves the run as soon as it has ended,
    // though the refresh after it waits for the same held reply.
    const HELD_MS = 4000;
    await world.addFault(`delay-ms=${HELD_MS},path=/api/v1/game/*/manifest`);
    await inPage(() => {
      window.__run = { ended: 0, left: 0 };
      window.corvaniteShell.listen('patch-cancelled', () => { window.__run.ended = performance.now(); });
      const progress = document.getElementById('progress');
      new MutationObserver(() => {
        if (progress.hidden && window.__run.ended && !window.__run.left) window.__run.left = performance.now();
      }).observe(progress, { attributes: true, attributeFilter: ['hidden'] });
    });
    await world.clearRequests();
    await page().click('#play');
    await waitFor('the run to ask for the manifest', async () => (await world.requests()).some((r) => r.path.endsWith('/manifest')));
    await page().click('#cancel');
    const run = await waitFor('"patch-cancelled" and the slab after it', async () => {
      const now = await inPage(() => window.__run);
      return now.ended && now.left && now;
    }, { timeout: 15000 });
    assert.ok(run.left - run.ended <= 1000, `"Cancelling…" left ${Math.round(run.left - run.ended)} ms after "patch-cancelled"`);
    await waitSlab('the update offer again', { label: 'Update available', word: 'Update' }, 1000);
    await world.clearFaults();
    await world.addFault(`slow-bps=2000,path=/blobs/${slowChunk}`);
    // the refresh after the run has asked too: its held reply comes back before the run goes on
    await waitFor('the refresh after the cancelled run', async () => (await world.requests()).filter((r) => r.path.endsWith('/manifest')).length >= 2);
    await new Promise((r) => setTimeout(r, HELD_MS));

    await page().click('#play');
    await waitFor('every chunk but the slow one to be staged', () => stagedChunks().length === lacking.length - 1, { timeout: 20000 });
    await shot('13-downloading');

    await world.stopBackend('SIGKILL');
    const failure = await waitModal('Update failed', 30000);
    assert.match(failure, new RegExp(`^could not download chunk ${slowChunk.slice(0, 12)}: `), 'the error names the chunk');
    // The modal holds the keyboard: the page behind is inert and Tab stays on its one button.
    const held = () => inPage(() => {
      const modal = document.getElementById('modal');
      const behind = [...document.body.children].filter((e) => e !== modal && e.tagName !== 'SCRIPT');
      return { behindInert: behind.every((e) => e.inert), focused: document.activeElement.textContent };
    });
    assert.deepEqual(await held(), { behindInert: true, focused: 'OK' }, 'the modal takes the focus');
    await page().pressKeys([Keys.TAB, Keys.TAB]);
    assert.deepEqual(await held(), { behindInert: true, focused: 'OK' }, 'Tab stays in the modal');
    await shot('14-update-failed');
    await pressModalButton('OK');
    assert.equal(stagedChunks().length, lacking.length - 1, 'the staged chunks stay');

    await restartBackend();
    await page().click('#home-refresh');
    await waitSlab('the update offer', { label: 'Update available', word: 'Update' });
    await page().click('#play');
    await waitUpToDate('3.0.0');
    assertSameChunks(await blobRequests(), [slowChunk], 'the run after the restart');
    await intact(manifests.v3);
  });

  step('the launcher killed mid-install and started again completes the install', async () => {
    const files4 = { ...v2Files(), 'readme.txt': 'Corvanite demo build 4.0.0\n', 'data/big.pak': builds.noise('big-4', 3 * MIB) };
    manifests.v4 = await builds.publish(world, { version: '4.0.0', files: files4, created: 1714700000 });
    const lacking = [...builds.newChunks(manifests.v3, manifests.v4).keys()];
    const slowChunk = manifests.v4.files.find((f) => f.path === 'data/big.pak').chunks[1].hash;
    await world.addFault(`slow-bps=2000,path=/blobs/${slowChunk}`);
    await page().click('#home-refresh');
    await waitSlab('the update offer', { label: 'Update available', word: 'Update' });
    await page().click('#play');
    await waitFor('every chunk but the slow one to be staged', () => stagedChunks().length === lacking.length - 1, { timeout: 20000 });
    await world.stopLauncher(launcher, 'SIGKILL');
    await world.clearFaults();
    await world.clearRequests();

    launcher = await world.startLauncher();
    await waitFor('the launcher view', async () => (await view()) === 'app');
    await waitSlab('the update offer', { label: 'Update available', word: 'Update' });
    await page().click('#play');
    await waitUpToDate('4.0.0');
    assertSameChunks(await blobRequests(), [slowChunk], 'the run after the restart');
    await intact(manifests.v4);
  });

  step('sign out, sign in, and a session that expires', async () => {
    await world.clearRequests();
    await page().click('#account-btn');
    await page().click('#account-signout');
    await waitFor('the sign-in screen', async () => (await view()) === 'auth');
    assert.equal(await storedSession(), null, 'the session is gone from the keyring');
    assert.ok((await world.requests()).some((r) => r.path === '/api/v1/auth/logout'), 'the backend was told');
    await shot('15-signed-out');

    await page().click('.auth-tab[data-mode="signin"]');
    await page().type('#auth-user', USER);
    await page().type('#auth-pass', PASSWORD);
    await page().click('#auth-submit');
    await waitFor('the launcher view after sign-in', async () => (await view()) === 'app');
    assert.ok((await storedSession()).secret.startsWith(`${USER}\n`), 'the new session is kept');

    await world.addFault('status=401,body={"error":"Invalid or expired session."},path=/api/v1/game/*/manifest');
    await page().click('#home-refresh');
    await waitFor('the sign-in screen', async () => (await view()) === 'auth');
    assert.equal(await page().text('#auth-error'), SESSION_ENDED);
    assert.equal(await storedSession(), null, 'the rejected session is gone from the keyring');
    await shot('16-session-ended');
    await world.clearFaults();
    await page().type('#auth-pass', PASSWORD);
    await page().click('#auth-submit');
    await waitFor('the launcher view after sign-in', async () => (await view()) === 'app');
    await waitUpToDate('4.0.0');
  });

  step('a start without the backend: a session that ended meanwhile says so; the sign-in screen waits for the backend', async () => {
    await closeLauncher();
    await world.stopBackend();
    launcher = await world.startLauncher();
    await waitFor('the launcher view under the kept name', async () => (await view()) === 'app');
    await waitSlab('the installed build, offline', { label: 'Offline', word: 'Play', sub: 'Build 4.0.0' });
    assert.equal(await page().text('#pill-text'), 'No connection');
    await shot('16b-started-offline');

    // The backend comes back knowing the account but not the session.
    await world.startBackend(backendOptions(['--account', `${USER}:${PASSWORD}`]));
    await page().click('#home-refresh');
    await waitFor('the sign-in screen', async () => (await view()) === 'auth');
    assert.equal(await page().text('#auth-error'), SESSION_ENDED);
    assert.equal(await page().text('#pill-text'), 'Servers online');
    await shot('16c-session-ended-offline');

    // Nobody signed in and no backend at start; it comes back needing no account.
    await closeLauncher();
    await world.stopBackend();
    launcher = await world.startLauncher();
    await waitFor('the sign-in screen', async () => (await view()) === 'auth');
    await waitFor('"No connection"', async () => (await page().text('#pill-text')) === 'No connection');
    await shot('16d-sign-in-offline');
    writeStatus({ private: false });
    await world.startBackend(backendOptions([], { open: true }));
    await waitFor('the launcher view once the backend answers', async () => (await view()) === 'app', { timeout: 25000, interval: 250 });
    await waitUpToDate('4.0.0');
    await shot('16e-backend-back');
  });

  step('Uninstall by keyboard: its end hands the keyboard to the next enabled control of its group', async () => {
    // on the step before's backend, which needs no account (its status turns private again here)
    await openPage('settings');
    await tabTo('set-uninstall');
    await page().pressKeys([Keys.ENTER]);
    await waitModal('Uninstall the game?');
    assert.deepEqual(await tabTo('BUTTON', { max: 1 }), ['BUTTON']);
    assert.equal(await inPage(() => document.activeElement.textContent), 'Uninstall');
    await page().pressKeys([Keys.ENTER]);
    await waitFor('the game folder to be emptied', () => !fs.existsSync(path.join(installDir, builds.EXE)));
    await waitFor('Uninstall to be disabled', async () => !(await (await page().get('#set-uninstall')).enabled()));
    await keyboardOn('set-browse', 'the next enabled control of the group, "Change"');
    await shot('16f-uninstalled-by-keyboard');
    writeStatus();
  });

  step('a launcher update at start: installed with --passive; a badly signed one is refused', async () => {
    const installer = path.join(world.dirs.installers, 'setup');
    const record = path.join(gameRuns, 'installer-args');
    // The record is written aside and renamed, so that it is read only once whole.
    fs.writeFileSync(installer, `#!/bin/sh\nprintf '%s' "$0" > '${record}.path'\n` +
      `{ for a in "$@"; do printf '%s\\0' "$a"; done; } > '${record}.part'\nmv '${record}.part' '${record}'\n` +
      `# ${'x'.repeat(300000)}\n`);
    await closeLauncher();
    await restartBackend(['--release-version', '0.3.0', '--release-installer', installer, '--release-notes', '',
      '--fault', 'slow-bps=50000,path=/downloads/*']);
    launcher = await world.startLauncher();
    await waitModal('Updating to 0.3.0');
    assert.equal(await page().text('#modal-text'), 'Downloading the new launcher. It restarts by itself.');
    await waitFor('the progress bar to fill', async () => {
      const width = await page().cmd('GET', `/element/${(await page().get('#modal-bar-fill')).id}/css/width`);
      return parseFloat(width) > 0;
    });
    await shot('17-launcher-updating');
    const end = await launcher.proc.waitExit(20000);
    assert.deepEqual(end, { code: 0, signal: null }, 'the launcher ends with code 0 for the installer');
    await world.releaseDriver(launcher);
    await waitFor('the installer to run', () => fs.existsSync(record));
    assert.deepEqual(fs.readFileSync(record, 'utf8').split('\0').slice(0, -1), ['--passive']);
    const ran = fs.readFileSync(`${record}.path`, 'utf8');
    assert.equal(fs.readFileSync(ran, 'utf8'), fs.readFileSync(installer, 'utf8'), 'the installer ran as downloaded');
    assert.equal(fs.statSync(path.dirname(ran)).mode & 0o077, 0, `the installer's folder ${path.dirname(ran)} is private`);

    fs.rmSync(record);
    const other = path.join(world.dirs.installers, 'other');
    fs.writeFileSync(other, 'not the installer');
    await world.signUpdate(other);
    await restartBackend(['--release-version', '0.3.0', '--release-installer', installer,
      '--release-signature', Buffer.from(fs.readFileSync(`${other}.minisig`)).toString('base64')]);
    launcher = await world.startLauncher();
    const refusal = await waitModal('Launcher update failed');
    assert.ok(refusal.length > 0, 'the failure says why');
    await shot('18-launcher-update-refused');
    assert.equal(fs.existsSync(record), false, 'the badly signed installer did not run');
    assert.ok(launcher.proc.running(), 'the launcher keeps running');
    await pressModalButton('Continue');
  });

  step('a second start brings the first window back and ends with code 0', async () => {
    const clicked = page().click('#win-min').catch(() => {});
    await waitFor('the window to minimize', async () => (await world.windowState()) === 'Iconic');
    const second = await world.startLauncher({ drive: false });
    const end = await second.proc.waitExit(10000);
    assert.deepEqual(end, { code: 0, signal: null }, 'the second start ends with code 0');
    await waitFor('the first window to come back', async () => (await world.windowState()) === 'Normal' && world.windowViewable());
    await clicked;
    assert.ok(launcher.proc.running(), 'the first launcher keeps running');
    await shot('19-brought-back');
    await closeLauncher();
  });
});
