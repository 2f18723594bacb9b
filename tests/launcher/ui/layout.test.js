// How the page lays out what the native side sends when it is many, long or odd: the News grid,
// long tokens and values, very long messages, the look of disabled buttons and the menus.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const harness = require('./harness');

const { until, untilText, finish, screenshot } = harness;
const { LIVE, OLD, remote, PLAY, SIGNED_IN, openLauncher, waiting, answer, reply } = require('./scripted');

const env = harness.rig();
const launcher = (over) => openLauncher(env, over);
// What `promise` gives within `ms`, else null.
const within = (promise, ms) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms, null).unref())]);
const openPage = async (page, name) => {
  await page.click(`.nav[data-page="${name}"]`);
  await until(page, (n) => document.body.dataset.page === n, name);
};

const LONG_BODY = [
  'The harbour map is open again after its rework, with new docks, cranes and a night mode.',
  'What changed:\n- the east docks have a second floor\n- the crane cabins can be climbed\n- the tide now moves every ten minutes',
  'Thanks to everyone who sent reports from the last playtest weekend; most of the fixes in this build came from them. '.repeat(3),
].join('\n\n');
const newsItems = (n) => Array.from({ length: n }, (_, i) => ({
  id: `n${i}`,
  title: i === 1 ? 'A title long enough that it has to wrap onto a second line on the News page' : `News item ${i + 1}`,
  body: i === 1 ? LONG_BODY : `Short text of item ${i + 1}.`,
  image: null,
  tag: i % 3 === 0 ? 'Update' : null,
  date: 1714560000 - i * 86400,
}));

test('News page: every card shows its title, date and whole text, and the page scrolls to the last card', async (t) => {
  const cases = [
    ['seven items, one with a long text', 7, 'news-many'],
    ['four items, one with a long text', 4, 'news-four'],
  ];
  for (const [name, n, shot] of cases) await t.test(name, async () => {
    const page = await launcher({ refresh: { value: remote({ news: newsItems(n) }) } });
    await until(page, (k) => document.querySelectorAll('#news-row .card').length === k, n);
    await openPage(page, 'news');
    await page.evaluate(() => document.fonts.ready);
    const cards = await page.evaluate(() => [...document.querySelectorAll('#news-row .card')].map((card) => {
      const box = card.getBoundingClientRect();
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      };
      const foot = card.querySelector('.card-foot');
      const textEl = card.querySelector('.card-text');
      return {
        kicker: inside(card.querySelector('.card-kicker')),
        title: inside(card.querySelector('.card-title')),
        text: inside(textEl),
        textWhole: textEl.scrollHeight <= textEl.clientHeight + 1,
        footWhole: foot.scrollHeight <= foot.clientHeight + 1,
        picture: Math.round(card.querySelector('.card-img').getBoundingClientRect().height),
      };
    }));
    cards.forEach((card, i) => assert.deepEqual(card, {
      kicker: true, title: true, text: true, textWhole: true, footWhole: true, picture: 176,
    }, `${name}: card ${i + 1}`));
    await screenshot(page, shot);

    const scrolled = await page.evaluate(() => {
      const row = document.getElementById('news-row');
      row.scrollTop = row.scrollHeight;
      const last = [...row.querySelectorAll('.card')].pop().getBoundingClientRect();
      const view = row.getBoundingClientRect();
      return { scrolls: row.scrollHeight > row.clientHeight, lastInView: last.bottom <= view.bottom + 0.5 && last.top >= view.top - 0.5 };
    });
    // seven cards are more than the page holds; four may fit once every text is whole
    assert.equal(scrolled.lastInView, true, `${name}: the last card can be scrolled into view`);
    if (n === 7) {
      assert.equal(scrolled.scrolls, true, `${name}: the News page scrolls`);
      await screenshot(page, `${shot}-end`);
    }
    await finish(page);
  });
});

test('long texts: tokens wrap where text wraps; one-line values end in an ellipsis inside their column; tags sit at the top', async (t) => {
  const token = `http://${'corvanitebackendhost'.repeat(8)}.example:8787`;
  const version = '10.20.300-beta.4+build.20240506';
  const long = { ...LIVE, version, build_id: 'long', notes: `${'A line of notes for this build.\n'.repeat(14)}${token}` };
  const history = [long, OLD];
  const played = { ...PLAY, build: long, history, installed: { version, buildId: 'long' },
    news: [{ id: 'a', title: token, body: token, image: null, tag: null, date: 1714560000 }] };
  const cases = [
    {
      name: 'a sign-in error with a long address',
      replies: { auth_state: { value: { username: null, required: true, reachable: true } }, sign_in: { reject: `could not connect to ${token}` } },
      shot: 'auth-long-error',
      async show(page) {
        await until(page, () => document.body.dataset.view === 'auth');
        await page.fill('#auth-user', 'rook');
        await page.fill('#auth-pass', 'secret pass');
        await page.click('#auth-submit');
        await until(page, () => !document.getElementById('auth-error').hidden);
      },
      measure: () => {
        const box = document.getElementById('auth-error');
        const form = document.getElementById('auth-form').getBoundingClientRect();
        return { wraps: box.scrollWidth <= box.clientWidth, inForm: box.getBoundingClientRect().right <= form.right + 0.5 };
      },
      want: { wraps: true, inForm: true },
    },
    {
      name: 'a long version in the home stats',
      replies: { refresh: { value: played } },
      shot: 'home-long-version',
      async show(page) {
        await untilText(page, 'stat-version', version);
      },
      measure: () => {
        const stats = [...document.querySelectorAll('.hero-stats > div')];
        const boxes = stats.map((s) => s.getBoundingClientRect());
        const values = stats.map((s) => s.querySelector('b'));
        const art = document.querySelector('.hero-art').getBoundingClientRect();
        const slab = document.getElementById('slab').getBoundingClientRect();
        return {
          valuesInColumns: values.every((v, i) => v.getBoundingClientRect().right <= boxes[i].right + 0.5),
          columnsApart: boxes.every((b, i) => i === 0 || boxes[i - 1].right <= b.left),
          clearOfSlab: boxes[boxes.length - 1].right <= Math.min(slab.left, art.right),
          ellipsis: values.map((v) => getComputedStyle(v).textOverflow),
          versionCut: values[0].scrollWidth > values[0].clientWidth,
          othersWhole: values.slice(1).every((v) => v.scrollWidth <= v.clientWidth),
        };
      },
      want: { valuesInColumns: true, columnsApart: true, clearOfSlab: true, ellipsis: ['ellipsis', 'ellipsis', 'ellipsis'], versionCut: true, othersWhole: true },
    },
    {
      name: 'a long version and long notes on the Updates page',
      replies: { refresh: { value: played } },
      shot: 'notes-long',
      async show(page) {
        await until(page, () => document.querySelectorAll('#notes-list .build').length === 2);
        await openPage(page, 'notes');
      },
      measure: () => {
        const row = document.querySelector('#notes-list .build');
        const tag = row.querySelector('.build-tag');
        const num = row.querySelector('.build-num');
        const notes = row.querySelector('.note-body');
        const r = row.getBoundingClientRect();
        return {
          numCut: num.scrollWidth > num.clientWidth && getComputedStyle(num).textOverflow === 'ellipsis',
          numInTag: num.getBoundingClientRect().right <= tag.getBoundingClientRect().right + 0.5,
          tagAtTop: Math.abs(tag.getBoundingClientRect().top - r.top) < 1 && num.getBoundingClientRect().top - r.top < 40,
          notesWrap: notes.scrollWidth <= notes.clientWidth,
        };
      },
      want: { numCut: true, numInTag: true, tagAtTop: true, notesWrap: true },
    },
    {
      name: 'a long address as a news title and text',
      replies: { refresh: { value: played } },
      shot: 'news-long-token',
      async show(page) {
        await until(page, () => document.querySelectorAll('#news-row .card').length === 1);
        await openPage(page, 'news');
      },
      measure: () => [...document.querySelectorAll('.card-title, .card-text')].map((el) => {
        const card = el.closest('.card').getBoundingClientRect();
        const r = el.getBoundingClientRect();
        const shown = el.offsetParent !== null;
        return !shown || (r.left >= card.left - 0.5 && r.right <= card.right + 0.5 && el.scrollWidth <= el.clientWidth);
      }),
      want: [true, true, true, true],
    },
  ];
  for (const c of cases) await t.test(c.name, async () => {
    const page = await launcher(c.replies);
    await c.show(page);
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await page.evaluate(c.measure), c.want);
    await screenshot(page, c.shot);
    await finish(page);
  });
});

test('very long messages from the native side are cut with "…" where they show; the whole text goes to the console', async (t) => {
  const LENGTH = 8 * 1024 * 1024;
  const cases = [
    {
      where: 'the modal of "patch-error"',
      replies: { refresh: { value: remote() } },
      id: 'modal-text',
      async send(page) {
        await until(page, () => document.getElementById('build-label').textContent === 'Update available');
        await page.evaluate((n) => __bridge.emit('patch-error', `could not write ${'p/'.repeat(n / 2)}`), LENGTH);
      },
      start: 'could not write p/p/',
    },
    {
      where: 'the notice of a refresh error',
      replies: { refresh: { defer: true } },
      id: 'notice-text',
      async send(page) {
        await waiting(page, 'refresh');
        await page.evaluate((n) => __bridge.answer('refresh', {
          value: {
            reachable: true, status: { online: true, private: false }, news: [], build: null, history: [],
            installed: null, action: 'unavailable', downloadBytes: null, error: `the manifest names ${'q'.repeat(n)}`, signedOut: false,
          },
        }), LENGTH);
      },
      start: 'the manifest names qqq',
    },
    {
      where: 'the sign-in error box',
      replies: { auth_state: { value: { username: null, required: true, reachable: true } } },
      id: 'auth-error',
      async send(page) {
        await until(page, () => document.body.dataset.view === 'auth');
        await page.evaluate((n) => { __bridge.replies.sign_in = { reject: `could not connect to ${'h'.repeat(n)}` }; }, LENGTH);
        await page.fill('#auth-user', 'rook');
        await page.fill('#auth-pass', 'secret pass');
        await page.click('#auth-submit');
      },
      start: 'could not connect to hhh',
    },
  ];
  for (const c of cases) await t.test(c.where, async () => {
    const page = await launcher(c.replies);
    const logged = new Promise((resolve) => page.on('console', (msg) => {
      if (msg.text().length >= LENGTH) resolve(msg.type());
    }));
    await c.send(page);
    await until(page, ([id, s]) => document.getElementById(id).textContent.startsWith(s), [c.id, c.start], 20000);
    const shown = await page.evaluate((id) => {
      const t = document.getElementById(id).textContent;
      return { length: t.length, cut: t.endsWith('…') };
    }, c.id);
    assert.ok(shown.length > 1000 && shown.length <= 5000, `${c.where}: ${shown.length} characters shown`);
    assert.equal(shown.cut, true, `${c.where}: the text ends in "…"`);
    // as long as showing it may take
    assert.ok(await within(logged, 20000), `${c.where}: the whole text is in the console log`);
    if (c.id === 'auth-error') await screenshot(page, 'auth-long-message');
    await finish(page);
  });
});

test('disabled buttons show faint text, the yellow sign-in button too', async (t) => {
  const FAINT = 'rgb(98, 106, 128)';
  const cases = [
    {
      name: 'the sign-in button while the sign-in is out',
      replies: { auth_state: { value: { username: null, required: true, reachable: true } }, sign_in: { defer: true } },
      id: 'auth-submit',
      async reach(page) {
        await until(page, () => document.body.dataset.view === 'auth');
        await page.fill('#auth-user', 'rook');
        await page.fill('#auth-pass', 'secret pass');
        await page.click('#auth-submit');
        await waiting(page, 'sign_in');
        await page.mouse.move(10, 700);
        await screenshot(page, 'auth-signing-in');
      },
    },
    ...['set-verify', 'set-uninstall'].map((id) => ({
      name: `${id} with nothing installed`,
      replies: { refresh: { value: remote({ action: 'install', installed: null }) } },
      id,
      async reach(page) {
        await untilText(page, 'build-label', 'Not installed');
        await openPage(page, 'settings');
      },
    })),
  ];
  for (const c of cases) await t.test(c.name, async () => {
    const page = await launcher(c.replies);
    await c.reach(page);
    const look = await page.evaluate((id) => {
      const el = document.getElementById(id);
      return { disabled: el.disabled, color: getComputedStyle(el).color };
    }, c.id);
    assert.deepEqual(look, { disabled: true, color: FAINT });
    if (c.id === 'auth-submit') await answer(page, 'sign_in', { reject: 'Wrong username or password.' });
    await finish(page);
  });
});

test('menus: the account menu is 150 px wide, 34 px below its chip and aligned right; dark tool buttons keep their hover', async (t) => {
  const fill = (id) => getComputedStyle(document.getElementById(id), '::before').backgroundColor;
  const cases = [
    {
      name: 'the account menu',
      async reach(page) {
        await page.click('#account-btn');
      },
      measure: () => {
        const menu = document.getElementById('account-menu').getBoundingClientRect();
        const chip = document.getElementById('account').getBoundingClientRect();
        return { width: menu.width, below: menu.top - chip.top, rightAligned: Math.abs(menu.right - chip.right) < 0.5 };
      },
      want: { width: 150, below: 34, rightAligned: true },
      shot: 'account-menu',
    },
    {
      name: 'the game options menu',
      async reach(page) {
        await page.click('#more');
      },
      measure: () => {
        const menu = document.getElementById('menu').getBoundingClientRect();
        const tools = document.querySelector('.slab-tools').getBoundingClientRect();
        return { width: menu.width, below: menu.top - tools.top, rightAligned: Math.abs(menu.right - tools.right) < 0.5 };
      },
      want: { width: 206, below: 36, rightAligned: true },
    },
    {
      name: 'the options button hovered in the "idle" slab',
      async reach(page) {
        await page.hover('#more');
      },
      measure: `(${fill})('more')`,
      want: 'rgb(35, 37, 47)',
    },
    {
      name: 'the options button hovered in the "off" slab',
      async reach(page) {
        await reply(page, 'refresh', { value: remote({ action: 'unavailable', build: null, installed: null }) });
        await page.click('#home-refresh');
        await until(page, () => document.getElementById('slab').dataset.state === 'off');
        await page.hover('#more');
      },
      measure: `(${fill})('more')`,
      want: 'rgb(35, 37, 47)',
      shot: 'slab-off-hover',
    },
  ];
  for (const c of cases) await t.test(c.name, async () => {
    const page = await launcher({ auth_state: { value: SIGNED_IN } });
    await untilText(page, 'build-label', 'Up to date');
    await c.reach(page);
    await page.waitForTimeout(50);
    assert.deepEqual(await page.evaluate(c.measure), c.want);
    if (c.shot) await screenshot(page, c.shot);
    await finish(page);
  });
});
