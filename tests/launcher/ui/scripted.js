// The native side's records as the scripted bridge of the suites answers them, and the helpers
// that drive that bridge and read the page back.
'use strict';

const { until } = require('./harness');

const MIB = 1024 * 1024;
const SEP = '  \u00b7  ';
const NBSP = '\u00a0';
const SESSION_ENDED = 'Your session ended. Sign in again.';

const SETTINGS = { installDir: 'C:\\Games\\Corvanite', displayName: '', extraArgs: '', minimizeOnLaunch: true, autoUpdate: false };
const bootWith = (settings = {}, over = {}) => ({
  launcherVersion: '0.2.4', appName: 'Corvanite', backendUrl: 'http://127.0.0.1:8787',
  settings: { ...SETTINGS, ...settings }, installed: { version: '1.0.0', buildId: 'b1' },
  gameRunning: false, busy: false, ...over,
});
const STATUS = { online: true, maintenance: false, message: '', private: false, server_online: false, server_players: 0 };
const LIVE = { version: '1.1.0', build_id: 'b2', created: 1760140800, notes: 'Faster loading', total_size: 2 * MIB, file_count: 3 };
const OLD = { version: '1.0.0', build_id: 'b1', created: 1759000000, notes: '', total_size: MIB, file_count: 2 };
const remote = (over = {}) => ({
  reachable: true, status: STATUS, news: [], build: LIVE, history: [LIVE, OLD], installed: { version: '1.0.0', buildId: 'b1' },
  action: 'update', downloadBytes: MIB, error: null, signedOut: false, ...over,
});
const PLAY = remote({ action: 'play', installed: { version: '1.1.0', buildId: 'b2' }, downloadBytes: null });
const SIGNED_IN = { username: 'rook', required: true, reachable: true };
const OPEN = { username: null, required: false, reachable: true };

// Replies of a started launcher on the home page; `over` replaces single commands.
const launcherReplies = (over = {}) => ({
  bootstrap: { value: bootWith() },
  auth_state: { value: SIGNED_IN },
  refresh: { value: PLAY },
  check_launcher_update: { value: null },
  ...over,
});

// A started launcher on the home page in the rig `env`.
const openLauncher = (env, over) => env.open('', { replies: launcherReplies(over) });

const commands = (page) => page.evaluate(() => __bridge.calls.map((c) => c.command));
const callsOf = (page, command) => page.evaluate((c) => __bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const count = async (page, command) => (await callsOf(page, command)).length;
const waitCalls = (page, command, n) => until(page, ([c, k]) => __bridge.calls.filter((x) => x.command === c).length >= k, [command, n]);
const waiting = (page, command) => until(page, (c) => __bridge.waiting(c) > 0, command);
const answer = (page, command, reply) => page.evaluate(([c, r]) => __bridge.answer(c, r), [command, reply]);
const reply = (page, command, value) => page.evaluate(([c, r]) => { __bridge.replies[c] = r; }, [command, value]);
const emit = (page, event, payload = null) => page.evaluate(([e, p]) => __bridge.emit(e, p), [event, payload]);
const body = (page, key) => page.evaluate((k) => document.body.dataset[k], key);
// From now on the page notes whether element `id` takes class `name`, for a state that may be
// over before the test looks (the "Saved" indicator goes 1.4 s after the last save).
const noteClass = (page, id, name) => page.evaluate(([i, n]) => {
  const el = document.getElementById(i);
  const notes = (window.__classNoted = window.__classNoted || {});
  notes[`${i}.${n}`] = false;
  new MutationObserver(() => {
    if (el.classList.contains(n)) notes[`${i}.${n}`] = true;
  }).observe(el, { attributes: true, attributeFilter: ['class'] });
}, [id, name]);
const tookClass = (page, id, name) => page.evaluate((key) => window.__classNoted[key], `${id}.${name}`);
const focused = (page) => page.evaluate(() => (document.activeElement ? document.activeElement.id || document.activeElement.tagName : null));
const slab = (page) => page.evaluate(() => ({
  label: document.getElementById('build-label').textContent,
  word: document.getElementById('play-text').textContent,
  sub: document.getElementById('build-sub').textContent,
  state: document.getElementById('slab').dataset.state,
  long: document.getElementById('play-text').classList.contains('long'),
  disabled: document.getElementById('play').disabled,
}));
const modal = (page) => page.evaluate(() => ({
  shown: !document.getElementById('modal').hidden,
  title: document.getElementById('modal-title').textContent,
  text: document.getElementById('modal-text').textContent,
  buttons: [...document.querySelectorAll('#modal-actions button')].map((b) => b.textContent),
}));

// Evaluated in the page: colour helpers under window.__look.
//   __look.rgb(css)           [r, g, b, a] of a computed colour
//   __look.ground(el)         the colour a box is painted in, the page's ground where it is transparent
//   __look.contrast(a, b)     WCAG contrast ratio of two sRGB colours
//   __look.text(id)           contrast of an element's text against its ground
const LOOK = () => {
  const rgb = (text) => text.match(/[\d.]+/g).slice(0, 4).map(Number);
  const ground = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const [r, g, b, a = 1] = rgb(getComputedStyle(e).backgroundColor);
      if (a > 0) return [r, g, b];
    }
    return [11, 13, 23];
  };
  const lum = ([r, g, b]) => [r, g, b].map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }).reduce((s, c, i) => s + c * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const text = (id) => {
    const el = document.getElementById(id);
    return contrast(rgb(getComputedStyle(el).color).slice(0, 3), ground(el));
  };
  window.__look = { rgb, ground, contrast, text };
};

module.exports = {
  MIB, SEP, NBSP, SESSION_ENDED, SETTINGS, bootWith, STATUS, LIVE, OLD, remote, PLAY, SIGNED_IN, OPEN, launcherReplies,
  openLauncher, commands, callsOf, count, waitCalls, waiting, answer, reply, emit, body, noteClass, tookClass, focused, slab, modal, LOOK,
};
