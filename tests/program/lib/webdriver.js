'use strict';
// A small client of the W3C WebDriver HTTP API, enough to drive the launcher's page through
// WebKitWebDriver: find elements, click, type, read text and state. Input goes through the
// web view as real pointer and key events.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriverError extends Error {}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities = {}) {
    const reply = await call(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, reply.sessionId);
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  async close() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // The launcher may have ended already; the session ends with it.
    }
  }

  // The first element matching `css`, or null.
  async find(css) {
    const found = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return found.length ? new Element(this, found[0][ELEMENT], css) : null;
  }

  async findAll(css) {
    const found = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return found.map((f) => new Element(this, f[ELEMENT], css));
  }

  async get(css) {
    const e = await this.find(css);
    if (!e) throw new WebDriverError(`no element ${css} on the page`);
    return e;
  }

  // The text the page put into the first match, '' when it is absent or not drawn. (WebKit's
  // element-text command counts some drawn elements as hidden, and innerText carries the style's
  // upper case.)
  async text(css) {
    return this.cmd('POST', '/execute/sync', {
      script: 'const e = document.querySelector(arguments[0]); ' +
        'return e && e.checkVisibility({ checkVisibilityCSS: true }) ? e.textContent : "";',
      args: [css],
    });
  }

  async click(css) {
    return (await this.get(css)).click();
  }

  // Whether the first match is drawn (not hidden by the hidden attribute, display, visibility
  // or visibility), as the page's style makes it.
  async displayed(css) {
    return this.cmd('POST', '/execute/sync', {
      script: 'const e = document.querySelector(arguments[0]); ' +
        'return !!e && e.checkVisibility({ checkVisibilityCSS: true });',
      args: [css],
    });
  }

  async attribute(css, name) {
    const e = await this.find(css);
    return e ? e.attribute(name) : null;
  }

  async type(css, text, { clear = true } = {}) {
    const e = await this.get(css);
    if (clear) await e.clear();
    await e.sendKeys(text);
  }

  // Presses keys with the keyboard as it stands (focus wherever the page has it).
  async pressKeys(keys) {
    const actions = [];
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  // Presses `key` while `modifier` is held (Shift+Tab).
  async pressChord(modifier, key) {
    const actions = [{ type: 'keyDown', value: modifier }, { type: 'keyDown', value: key },
      { type: 'keyUp', value: key }, { type: 'keyUp', value: modifier }];
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  // Resolves once the page's finite animations (a page fading in) have ended and it has drawn
  // two more frames: what the page holds is then on screen.
  async drawn() {
    await this.cmd('POST', '/execute/async', {
      script: 'const done = arguments[arguments.length - 1]; ' +
        'const ending = document.getAnimations().filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity); ' +
        'Promise.all(ending.map((a) => a.finished.catch(() => null))).then(() => ' +
        'requestAnimationFrame(() => requestAnimationFrame(() => done(true))));',
      args: [],
    });
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
}

class Element {
  constructor(session, id, css) {
    this.session = session;
    this.id = id;
    this.css = css;
  }
  cmd(method, path, body) {
    return this.session.cmd(method, `/element/${this.id}${path}`, body);
  }
  text() { return this.property('textContent'); }
  click() { return this.cmd('POST', '/click', {}); }
  clear() { return this.cmd('POST', '/clear', {}); }
  sendKeys(text) { return this.cmd('POST', '/value', { text }); }
  displayed() { return this.cmd('GET', '/displayed'); }
  enabled() { return this.cmd('GET', '/enabled'); }
  attribute(name) { return this.cmd('GET', `/attribute/${encodeURIComponent(name)}`); }
  property(name) { return this.cmd('GET', `/property/${encodeURIComponent(name)}`); }
}

async function call(base, method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(base + path, { ...init, signal: AbortSignal.timeout(30000) });
  const text = await res.text();
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}: ${res.status} ${text}`);
  }
  if (!res.ok || (reply.value && reply.value.error)) {
    const v = reply.value || {};
    throw new WebDriverError(`${method} ${path}: ${v.error || res.status}: ${v.message || text}`);
  }
  return reply.value;
}

module.exports = {
  Session,
  WebDriverError,
  Keys: {
    ENTER: '\uE007', ESCAPE: '\uE00C', TAB: '\uE004', SHIFT: '\uE008', PAGE_UP: '\uE00E', PAGE_DOWN: '\uE00F',
    END: '\uE010', HOME: '\uE011', DOWN: '\uE015',
  },
};
