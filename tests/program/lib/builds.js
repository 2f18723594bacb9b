'use strict';
// Game builds for the road: folders made here, published with corvanite-publish into one
// build root the fixture serves, and checks of an install against a build's manifest.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { BUILD, run } = require('./world');

const KEY = path.resolve(__dirname, '../../support/keys/manifest-dev.pem');
const EXE = 'corvanite-demo';

// Deterministic bytes that zstd cannot shrink, so chunks keep their size.
function noise(seed, size) {
  const out = Buffer.alloc(size);
  let block = Buffer.alloc(0);
  for (let at = 0, n = 0; at < size; at += block.length, n++) {
    block = crypto.createHash('sha512').update(`${seed}/${n}`).digest();
    block.copy(out, at);
  }
  return out;
}

// The demo game: records its command line and working folder, then runs until the test
// creates `quit` in its records folder (bounded, so a test that fails leaves no process).
function gameScript(recordsDir) {
  return `#!/bin/sh
records='${recordsDir}'
# Written aside and then renamed, so that the test never reads half a record.
pwd > "$records/cwd.$$"
{ for a in "$@"; do printf '%s\\0' "$a"; done; } > "$records/.args.$$"
mv "$records/.args.$$" "$records/args.$$"
i=0
while [ ! -e "$records/quit" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
rm -f "$records/quit"
`;
}

function writeTree(dir, files) {
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [rel, bytes] of Object.entries(files)) {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
  }
}

// Publishes `files` ({relative path: bytes}) as `version` into `root`; returns the manifest.
async function publish(world, { version, files, notes, created }) {
  const source = path.join(world.dirs.builds, `source-${version}`);
  const root = path.join(world.dirs.builds, 'root');
  writeTree(source, files);
  const args = ['--source', source, '--root', root, '--version', version, '--exe', EXE, '--arg', '-windowed',
    '--key', KEY, '--threads', '2'];
  if (notes) args.push('--notes', notes);
  if (created) args.push('--created', String(created));
  await run(path.join(BUILD, 'tools/corvanite-publish'), args);
  return readManifest(root);
}

function readManifest(root) {
  const signed = JSON.parse(fs.readFileSync(path.join(root, 'manifest.signed.json'), 'utf8'));
  return JSON.parse(signed.manifest);
}

async function b3sum(file) {
  const { stdout } = await run('b3sum', ['--no-names', file]);
  return stdout.trim();
}

// Every file of `manifest` in `dir` with its size and BLAKE3 hash, and installed.json holding
// that very build. Returns the list of faults, empty when the install is intact.
async function installFaults(dir, manifest) {
  const faults = [];
  let installed = null;
  try {
    installed = JSON.parse(fs.readFileSync(path.join(dir, '.corvanite/installed.json'), 'utf8'));
  } catch (e) {
    faults.push(`installed.json: ${e.message}`);
  }
  if (installed && (installed.version !== manifest.version || installed.build_id !== manifest.build_id)) {
    faults.push(`installed.json names ${installed.version} ${installed.build_id}, not ${manifest.version} ${manifest.build_id}`);
  }
  if (installed && JSON.stringify(installed.files) !== JSON.stringify(manifest.files)) {
    faults.push('installed.json lists other files than the manifest');
  }
  for (const f of manifest.files) {
    const file = path.join(dir, f.path);
    if (!fs.existsSync(file)) {
      faults.push(`${f.path} is missing`);
      continue;
    }
    const size = fs.statSync(file).size;
    if (size !== f.size) faults.push(`${f.path} has ${size} bytes, not ${f.size}`);
    else if ((await b3sum(file)) !== f.hash) faults.push(`${f.path} does not hash to ${f.hash}`);
  }
  return faults;
}

// The chunk hashes of a manifest, each once.
function chunkSet(manifest) {
  return new Set(manifest.files.flatMap((f) => f.chunks.map((c) => c.hash)));
}

// The distinct chunks of `next` that `previous` lacks, with their compressed sizes.
function newChunks(previous, next) {
  const had = chunkSet(previous);
  const out = new Map();
  for (const f of next.files) for (const c of f.chunks) if (!had.has(c.hash)) out.set(c.hash, c.csize);
  return out;
}

// The page's byte text (B, KB, MB, GB, TB; one decimal below 100 from MB on).
function bytesText(n) {
  if (!Number.isFinite(n) || n <= 0) return '0 MB';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const whole = v >= 100 || u <= 1;
  return `${whole ? Math.floor(v + 0.5) : (Math.round(v * 10) / 10).toFixed(1)} ${units[u]}`;
}

module.exports = { publish, readManifest, installFaults, chunkSet, newChunks, noise, gameScript, bytesText, b3sum, EXE };
