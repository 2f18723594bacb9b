// Screenshots at the window's size for a person to look at (not compared pixel by pixel),
// with the checks that the layout fits the window: nothing scrolls as a whole, nothing spills.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, test } = require('node:test');
const harness = require('./harness');

const OUT = process.env.CORVANITE_UI_SCREENSHOTS || path.join(harness.ROOT, 'build', 'ui-screenshots');

const SHOTS = [
  ['home-update', '?s=update'],
  ['home-install', '?s=install'],
  ['home-play', '?s=play'],
  ['home-maintenance', '?s=maintenance'],
  ['home-offline', '?s=offline'],
  ['auth', '?s=auth'],
  ['news', '?p=news'],
  ['notes', '?p=notes'],
  ['settings', '?p=settings'],
  // beyond the list: a running download, the other tab and a modal
  ['home-downloading', '?s=install&auto=1', 2500],
  ['auth-signup', '?s=auth&mode=signup'],
  ['modal-uninstall', '?p=settings&click=set-uninstall'],
];

const env = harness.rig();

before(() => {
  fs.mkdirSync(OUT, { recursive: true });
});

test('screenshots at 1280 x 720', async () => {
  for (const [name, query, wait = 900] of SHOTS) {
    const page = await env.open(query);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(wait);
    const fit = await page.evaluate(() => {
      const root = document.scrollingElement;
      const active = document.querySelector('body[data-view="app"] .page.active');
      return {
        page: [root.scrollWidth, root.scrollHeight],
        // only the scrolling columns may hold more than they show
        homeFits: !active || active.id !== 'page-home' || active.scrollHeight <= active.clientHeight,
        fonts: document.fonts.check('1em "Bebas Neue"') && document.fonts.check('700 1em "Noto Sans"'),
      };
    });
    assert.deepEqual(fit, { page: [1280, 720], homeFits: true, fonts: true }, name);
    await page.screenshot({ path: path.join(OUT, `${name}.png`) });
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});
