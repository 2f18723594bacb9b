// The keyboard: modals hold it, a pressed slab control that goes away hands the focus on, and
// every focus ring stays in view and stands out from what it sits on.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const harness = require('./harness');

const { until, untilText, finish, screenshot } = harness;
const {
  remote, PLAY, bootWith, SIGNED_IN, openLauncher, count, waitCalls, waiting, answer, reply, emit, body, focused, modal, LOOK,
} = require('./scripted');

const env = harness.rig();
const launcher = (over) => openLauncher(env, over);
// A press from the keyboard: the control takes the focus, then Enter.
async function press(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}
// The page at rest after its start: its fonts in (it asks for its window then) and, on the
// sign-in screen, the focus it moves to the user name 50 ms after showing it.
async function settled(page) {
  await waitCalls(page, 'window_show', 1);
  if ((await body(page, 'view')) === 'auth') await until(page, () => document.activeElement.id === 'auth-user');
}
const modalShown = (page) => until(page, () => !document.getElementById('modal').hidden);
// Whether everything but the modal is inert and the focus is inside the modal.
const held = (page) => page.evaluate(() => {
  const modalEl = document.getElementById('modal');
  const behind = [...document.body.children].filter((el) => el !== modalEl && el.tagName !== 'SCRIPT');
  return { behindInert: behind.every((el) => el.inert), focusInside: modalEl.contains(document.activeElement) };
});

test('a modal holds the keyboard: the rest is inert, Tab stays inside, focus comes back to the opener', async (t) => {
  const NEWS = [{ id: 'a', title: 'One', body: 'First', image: null, tag: 'New', date: 1714560000 }];
  const cases = [
    {
      name: '"Uninstall the game?" from Settings',
      replies: {},
      async open(page) {
        await untilText(page, 'build-label', 'Up to date');
        await page.click('.nav[data-page="settings"]');
        await press(page, '#set-uninstall');
      },
      first: 'Cancel',
      opener: 'set-uninstall',
      shot: 'modal-focus',
    },
    {
      name: '"Could not start the game" from the slab',
      replies: { launch_game: { reject: 'permission denied' } },
      async open(page) {
        await untilText(page, 'build-label', 'Up to date');
        await press(page, '#play');
      },
      first: 'OK',
      opener: 'play',
    },
    {
      name: '"Updating to …", which has no button, over the launcher',
      replies: { check_launcher_update: { value: { version: '0.2.5', notes: null } }, install_launcher_update: { defer: true }, refresh: { value: remote({ news: NEWS }) } },
      async open(page) {
        await waiting(page, 'install_launcher_update');
        await untilText(page, 'build-label', 'Update available');
      },
      first: null,
      opener: 'BODY',
    },
  ];
  for (const c of cases) await t.test(c.name, async () => {
    const page = await launcher(c.replies);
    await c.open(page);
    await modalShown(page);
    assert.deepEqual(await held(page), { behindInert: true, focusInside: true }, 'at opening');
    const firstFocus = await page.evaluate(() => (document.activeElement.closest('#modal-actions') ? document.activeElement.textContent : document.activeElement.id));
    assert.equal(firstFocus, c.first || 'modal', 'the first button, or the modal itself');
    if (c.shot) await screenshot(page, c.shot);

    // Tab and Shift+Tab around, then Enter where the focus ended up behind a buttonless modal
    const before = { start: await count(page, 'start_patch'), launch: await count(page, 'launch_game') };
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.deepEqual(await held(page), { behindInert: true, focusInside: true }, `after ${key}`);
    }
    if (!c.first) {
      await page.keyboard.press('Enter');
      await page.keyboard.press('Space');
      await page.waitForTimeout(100);
      assert.deepEqual({ start: await count(page, 'start_patch'), launch: await count(page, 'launch_game') }, before, 'nothing behind ran');
      // the update fails: its "Continue" modal takes the focus in turn
      await answer(page, 'install_launcher_update', { reject: 'the signature does not match' });
      await untilText(page, 'modal-title', 'Launcher update failed');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Continue');
    } else {
      await page.focus('#modal-actions button');
    }
    // where the focus is as the press has closed the modal, before the engine's next frame
    await page.evaluate(() => document.addEventListener('click', () => {
      window.__focusAtClose = document.activeElement.id || document.activeElement.tagName;
    }, { once: true }));
    await page.keyboard.press('Enter');
    assert.equal((await modal(page)).shown, false);
    assert.equal(await page.evaluate(() => window.__focusAtClose), c.opener, 'the focus is back as the modal closes');
    assert.deepEqual({ start: await count(page, 'start_patch'), launch: await count(page, 'launch_game') }, before, 'nothing behind ran');
    const after = await page.evaluate(() => [...document.body.children].some((el) => el.inert));
    assert.equal(after, false, 'nothing stays inert');
    assert.equal(await focused(page), c.opener, 'the focus is back where it was');
    await finish(page);
  });
});

test('a pressed control that goes away hands the focus to the one that takes its place', async (t) => {
  const NEWS = ['a', 'b', 'c'].map((id) => ({ id, title: `Item ${id}`, body: 'Text', image: null, tag: null, date: 1714560000 }));
  const withNews = { refresh: { value: { ...PLAY, news: NEWS } } };
  const openMenu = async (page, button, menu) => {
    await press(page, button);
    await until(page, (id) => !document.getElementById(id).hidden, menu);
  };
  // [name, replies, what the player does, where the focus is then]
  const cases = [
    ['Install', { refresh: { value: remote({ action: 'install', installed: null }) } }, (page) => press(page, '#play'), '#cancel'],
    ['Update', { refresh: { value: remote() } }, (page) => press(page, '#play'), '#cancel'],
    ['Play', {}, (page) => press(page, '#play'), '#more'],
    ['Cancel', { bootstrap: { value: bootWith({}, { busy: true }) }, refresh: { value: remote() } }, async (page) => {
      await until(page, () => !document.getElementById('cancel').hidden);
      await press(page, '#cancel');
      await waitCalls(page, 'cancel_patch', 1);
      await emit(page, 'patch-cancelled');
      await waitCalls(page, 'refresh', 2);
    }, '#play'],
    ['Verify files in the game options', {}, async (page) => {
      await openMenu(page, '#more', 'menu');
      await press(page, '#menu-verify');
    }, '#cancel'],
    ['Verify in Settings', {}, async (page) => {
      await page.click('.nav[data-page="settings"]');
      await press(page, '#set-verify');
    }, '#cancel'],
    // not on the slab, the same fault: the sign-in button is disabled while the sign-in is out
    ['Sign in, refused after a while', { auth_state: { value: { username: null, required: true, reachable: true } }, sign_in: { defer: true } }, async (page) => {
      await page.fill('#auth-user', 'rook');
      await page.fill('#auth-pass', 'secret pass');
      await press(page, '#auth-submit');
      await waiting(page, 'sign_in');
      // the disabled button has let go of the focus
      await until(page, () => document.activeElement === document.body);
      await answer(page, 'sign_in', { reject: 'Wrong username or password.' });
      await untilText(page, 'auth-error', 'Wrong username or password.');
    }, '#auth-submit'],
    // a menu closed by Escape gives the keyboard back to its button
    ['Escape on an item of the game options', {}, async (page) => {
      await openMenu(page, '#more', 'menu');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Escape');
    }, '#more'],
    ['Escape on the item of the account menu', {}, async (page) => {
      await openMenu(page, '#account-btn', 'account-menu');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Escape');
    }, '#account-btn'],
    // a control that opens a page hands the keyboard to that page's first stop
    ['a home news card', withNews, (page) => press(page, '#home-news .card:nth-child(2)'), '#news-row'],
    ['View all', withNews, (page) => press(page, '#all-news'), '#news-row'],
    ['Game settings in the game options', {}, async (page) => {
      await openMenu(page, '#more', 'menu');
      await press(page, '#menu-settings');
    }, '#set-open'],
    // the home cards are drawn anew by every refresh
    ['a home news card while a refresh draws the cards anew', withNews, async (page) => {
      await page.focus('#all-news');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitCalls(page, 'refresh', 2);
    }, '#home-news .card:nth-child(2)'],
    // disabled at its end, Uninstall hands on to the next enabled control of its group
    ['the end of an uninstall', {}, async (page) => {
      await page.click('.nav[data-page="settings"]');
      await press(page, '#set-uninstall');
      await modalShown(page);
      await reply(page, 'refresh', { value: remote({ action: 'install', installed: null }) });
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await waitCalls(page, 'refresh', 2);
      await until(page, () => document.getElementById('set-uninstall').disabled);
    }, '#set-browse'],
    // signed out where no account is needed, the account's controls go
    ['Sign out in the account menu, no account needed', { auth_state: { value: { ...SIGNED_IN, required: false } } }, async (page) => {
      await openMenu(page, '#account-btn', 'account-menu');
      await press(page, '#account-signout');
      await waitCalls(page, 'refresh', 2);
    }, '#win-min'],
    ['Sign out in Settings, no account needed', { auth_state: { value: { ...SIGNED_IN, required: false } } }, async (page) => {
      await page.click('.nav[data-page="settings"]');
      await press(page, '#set-signout');
      await waitCalls(page, 'refresh', 2);
    }, '#set-check'],
    // a modal opened from a menu item, which has gone with its menu, gives it back to the menu's button
    ['a modal opened by an item of the game options', { open_install_dir: { reject: 'no file manager' } }, async (page) => {
      await openMenu(page, '#more', 'menu');
      await press(page, '#menu-open');
      await modalShown(page);
      await page.keyboard.press('Enter');
    }, '#more'],
  ];
  for (const [name, replies, act, want] of cases) await t.test(name, async () => {
    const page = await launcher(replies);
    await waitCalls(page, replies.sign_in ? 'auth_state' : 'refresh', 1);
    await settled(page);
    await act(page);
    await until(page, (sel) => document.activeElement && document.activeElement.matches(sel), want, 2000).catch(() => {});
    const now = await page.evaluate((sel) => ({
      at: document.activeElement.matches(sel) ? sel : document.activeElement.id || document.activeElement.tagName,
      ring: document.activeElement.matches(':focus-visible'),
      menus: ['menu', 'account-menu'].filter((id) => !document.getElementById(id).hidden),
    }), want);
    assert.deepEqual(now, { at: want, ring: true, menus: [] });
    await finish(page);
  });
});

test('a menu closes once the focus leaves it and its button', async (t) => {
  // [name, menu button, menu, keys once the menu is open, where the focus is then, menu still open]
  const cases = [
    ['the account menu, Tab from its item', '#account-btn', 'account-menu', ['Tab', 'Tab'], '#win-min', false],
    ['the game options, Tab from the last item', '#more', 'menu', ['Tab', 'Tab', 'Tab', 'Tab'], '#all-news', false],
    ['the game options, Shift+Tab from the button', '#more', 'menu', ['Shift+Tab'], '#play', false],
    ['the game options, back from an item to its button', '#more', 'menu', ['Tab', 'Shift+Tab'], '#more', true],
  ];
  for (const [name, button, menu, keys, want, open] of cases) await t.test(name, async () => {
    const page = await launcher({});
    await untilText(page, 'build-label', 'Up to date');
    await settled(page);
    await press(page, button);
    await until(page, (id) => !document.getElementById(id).hidden, menu);
    for (const key of keys) await page.keyboard.press(key);
    const now = await page.evaluate(([sel, id]) => ({
      at: document.activeElement.matches(sel) ? sel : document.activeElement.id || document.activeElement.tagName,
      open: !document.getElementById(id).hidden,
    }), [want, menu]);
    assert.deepEqual(now, { at: want, open });
    await finish(page);
  });
});

// Tab once round a view and measure each focus ring: inside the window and every clipping box,
// not clipped by the control's own shape, and at least 3:1 against the colours under the middle
// of each of its sides (where the ring is drawn: an inset ring only inside the control's shape).
// A control cut to a shape of its own draws no outline but a band inside that shape (its
// ::before, over its ::after in the control's own ground): the band's colour is measured against
// that ground, and whether it is whole is looked at in the pixels (Play's ring, below).
async function rings(page) {
  await page.evaluate(LOOK);
  const seen = [];
  let left = 0;  // times the focus left the document at its end
  for (let i = 0; i < 80 && left < 2; i += 1) {
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const cs = getComputedStyle(el);
      // controls without an id are told apart by the order in which the walk met them
      const met = (window.__met = window.__met || new Map());
      if (!met.has(el)) met.set(el, met.size + 1);
      const name = el.id || `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} #${met.get(el)}`;
      const band = cs.outlineStyle === 'none' && cs.clipPath !== 'none' ? getComputedStyle(el, '::before') : null;
      const width = band ? 0 : parseFloat(cs.outlineWidth) || 0;
      const offset = band ? 0 : parseFloat(cs.outlineOffset) || 0;
      const r = el.getBoundingClientRect();
      const reach = offset + width;
      const box = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
      const clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const ar = a.getBoundingClientRect();
        clip.left = Math.max(clip.left, ar.left);
        clip.top = Math.max(clip.top, ar.top);
        clip.right = Math.min(clip.right, ar.right);
        clip.bottom = Math.min(clip.bottom, ar.bottom);
      }
      const cut = box.left < clip.left - 0.5 || box.top < clip.top - 0.5 || box.right > clip.right + 0.5 || box.bottom > clip.bottom + 0.5;
      const mid = offset + width / 2;
      const cx = (r.left + r.right) / 2;
      const cy = (r.top + r.bottom) / 2;
      const ringColour = __look.rgb(cs.outlineColor).slice(0, 3);
      const contrasts = [[cx, r.top - mid], [cx, r.bottom + mid], [r.left - mid, cy], [r.right + mid, cy]]
        .filter(([x, y]) => x >= 0 && y >= 0 && x < innerWidth && y < innerHeight)
        .map(([x, y]) => document.elementsFromPoint(x, y))
        .filter((stack) => mid >= 0 || stack.includes(el))
        .map((stack) => {
          const under = stack.find((e) => __look.rgb(getComputedStyle(e).backgroundColor)[3] !== 0);
          return __look.contrast(ringColour, under ? __look.rgb(getComputedStyle(under).backgroundColor).slice(0, 3) : [11, 13, 23]);
        });
      if (band) {
        const colour = __look.rgb(band.backgroundColor);
        return {
          name,
          drawn: band.content !== 'none' && (colour[3] ?? 1) === 1,
          inView: !cut,
          ownShape: true,
          contrast: Math.round(__look.contrast(colour.slice(0, 3), __look.rgb(cs.backgroundColor).slice(0, 3)) * 100) / 100,
        };
      }
      return {
        name,
        drawn: cs.outlineStyle !== 'none' && width >= 2,
        inView: !cut,
        ownShape: cs.clipPath === 'none' || offset < 0,
        contrast: Math.round(Math.min(...contrasts) * 100) / 100,
      };
    });
    if (!ring) left += 1;
    else if (seen.some((s) => s.name === ring.name)) break;
    else seen.push(ring);
  }
  return seen;
}

test('focus rings stay in view and stand out from what they sit on', async (t) => {
  const NEWS = ['a', 'b', 'c'].map((id, i) => ({ id, title: `Item ${id}`, body: 'Text', image: null, tag: i ? null : 'New', date: 1714560000 }));
  const cases = [
    ['home with an update offered', { refresh: { value: remote({ news: NEWS }) } }, null, 'focus-home'],
    ['home while a patch runs', { bootstrap: { value: bootWith({}, { busy: true }) }, refresh: { value: remote({ news: NEWS }) } }, null, null],
    ['home with the game options open', { refresh: { value: { ...PLAY, news: NEWS } } }, (page) => page.click('#more'), null],
    ['the News page', { refresh: { value: { ...PLAY, news: NEWS } } }, (page) => page.click('.nav[data-page="news"]'), null],
    ['the Updates page', {}, (page) => page.click('.nav[data-page="notes"]'), null],
    ['home while the game runs', { refresh: { value: { ...PLAY, news: NEWS } } }, async (page) => {
      await page.click('#play');
      await untilText(page, 'build-label', 'In game');
    }, null],
    ['Settings', {}, (page) => page.click('.nav[data-page="settings"]'), null],
    ['the sign-in screen', { auth_state: { value: { username: null, required: true, reachable: true } } }, null, null],
  ];
  for (const [name, replies, setup, shot] of cases) await t.test(name, async () => {
    const page = await launcher(replies);
    await waitCalls(page, name === 'the sign-in screen' ? 'auth_state' : 'refresh', 1);
    await settled(page);
    if (setup) await setup(page);
    await page.mouse.move(5, 400);  // over the empty rail: nothing hovered
    const seen = await rings(page);
    assert.ok(seen.length >= 5, `a walk through the view: ${seen.map((s) => s.name)}`);
    const faults = seen.filter((s) => !s.drawn || !s.inView || !s.ownShape || !(s.contrast >= 3));
    assert.deepEqual(faults, []);
    if (shot) {
      await page.focus('#more');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await screenshot(page, `${shot}-options`);
      await page.focus('#win-close');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await screenshot(page, `${shot}-close`);
      await page.focus('#home-news .card');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await screenshot(page, `${shot}-card`);
    }
    await finish(page);
  });
});

test('every box that scrolls is a stop of its own: Tab reaches it, its ring shows, the keys scroll it', async (t) => {
  const long = (n, line) => Array.from({ length: n }, (_, i) => `${line} ${i + 1}`).join('\n');
  const SEVEN = Array.from({ length: 7 }, (_, i) => ({
    id: `n${i}`, title: `Item ${i + 1}`, body: long(4, 'A line of news'), image: null, tag: i ? null : 'New', date: 1714560000 - i * 86400,
  }));
  const BUILDS = Array.from({ length: 9 }, (_, i) => ({
    version: `1.${9 - i}.0`, build_id: `b${9 - i}`, created: 1760140800 - i * 86400, notes: long(3, 'A change'), total_size: 2 ** 20, file_count: 3,
  }));
  const tabTo = async (page, keys) => {
    for (const key of keys) await page.keyboard.press(key);
  };
  // [name, replies, how the keyboard gets there, the box, screenshot]
  const cases = [
    ['the News list', { refresh: { value: { ...PLAY, news: SEVEN } } }, async (page) => {
      await page.click('.nav[data-page="news"]');
      await tabTo(page, ['Tab', 'Tab', 'Tab']);  // past the Updates and Settings buttons of the rail
    }, 'news-row', 'focus-news-scrolled'],
    ['the Updates list', { refresh: { value: { ...PLAY, history: BUILDS } } }, async (page) => {
      await page.click('.nav[data-page="notes"]');
      await tabTo(page, ['Tab', 'Tab']);
    }, 'notes-list', null],
    ['the sign-in error box', { auth_state: { value: { username: null, required: true, reachable: true } }, sign_in: { reject: 'The server said: '.repeat(120) } }, async (page) => {
      await page.fill('#auth-user', 'rook');
      await page.fill('#auth-pass', 'secret pass');
      await press(page, '#auth-submit');
      await until(page, () => !document.getElementById('auth-error').hidden);
      await tabTo(page, ['Shift+Tab']);
    }, 'auth-error', null],
    ['a long modal text', {}, async (page) => {
      await emit(page, 'patch-error', long(40, 'could not write the file'));
      await modalShown(page);
      await tabTo(page, ['Tab']);  // from its OK button round to the text
    }, 'modal-text', null],
  ];
  for (const [name, replies, reach, box, shot] of cases) await t.test(name, async () => {
    const page = await launcher(replies);
    await waitCalls(page, replies.sign_in ? 'auth_state' : 'refresh', 1);
    await settled(page);
    await reach(page);
    const at = await page.evaluate((id) => {
      const el = document.activeElement;
      const cs = getComputedStyle(el);
      return { id: el.id, ring: el.matches(':focus-visible') && cs.outlineStyle === 'solid' && parseFloat(cs.outlineWidth) >= 2 };
    }, box);
    assert.deepEqual(at, { id: box, ring: true }, 'the box has the keyboard and its ring');
    // the keys scroll smoothly: where the box comes to rest (still over two frames)
    const top = () => page.evaluate(async (id) => {
      const el = document.getElementById(id);
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      for (let y = -1; ;) {
        if (el.scrollTop === y) return y;
        y = el.scrollTop;
        await frame();
        await frame();
      }
    }, box);
    const bottom = () => page.evaluate((id) => {
      const el = document.getElementById(id);
      return el.scrollHeight - el.clientHeight;
    }, box);
    assert.ok((await bottom()) > 100, 'the box holds more than it shows');
    // [key, where it leaves the box: 'down' below the top, 'end' at the bottom, 'top' at the top]
    for (const [key, where] of [['PageDown', 'down'], ['End', 'end'], ['Home', 'top'], ['ArrowDown', 'down'], ['Space', 'down']]) {
      if (where === 'down') await page.evaluate((id) => { document.getElementById(id).scrollTop = 0; }, box);
      await page.keyboard.press(key);
      const end = await bottom();
      await until(page, ([id, w, e]) => {
        const y = document.getElementById(id).scrollTop;
        return w === 'down' ? y > 0 : w === 'end' ? Math.abs(y - e) <= 1 : y === 0;
      }, [box, where, end], 2000).catch(() => {});
      const y = await top();
      assert.ok(where === 'down' ? y > 0 : where === 'end' ? Math.abs(y - end) <= 1 : y === 0, `${key}: scrolled to ${y} of ${end}`);
      assert.equal(await focused(page), box, `${key} leaves the keyboard on the box`);
    }
    if (shot) {
      await page.evaluate((id) => { document.getElementById(id).scrollTop = 0; }, box);
      await page.keyboard.press('PageDown');
      await until(page, (id) => document.getElementById(id).scrollTop > 0, box);
      await top();
      await screenshot(page, shot);
    }
    await finish(page);
  });
});

// Pixels of the play button with and without its ring: the ring is the dark band along the inside
// of all four edges, the slanted left one included, and nothing else changes.
test('Play\'s focus ring is whole: a dark band inside every edge of the slab, the slanted one too', async () => {
  const { decode } = require('./png');
  const page = await launcher({});
  await untilText(page, 'build-label', 'Up to date');
  await settled(page);
  await page.mouse.move(5, 400);
  const box = await page.evaluate(() => {
    const r = document.getElementById('play').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  });
  await page.focus('#home-refresh');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'play');
  await screenshot(page, 'focus-play');
  const ringed = decode(await page.screenshot({ clip: box }));
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'home-refresh');
  const plain = decode(await page.screenshot({ clip: box }));

  const { width: W, height: H } = box;
  const LEAN = 64;  // the slanted edge runs from 64px in at the top to the corner at the bottom
  const k = Math.hypot(LEAN, H) / H;
  // how far (x, y) lies inside each edge of the shape
  const inside = (x, y) => ({ top: y, right: W - 1 - x, bottom: H - 1 - y, left: (x - LEAN * (1 - y / H)) / k });
  const dark = ([r, g, b]) => r + g + b < 150;
  const changed = [];
  for (let y = 0; y < H; y += 1) {
    for (let x = 0; x < W; x += 1) {
      const a = ringed.pixel(x, y);
      const b = plain.pixel(x, y);
      if (a.some((v, i) => Math.abs(v - b[i]) > 40)) changed.push({ x, y, dark: dark(a) });
    }
  }
  // every side, at several places along it, has a dark changed pixel within 7px inside it
  const along = [0.1, 0.3, 0.5, 0.7, 0.9];
  const sides = {
    top: along.map((f) => (p) => p.y <= 7 && Math.abs(p.x - (LEAN + f * (W - LEAN))) < 1),
    right: along.map((f) => (p) => p.x >= W - 8 && Math.abs(p.y - f * H) < 1),
    bottom: along.map((f) => (p) => p.y >= H - 8 && Math.abs(p.x - f * W) < 1),
    left: along.map((f) => (p) => Math.abs(p.y - Math.round(f * H)) < 1 && inside(p.x, p.y).left <= 7),
  };
  const missing = Object.entries(sides).flatMap(([side, spots]) => spots
    .map((spot, i) => (changed.some((p) => p.dark && spot(p)) ? null : `${side} at ${along[i] * 100}%`)).filter(Boolean));
  assert.deepEqual(missing, [], 'the ring runs along every edge');
  // (edge pixels blend with what lies beside the slanted edge)
  const near = (p) => Math.min(...Object.values(inside(p.x, p.y)));
  assert.deepEqual(changed.filter((p) => !(near(p) >= -1 && near(p) <= 7)).slice(0, 5), [], 'nothing changes but a band along the edges');
  await finish(page);
});
