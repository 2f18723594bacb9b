'use strict';
// The world one end-to-end run lives in: private folders, a Secret Service keyring on the
// session bus, a window manager on the X display, the fixture backend as a process, and the
// launcher started for WebDriver. Every wait is on a condition with a bound.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { Session } = require('./webdriver');

const run = promisify(execFile);
const BUILD = process.env.CORVANITE_BUILD_DIR || path.resolve(__dirname, '../../../build');

// Polls `probe` until it gives a truthy value, which it returns; fails after `timeout` ms with
// the text of what was awaited and the last value seen.
async function waitFor(what, probe, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = `error: ${e.message}`;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}; last seen: ${JSON.stringify(last)}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A child process with its output in a log file and a promise of its end.
class Child {
  constructor(name, command, args, { env, cwd, logDir }) {
    this.name = name;
    this.log = path.join(logDir, `${name}.log`);
    const out = fs.openSync(this.log, 'a');
    this.proc = spawn(command, args, { env, cwd, stdio: ['pipe', 'pipe', out] });
    this.pid = this.proc.pid;
    this.stdout = '';
    this.proc.stdout.on('data', (d) => {
      this.stdout += d;
      fs.appendFileSync(this.log, d);
    });
    this.exit = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exit.then(() => fs.closeSync(out));
    this.ended = null;
    this.exit.then((e) => { this.ended = e; });
  }

  running() { return this.ended === null; }

  // Ends the process with `signal` (default SIGTERM) and waits for it.
  async stop(signal = 'SIGTERM', timeout = 10000) {
    if (this.running()) this.proc.kill(signal);
    return this.waitExit(timeout);
  }

  async waitExit(timeout = 10000) {
    await waitFor(`${this.name} (pid ${this.pid}) to end`, () => !this.running(), { timeout });
    return this.ended;
  }

  tail() {
    try {
      return fs.readFileSync(this.log, 'utf8').split('\n').slice(-30).join('\n');
    } catch {
      return '';
    }
  }
}

class World {
  // `name` names the folder a failed run's logs are kept in.
  constructor({ name = 'road' } = {}) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanite-e2e-'));
    // Whatever way the run ends, its folders go with it (a failed run's logs are kept apart, see end).
    process.on('exit', () => this.remove());
    this.dirs = {};
    for (const d of ['home', 'config', 'data', 'runtime', 'tmp', 'logs', 'builds', 'game-runs', 'installers']) {
      this.dirs[d] = path.join(this.root, d);
      fs.mkdirSync(this.dirs[d], { recursive: true, mode: 0o700 });
    }
    fs.chmodSync(this.dirs.runtime, 0o700);
    this.shots = process.env.CORVANITE_E2E_SCREENSHOTS || path.join(BUILD, 'e2e-screenshots');
    // Each run writes the whole set anew: pictures of an earlier run would mislead.
    fs.rmSync(this.shots, { recursive: true, force: true });
    fs.mkdirSync(this.shots, { recursive: true });
    this.keptLogs = path.join(BUILD, `e2e-${name}-logs`);
    fs.rmSync(this.keptLogs, { recursive: true, force: true });
    this.children = [];
    this.backend = null;
    this.backendPort = 0;
    this.launcher = null;
  }

  // The environment of every program started here: private home, XDG and temporary folders
  // (the launcher's update installer is downloaded into the last).
  env(extra = {}) {
    return {
      ...process.env,
      HOME: this.dirs.home,
      TMPDIR: this.dirs.tmp,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_DATA_HOME: this.dirs.data,
      XDG_RUNTIME_DIR: this.dirs.runtime,
      XDG_CACHE_HOME: path.join(this.dirs.home, '.cache'),
      NO_AT_BRIDGE: '1',
      MESA_SHADER_CACHE_DISABLE: 'true',
      ...extra,
    };
  }

  start(name, command, args, options = {}) {
    const child = new Child(name, command, args, { env: this.env(options.env), cwd: options.cwd || this.root, logDir: this.dirs.logs });
    this.children.push(child);
    return child;
  }

  // The login keyring, created and unlocked with a password, as on a desktop after sign-in.
  async startKeyring() {
    const keyring = this.start('keyring', 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets']);
    keyring.proc.stdin.end('test');
    await waitFor('the Secret Service on the session bus', () => this.busNameOwned('org.freedesktop.secrets'));
  }

  async busNameOwned(name) {
    const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`]);
    return stdout.includes('boolean true');
  }

  // Minimizing needs a window manager: without one an iconify request goes nowhere.
  async startWindowManager() {
    const wm = this.start('openbox', 'openbox', ['--sm-disable']);
    await waitFor('the window manager to own the screen', async () => {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return stdout.includes('window id');
    });
    return wm;
  }

  // Starts (or restarts on the same port) the fixture backend; `options` are its command line.
  async startBackend(options) {
    const args = ['--port', String(this.backendPort || (await freePort())), ...options];
    this.backend = this.start('backend', path.join(BUILD, 'tools/corvanite-fixture-backend'), args);
    const backend = this.backend;
    const url = await waitFor('the fixture backend to print its URL', () => {
      if (!backend.running()) throw new Error(`it ended: ${backend.tail()}`);
      const line = backend.stdout.split('\n')[0];
      return backend.stdout.includes('\n') && line.startsWith('http://') ? line : null;
    });
    this.backendUrl = url;
    this.backendPort = Number(new URL(url).port);
    return url;
  }

  async stopBackend(signal = 'SIGTERM') {
    if (this.backend) await this.backend.stop(signal);
    this.backend = null;
  }

  async control(method, what, body) {
    const res = await fetch(`${this.backendUrl}/__fixture/${what}`, { method, body, signal: AbortSignal.timeout(5000) });
    if (!res.ok) throw new Error(`${method} /__fixture/${what}: ${res.status} ${await res.text()}`);
    return res.status === 200 ? res.json() : null;
  }
  requests() { return this.control('GET', 'requests'); }
  clearRequests() { return this.control('DELETE', 'requests'); }
  addFault(spec) { return this.control('POST', 'faults', spec); }
  clearFaults() { return this.control('DELETE', 'faults'); }

  // Starts the launcher against the backend; with `drive`, also WebDriver and a session on its
  // window. Returns {proc, session, startedAt}.
  async startLauncher({ drive = true, args = [], env = {} } = {}) {
    const inspector = await freePort();
    const launcherArgs = drive ? ['--automation', ...args] : args;
    const startedAt = Date.now();
    const proc = this.start('launcher', path.join(BUILD, 'launcher/corvanite-launcher'), launcherArgs, {
      env: { CORVANITE_BACKEND: this.backendUrl, ...(drive ? { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` } : {}), ...env },
    });
    const launcher = { proc, startedAt, session: null, driver: null };
    // When the program held its application name on the bus (it sets itself up right after)
    // and when its window first became viewable, in ms after the start.
    launcher.registered = waitFor('the launcher to register on the session bus', async () => {
      if (!proc.running()) throw new Error('the launcher ended');
      return (await this.busNameOwned('com.corvanite.launcher')) && Date.now() - startedAt;
    }, { timeout: 15000, interval: 100 }).catch((e) => e);
    launcher.shown = waitFor('the launcher window to be shown', async () => {
      if (!proc.running()) throw new Error('the launcher ended');
      return (await this.windowViewable()) && Date.now() - startedAt;
    }, { timeout: 15000, interval: 100 }).catch((e) => e);
    if (!drive) return launcher;
    const wdPort = await freePort();
    launcher.driver = this.start('webdriver', 'WebKitWebDriver', [`--port=${wdPort}`, `--target=127.0.0.1:${inspector}`]);
    const base = `http://127.0.0.1:${wdPort}`;
    launcher.session = await waitFor('a WebDriver session on the launcher window', async () => {
      if (!proc.running()) throw new Error(`the launcher ended: ${JSON.stringify(proc.ended)} ${proc.tail()}`);
      return Session.create(base, { 'webkitgtk:browserOptions': {} });
    }, { timeout: 15000, interval: 100 });
    this.launcher = launcher;
    return launcher;
  }

  // Ends WebDriver's side of a launcher run (the launcher itself is left as it is).
  async releaseDriver(launcher) {
    if (launcher.session) await launcher.session.close();
    if (launcher.driver) await launcher.driver.stop();
    launcher.session = null;
  }

  async stopLauncher(launcher, signal = 'SIGTERM') {
    await this.releaseDriver(launcher);
    return launcher.proc.stop(signal);
  }

  // X windows named "Corvanite" (the launcher's main window).
  async mainWindows() {
    try {
      const { stdout } = await run('xdotool', ['search', '--name', '^Corvanite$']);
      return stdout.split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // "Normal", "Iconic" or "Withdrawn" as the window manager reports it; "none" without a window.
  async windowState() {
    for (const id of await this.mainWindows()) {
      const { stdout } = await run('xprop', ['-id', id, 'WM_STATE']);
      const m = /window state: (\w+)/.exec(stdout);
      if (m) return m[1];
    }
    return 'none';
  }

  async windowViewable() {
    for (const id of await this.mainWindows()) {
      const { stdout } = await run('xwininfo', ['-id', id]);
      if (stdout.includes('Map State: IsViewable')) return true;
    }
    return false;
  }

  // The whole screen as the player sees it (the window is as large as the screen).
  async screenshot(name) {
    const file = path.join(this.shots, `${name}.png`);
    await run('import', ['-window', 'root', file]);
    return file;
  }

  // The Secret Service items of the launcher's sessions, as secret-tool shows them.
  async storedSessions() {
    const { stdout, stderr } = await run('secret-tool', ['search', '--all', 'service', 'Corvanite Launcher'], { env: this.env() });
    // The secret (name, line feed, token) spans two lines, up to the "created" line.
    const items = [];
    let current = null;
    let inSecret = false;
    for (const line of (stdout + stderr).split('\n')) {
      const attr = /^attribute\.(\w+) = (.*)$/.exec(line);
      const secret = /^secret = (.*)$/.exec(line);
      if (/^(created|modified|schema|label) = /.test(line)) inSecret = false;
      if (line.startsWith('[/')) {
        items.push((current = { attributes: {} }));
        inSecret = false;
      } else if (attr && current) {
        current.attributes[attr[1]] = attr[2];
      } else if (secret && current) {
        current.secret = secret[1];
        inSecret = true;
      } else if (inSecret && current) {
        current.secret += `\n${line}`;
      }
    }
    return items;
  }

  // Plays the player in front of the folder dialog titled `title`: types `folder` into its
  // location field and accepts it.
  async chooseFolder(title, folder) {
    const dialog = await waitFor(`the folder dialog "${title}"`, async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
      return stdout.split('\n').filter(Boolean)[0];
    }, { timeout: 10000 });
    // Keys go through XTest to the focused dialog: GTK ignores keys sent to a window directly.
    await run('xdotool', ['windowactivate', '--sync', dialog]);
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    await run('xdotool', ['type', '--clearmodifiers', '--delay', '5', folder]);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);
  }

  // A minisign signature of `file` by the test update key, in `file`.minisig.
  async signUpdate(file) {
    const key = path.resolve(__dirname, '../../support/keys/launcher-update-dev.key');
    await run('minisign', ['-S', '-s', key, '-m', file, '-x', `${file}.minisig`]);
  }

  // Ends every program started here and removes the run's folders; with `keepLogs` (a run that
  // failed) the programs' logs are copied to `keptLogs`, in the build folder, first.
  async end({ keepLogs = false } = {}) {
    for (const child of [...this.children].reverse()) {
      if (child.running()) await child.stop('SIGTERM').catch(() => child.stop('SIGKILL'));
    }
    if (keepLogs) fs.cpSync(this.dirs.logs, this.keptLogs, { recursive: true });
    this.remove();
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

module.exports = { World, waitFor, BUILD, run };
