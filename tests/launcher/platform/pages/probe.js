// Exercises the bridge, the policy and the asset scheme from inside the real web view and
// reports each observation to the probe program, which prints it for the test.
'use strict';
const shell = window.corvaniteShell;
const report = (check, got) => shell.invoke('report', { check, got });
const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) }));
const within = (ms, p) => Promise.race([p, new Promise((r) => setTimeout(() => r('timeout'), ms))]);

const becomesVisible = () => new Promise((resolve) => {
  if (document.visibilityState === 'visible') return resolve();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') resolve();
  });
});

const loadScript = (url) => new Promise((resolve) => {
  const s = document.createElement('script');
  s.onload = () => resolve('loaded');
  s.onerror = () => resolve('refused');
  s.src = url;
  document.head.appendChild(s);
});

const loadImage = (url) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve({ loaded: [img.naturalWidth, img.naturalHeight] });
  img.onerror = () => resolve('refused');
  img.src = url;
});

const fetchText = (url) => fetch(url).then(
  async (r) => ({ status: r.status, type: r.headers.get('content-type'), body: await r.text() }),
  (e) => 'refused');

async function main() {
  await report('bridge', [typeof shell.invoke, typeof shell.listen]);
  await report('inline-script-ran', window.inlineScriptRan === true);
  await report('visibility-at-start', document.visibilityState);
  await shell.invoke('show_window');
  await report('visibility-after-show', await within(5000, becomesVisible().then(() => document.visibilityState)));
  await report('viewport', [window.innerWidth, window.innerHeight]);

  await report('echo', await settle(shell.invoke('echo', {
    n: 1.5, s: 'é"\\\n\u2028</script>', list: [1, null, true, 'two'], nested: { k: { deeper: [] } },
  })));
  await report('echo-without-args', await settle(shell.invoke('echo')));
  await report('string', await settle(shell.invoke('give_string')));
  await report('null', await settle(shell.invoke('give_null')));
  await report('rejection', await settle(shell.invoke('fail')));
  await report('reply-from-thread', await settle(shell.invoke('reply_from_thread')));
  await report('answered-twice', await settle(shell.invoke('answer_twice')));
  await report('unknown', await settle(shell.invoke('no_such_command')));
  await report('unknown-case', await settle(shell.invoke('Echo')));
  // The whole name reaches the dispatcher, NUL and all: no command is run under a shortened name.
  await report('unknown-nul', await settle(shell.invoke('echo\u0000x')));
  await report('unknown-nul-first', await settle(shell.invoke('\u0000echo')));
  await report('echo-nul', await settle(shell.invoke('echo', { s: 'a\u0000b' })));
  await report('shell-not-granted', await settle(shell.invoke('plugin:window|minimize')));
  await report('shell-unknown', await settle(shell.invoke('plugin:nowhere|thing')));
  await report('shell-maximize-toggle', await settle(shell.invoke('plugin:window|toggle_maximize')));

  const heard = [];
  await shell.listen('probe-event', (e) => heard.push(['first', e]));
  const stop = await shell.listen('probe-event', (e) => heard.push(['second', e]));
  await shell.listen('other-event', (e) => heard.push(['other', e]));
  await shell.invoke('emit_probe_event', { n: 7, list: ['x'] });
  await within(5000, new Promise((r) => { const t = setInterval(() => heard.length >= 2 && (clearInterval(t), r()), 10); }));
  stop();
  await shell.invoke('emit_probe_event', 'after one stopped');
  await within(5000, new Promise((r) => { const t = setInterval(() => heard.length >= 3 && (clearInterval(t), r()), 10); }));
  await report('events', heard);

  const { port } = await shell.invoke('config');
  const remote = `http://127.0.0.1:${port}`;
  await report('remote-script', await loadScript(`${remote}/evil.js`));
  await report('remote-script-ran', window.evilRan === true);
  await report('remote-image', await loadImage(`${remote}/pic.png`));
  await report('remote-fetch', await fetchText(`${remote}/data`));
  await report('own-json', await fetchText('data.json'));
  await report('own-missing', await fetchText('missing.txt'));
  await report('own-font', await document.fonts.load('20px "Probe Face"').then((f) => f.length, () => 'refused'));
  await report('remote-font', await new FontFace('Remote Face', `url(${remote}/font.otf)`).load()
    .then(() => 'loaded', () => 'refused'));

  await report('pick-accepted', await settle(shell.invoke('pick_and_accept')));
  await report('pick-cancelled', await settle(shell.invoke('pick_and_cancel')));
  await report('pick-on-main-thread', await settle(shell.invoke('pick_on_main_thread')));

  // Played once the test has dropped a link on the window: every way a page can leave itself.
  const dragEvents = [];
  for (const type of ['dragenter', 'dragover', 'drop']) window.addEventListener(type, () => dragEvents.push(type));
  const leavings = [
    () => { location.href = `${remote}/away-assign`; },
    () => location.replace(`${remote}/away-replace`),
    () => { const a = document.createElement('a'); a.href = `${remote}/away-link`; document.body.append(a); a.click(); },
    () => {
      const f = document.createElement('form');
      f.action = `${remote}/away-form`;
      document.body.append(f);
      f.submit();
    },
    () => window.open(`${remote}/away-open`, '_self'),
    () => { location.href = 'data:text/html,<p>elsewhere</p>'; },
  ];
  await shell.listen('probe-leave', async () => {
    for (const leave of leavings) {
      leave();
      await shell.invoke('echo');
      await shell.invoke('echo');
    }
    await report('after-leaving', { href: location.href, dragEvents: [...new Set(dragEvents)] });
  });

  await shell.invoke('done');
}

main().catch((e) => report('error', String(e)));
