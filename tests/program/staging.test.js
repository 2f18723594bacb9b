'use strict';
// An update killed at each point where a kill leaves a state of its own, then the real launcher
// started on that install folder, in the real window, against the fixture backend: once it shows
// the build up to date, no staging folder is left, neither a finished one nor the one of the
// interrupted download, whose chunks the resumed update used instead of fetching them again, and
// every file hashes as the manifest says. The kills are made at their points by the patch engine's
// crash child (tests/core/patch/apply_crash_child.cpp) on the very build root the backend serves.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { World, waitFor } = require('./lib/world');
const builds = require('./lib/builds');

const CHILD = process.env.CORVANITE_CRASH_CHILD;
const world = new World({ name: 'staging' });
const installDir = path.join(world.dirs.data, 'Corvanite Game');  // the default folder
const buildRoot = path.join(world.dirs.builds, 'root');
const stateDir = path.join(installDir, '.corvanite');
const MIB = 1024 * 1024;
const manifests = {};
const manifestFiles = {};
let launcher = null;
let failed = false;

const v1Files = () => ({
  [builds.EXE]: builds.gameScript(world.dirs['game-runs']),
  'readme.txt': 'build 1.0.0\n',
  'data/maps.pak': builds.noise('maps', 3 * MIB + 4321),
  'data/sounds.pak': builds.noise('sounds', 2 * MIB),
  'data/old.pak': builds.noise('old', 200 * 1024),
});
const v2Files = () => {
  const maps = builds.noise('maps', 3 * MIB + 4321);
  builds.noise('maps-2', 5000).copy(maps, MIB + 17);
  const files = { ...v1Files(), 'readme.txt': 'build 2.0.0\n', 'data/maps.pak': maps,
    'data/new.pak': builds.noise('new', 2 * MIB + 99) };
  delete files['data/old.pak'];
  return files;
};

// Publishes a version and keeps its manifest text for the crash child.
async function publish(version, files) {
  manifests[version] = await builds.publish(world, { version, files, created: 1714000000 });
  manifestFiles[version] = path.join(world.root, `manifest-${version}.json`);
  const signed = JSON.parse(fs.readFileSync(path.join(buildRoot, 'manifest.signed.json'), 'utf8'));
  fs.writeFileSync(manifestFiles[version], signed.manifest);
}

// Runs the crash child applying `version` to the install folder with `options`; with
// `killAfterDownloads`, kills it once that many downloads have completed. Gives how it ended.
function runChild(version, options, { killAfterDownloads } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(CHILD, [installDir, manifestFiles[version], path.join(buildRoot, 'blobs'), '0', ...options],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let pending = '';
    let completed = -1;  // the phase's first report says 0 done
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      pending += d;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.startsWith('downloading ')) completed += 1;
        if (killAfterDownloads !== undefined && completed === killAfterDownloads) child.kill('SIGKILL');
      }
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve({ code, signal, stderr }));
  });
}

const stateNames = () => (fs.existsSync(stateDir) ? fs.readdirSync(stateDir).sort() : []);
const stagedChunks = () => {
  try {
    return fs.readdirSync(path.join(stateDir, 'staging', 'chunks')).sort();
  } catch {
    return [];
  }
};
const blobRequests = async () => (await world.requests()).filter((r) => r.path.startsWith('/blobs/')).map((r) => r.path.slice(7));
const page = () => launcher.session;
const flat = (text) => String(text).replace(/[\s\u00a0]+/g, ' ').trim();

async function waitUpToDate(version) {
  await waitFor(`the play slab to read up to date with ${version}`, async () => {
    const now = { label: flat(await page().text('#build-label')), sub: flat(await page().text('#build-sub')) };
    if (now.label !== 'Up to date' || now.sub !== `Build ${version}`) throw new Error(JSON.stringify(now));
    return now;
  }, { timeout: 30000 });
}

before(async () => {
  assert.ok(CHILD && fs.existsSync(CHILD), `the crash child: ${CHILD}`);
  await publish('1.0.0', v1Files());
  await publish('2.0.0', v2Files());
  await world.startKeyring();
  await world.startBackend(['--root', buildRoot]);
});

after(async () => {
  await world.end({ keepLogs: failed });
  if (failed) console.log(`kept the run's logs in ${world.keptLogs}`);
});

// Runs one case; whatever way it ends, its launcher ends with it, so that the next case's start
// is a first start and not a hand-over to a launcher still running.
async function withLauncherEnded(body) {
  try {
    await body();
  } catch (e) {
    failed = true;
    const logs = launcher ? `\n--- launcher log ---\n${launcher.proc.tail()}` : '';
    throw new Error(`${e && e.message}${logs}`, { cause: e });
  } finally {
    if (launcher) await world.stopLauncher(launcher).catch(() => {});
    launcher = null;
  }
}

// The update from 1.0.0 to 2.0.0 killed at each point: with a chunk held back and every other one
// staged, or by the child itself at the point named (see the crash child).
const killPoints = [
  { name: 'while downloading', hold: true, updated: false },
  { name: 'after the moves, before the staging folder is marked', dieAt: 'mark', updated: false },
  { name: 'after the mark, before installed.json', dieAt: 'state-write', updated: false },
  { name: "after installed.json, at the removal's first deletion", dieAt: 'removal-start', updated: true },
  { name: 'during the removal, its files gone', dieAt: 'removal-folders', updated: true },
];

describe('a start after a kill leaves no staging folder behind', () => {
  for (const point of killPoints) {
    it(point.name, { timeout: 120000 }, () => withLauncherEnded(async () => {
      fs.rmSync(installDir, { recursive: true, force: true });
      const installed = await runChild('1.0.0', []);
      assert.deepEqual({ code: installed.code, signal: installed.signal }, { code: 0, signal: null }, installed.stderr);
      assert.deepEqual(stateNames(), ['installed.json']);

      const lacking = [...builds.newChunks(manifests['1.0.0'], manifests['2.0.0']).keys()];
      const held = lacking[Math.floor(lacking.length / 2)];
      const killed = point.hold
        ? await runChild('2.0.0', ['--hold', held], { killAfterDownloads: lacking.length - 1 })
        : await runChild('2.0.0', ['--die-at', point.dieAt]);
      assert.equal(killed.signal, 'SIGKILL', `the child was not killed: ${killed.code} ${killed.stderr}`);
      const record = JSON.parse(fs.readFileSync(path.join(stateDir, 'installed.json'), 'utf8'));
      assert.equal(record.version, point.updated ? '2.0.0' : '1.0.0', 'installed.json after the kill');
      const staged = stagedChunks();
      if (point.hold) assert.deepEqual(staged, lacking.filter((h) => h !== held).sort(), 'the chunks staged when killed');
      assert.ok(stateNames().length > 1, `the kill left a staging folder: ${stateNames()}`);

      await world.clearRequests();
      launcher = await world.startLauncher();
      // Automatic updates are on by default: an update the kill left unfinished runs by itself.
      await waitUpToDate('2.0.0');
      await waitFor('nothing but installed.json in the state folder', () => {
        const names = stateNames();
        return names.length === 1 && names[0] === 'installed.json' ? names : null;
      }, { timeout: 15000 });
      assert.deepEqual(await builds.installFaults(installDir, manifests['2.0.0']), [], 'the install of 2.0.0');
      const fetched = await blobRequests();
      assert.deepEqual(fetched, point.hold ? [held] : [], 'what the start fetched: the staged chunks were reused');
    }));
  }
});
