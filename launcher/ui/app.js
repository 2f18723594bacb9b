/*
 * The launcher page: draws what the native side reports and forwards the player's clicks.
 *
 * Bridge: the shell injects the global object window.corvaniteShell at document start
 * (dev-mock.js puts a stand-in there when it is missing) with two operations:
 *   invoke(command, args)   -> Promise of the reply; rejects with the command's error text
 *   listen(event, handler)  -> handler({payload}) runs for every event of that name
 * Window dragging: the shell's injected script moves the window on a primary-button press
 * directly on an element carrying the attribute data-drag-region="" (the title bar and its
 * brand block, nothing inside them).
 */
'use strict';

// Formatting and the rules that turn records into texts: pure, so the DOM code below stays thin.
const launcherUi = (() => {
  const SEP = '  \u00b7  ';
  const NBSP = '\u00a0';
  const DASH = '\u2014';
  const PHASES = new Map([
    ['verifying', 'Verifying files'],
    ['downloading', 'Downloading'],
    ['installing', 'Installing'],
    ['finalizing', 'Finishing up'],
  ]);
  const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

  function bytes(n) {
    if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 MB';
    let value = n;
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const whole = value >= 100 || unit < 2;
    const text = whole ? String(Math.round(value)) : (Math.round(value * 10) / 10).toFixed(1);
    return `${text} ${UNITS[unit]}`;
  }

  function eta(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
    const s = Math.ceil(seconds);
    if (s >= 3600) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min left`;
    if (s >= 60) return `${Math.floor(s / 60)} min ${s % 60} s left`;
    return `${s} s left`;
  }

  function day(unix, short) {
    if (!unix) return '';
    const options = short
      ? { month: 'short', day: 'numeric' }
      : { year: 'numeric', month: 'short', day: 'numeric' };
    return new Date(unix * 1000).toLocaleDateString(undefined, options);
  }

  function fill(text) {
    return text ? text : NBSP;
  }

  function mediaUrl(src, backendUrl) {
    if (!src) return 'img/tile-default.png';
    if (/^https?:\/\//i.test(src)) return src;
    return backendUrl + (src.startsWith('/') ? '' : '/') + src;
  }

  // A message cut to at most `max` characters, "…" included, never inside a surrogate pair.
  function clip(text, max) {
    if (text.length <= max) return text;
    let end = max - 1;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return `${text.slice(0, end)}…`;
  }

  function cssUrl(url) {
    return `url("${url.replace(/"/g, '%22')}")`;
  }

  // The pill, the notice and the home sub-line.
  function statusView(remote, appName) {
    if (!remote) return { pill: 'checking', pillText: 'Connecting', notice: '', sub: NBSP };
    const status = remote.status;
    let pill = ['online', 'Servers online'];
    if (!remote.reachable) pill = ['offline', 'No connection'];
    else if (!status.online) pill = ['offline', 'Servers offline'];
    else if (status.maintenance) pill = ['maintenance', 'Maintenance'];
    let notice = remote.reachable ? status.message || '' : '';
    if (remote.error) notice = remote.error;
    let sub = `${appName} launcher`;
    if (!remote.reachable) sub = 'Offline. Showing what is installed on this PC.';
    else if (status.server_online) sub = `Playtest server is up${SEP}${status.server_players} playing`;
    else if (status.private) sub = 'Private playtest. These builds are not for sharing.';
    return { pill: pill[0], pillText: pill[1], notice, sub };
  }

  // The slab while no patch runs: the first matching row wins.
  function slabView(remote, gameRunning) {
    if (gameRunning) return { label: 'In game', word: 'Running', sub: '', state: 'off' };
    if (!remote) return { label: 'Checking for updates', word: 'Play', sub: '', state: 'off' };
    const live = remote.build;
    const installed = remote.installed;
    const download = remote.downloadBytes;
    if (remote.action === 'install') {
      const size = download != null ? download : live && live.total_size;
      return { label: 'Not installed', word: 'Install', sub: `${bytes(size)} download`, state: 'idle' };
    }
    if (remote.action === 'update') {
      let sub = `${installed ? installed.version : ''} to ${live ? live.version : ''}`;
      if (download != null) sub += `${SEP}${bytes(download)} patch`;
      return { label: 'Update available', word: 'Update', sub, state: 'idle' };
    }
    if (remote.action === 'play') {
      if (remote.reachable && remote.status.maintenance) {
        return { label: 'Servers are down for maintenance', word: 'Locked', sub: remote.status.message, state: 'off' };
      }
      const label = remote.reachable ? 'Up to date' : 'Offline';
      return { label, word: 'Play', sub: `Build ${installed ? installed.version : ''}`, state: 'idle' };
    }
    if (remote.reachable) return { label: 'Nothing published yet', word: 'No build', sub: '', state: 'off' };
    return { label: 'No connection', word: 'Offline', sub: 'Retrying in the background', state: 'off' };
  }

  // One "patch-progress" payload as the slab shows it.
  function progressView(p) {
    const pct = p.total > 0 ? Math.min(100, (p.done / p.total) * 100) : 0;
    let detail = '';
    if (p.total > 0 && p.phase !== 'finalizing') {
      detail = `${bytes(p.done)} of ${bytes(p.total)}`;
      if (p.speed > 0) {
        detail += `${SEP}${bytes(p.speed)}/s`;
        const left = eta((p.total - p.done) / p.speed);
        if (left) detail += `${SEP}${left}`;
      }
    }
    const label = PHASES.get(p.phase) || 'Working';
    return { label, word: `${Math.floor(pct)}%`, pct, detail: fill(detail) };
  }

  return Object.freeze({ SEP, NBSP, DASH, bytes, eta, day, fill, mediaUrl, clip, cssUrl, statusView, slabView, progressView });
})();

(() => {
  const ui = launcherUi;
  const shell = window.corvaniteShell;
  const $ = (id) => document.getElementById(id);

  const SESSION_ENDED = 'Your session ended. Sign in again.';
  const NOTE_SIGNIN = 'Accounts are invite-only. You need a code from the developer to create one.';
  const NOTE_SIGNUP = 'Usernames are 3 to 16 letters, digits or underscores. Passwords need at least 8 characters.';
  const REFRESH_EVERY_MS = 30000;
  const SAVED_FOR_MS = 1400;
  const AUTH_FOCUS_AFTER_MS = 50;
  const AUTH_RETRY_MS = 15000;
  // Longer texts from the native side would stall the web view's layout for seconds.
  const MESSAGE_MAX = 4000;

  const state = {
    boot: null,
    auth: { username: null, required: false, reachable: true },
    remote: null,
    patching: false,
    gameRunning: false,
    autoBlocked: false,
    authMode: 'signin',
  };
  let refreshing = false;
  let savedTimer = 0;
  // Counts view switches and account changes: a reply asked for under an older count is stale.
  let context = 0;
  let authAsking = false;
  let launching = false;
  // The settings as the page last asked for them while saves are out; null when none is.
  let askedSettings = null;
  let savesOut = 0;
  let modalOpener = null;
  let lastLongMessage = '';

  const call = (command, args) => shell.invoke(command, args || {});
  const log = (what, err) => console.warn(`[launcher] ${what}:`, err);
  const errText = (err) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setText(id, text) {
    $(id).textContent = text;
  }

  function view() {
    return document.body.dataset.view;
  }

  function setView(name) {
    document.body.dataset.view = name;
    context += 1;
  }

  // A text from the native side as it may be shown; a cut one goes whole to the console once.
  function shown(text) {
    if (typeof text !== 'string') return text;
    const cut = ui.clip(text, MESSAGE_MAX);
    if (cut !== text && text !== lastLongMessage) {
      lastLongMessage = text;
      log(`message of ${text.length} characters shown cut`, text);
    }
    return cut;
  }

  // A control the keyboard can be on: attached, enabled and drawn.
  function usable(node) {
    return !!node && node !== document.body && node.isConnected && !node.disabled && node.checkVisibility();
  }

  // The places Tab stops at, in document order.
  const STOPS = 'button, input, [tabindex]:not([tabindex="-1"])';

  // The first usable stop inside `box` after `from` (from its start when `from` is not in it),
  // going round to the start.
  function nextStop(box, from) {
    const stops = [...box.querySelectorAll(STOPS)];
    const at = stops.indexOf(from);
    return [...stops.slice(at + 1), ...stops.slice(0, at + 1)].find(usable) || null;
  }

  // A box that scrolls is a stop of its own, so that the keys that scroll reach it; measured
  // while it is drawn.
  function stopWhenScrolling(box) {
    if (box.scrollHeight > box.clientHeight) box.tabIndex = 0;
    else box.removeAttribute('tabindex');
  }

  // Each menu and the button that opens it.
  const MENUS = [['menu', 'more'], ['account-menu', 'account-btn']];

  function menuButtonOf(node) {
    const pair = node && MENUS.find(([menu]) => $(menu).contains(node));
    return pair ? $(pair[1]) : null;
  }

  // `lost` had the keyboard and is gone, disabled or hidden: the focus goes on to what takes
  // its place rather than falling to the page, where the next Tab would start from the top.
  function handOn(lost) {
    const button = menuButtonOf(lost);
    if (button && usable(button)) {
      button.focus();
      return;
    }
    const from = button || lost;
    if ($('slab').contains(from)) {
      focusSlab();
      return;
    }
    for (const box of [from.closest('.group, .titlebar'), from.closest('.page')]) {
      const next = box && nextStop(box, from);
      if (next) {
        next.focus();
        return;
      }
    }
  }

  // ---- modal ----

  // While the modal shows, everything behind it is inert and the keyboard stays inside it.
  function holdBehindModal(held) {
    for (const node of document.body.children) if (node !== $('modal')) node.inert = held;
  }

  // bar: null (none), 'fill' or 'slide'; actions: [{label, kind?: 'primary'|'danger', run?}]
  function openModal({ title, text = '', bar = null, actions = [] }) {
    setText('modal-title', title);
    setText('modal-text', shown(text));
    $('modal-text').hidden = !text;
    $('modal-bar').hidden = !bar;
    $('modal-bar').classList.toggle('indeterminate', bar === 'slide');
    $('modal-bar-fill').style.width = '0%';
    $('modal-actions').replaceChildren(...actions.map((action) => {
      const button = el('button', action.kind ? `btn small ${action.kind}` : 'btn small', action.label);
      button.type = 'button';
      button.addEventListener('click', () => {
        closeModal();
        if (action.run) action.run();
      });
      return button;
    }));
    if ($('modal').hidden) {
      // a modal that replaces another keeps the first one's opener
      modalOpener = document.activeElement;
      holdBehindModal(true);
      $('modal').hidden = false;
    }
    stopWhenScrolling($('modal-text'));
    ($('modal-actions').querySelector('button') || modalStops()[0] || $('modal')).focus();
  }

  // The modal's text, when it scrolls, and its buttons.
  function modalStops() {
    const text = $('modal-text');
    return [...(text.hasAttribute('tabindex') && usable(text) ? [text] : []), ...$('modal-actions').querySelectorAll('button')];
  }

  function closeModal() {
    $('modal').hidden = true;
    holdBehindModal(false);
    const opener = modalOpener;
    modalOpener = null;
    if (usable(opener)) opener.focus();
    else if (opener && opener !== document.body) handOn(opener);
    // With nowhere to go back to, the focus leaves the hidden modal now: the engine would move
    // it only at a later frame, and a key pressed before then would reach a closed button.
    if ($('modal').contains(document.activeElement)) document.activeElement.blur();
  }

  // Tab and Shift+Tab go round the modal's stops; with none they go nowhere.
  function keepTabInModal(event) {
    if (event.key !== 'Tab' || $('modal').hidden) return;
    const stops = modalStops();
    const at = stops.indexOf(document.activeElement);
    event.preventDefault();
    if (!stops.length) return;
    const step = event.shiftKey ? -1 : 1;
    stops[at < 0 ? 0 : (at + step + stops.length) % stops.length].focus();
  }

  function showError(err, title = 'Something went wrong') {
    openModal({ title, text: errText(err), actions: [{ label: 'OK', kind: 'primary' }] });
  }

  // ---- views, pages, menus ----

  // A menu that closes with the keyboard inside gives it back to its button.
  function closeMenus() {
    const focus = document.activeElement;
    for (const [menu, button] of MENUS) {
      $(menu).hidden = true;
      if ($(menu).contains(focus) && usable($(button))) $(button).focus();
    }
  }

  // A menu closes once the focus is on anything but the menu and its button.
  function closeMenusLeft(event) {
    for (const [menu, button] of MENUS) {
      if (!$(menu).contains(event.target) && event.target !== $(button)) $(menu).hidden = true;
    }
  }

  function openPage(name) {
    document.body.dataset.page = name;
    for (const nav of document.querySelectorAll('.nav')) nav.classList.toggle('active', nav.dataset.page === name);
    for (const page of document.querySelectorAll('.page')) page.classList.toggle('active', page.id === `page-${name}`);
    closeMenus();
  }

  // A page opened by a control of the page it hides: the keyboard goes on to the new page's
  // first stop (the rail's buttons stay, and keep it).
  function openPageFrom(name) {
    const pressed = document.activeElement;
    openPage(name);
    if (pressed === document.body || usable(pressed)) return;
    const first = nextStop($(`page-${name}`), null);
    if (first) first.focus();
  }

  function showApp() {
    setView('app');
    openPage('home');
  }

  // The pill as the last auth_state reply gives it, before anything else is fetched.
  function showConnection() {
    const reachable = state.auth.reachable;
    drawPill({ pill: reachable ? 'online' : 'offline', pillText: reachable ? 'Servers online' : 'No connection' });
  }

  // After auth_state: the sign-in screen when an account is needed and nobody is signed in,
  // else the launcher view, drawn from what is known before its first refresh.
  function needsSignIn() {
    return state.auth.required && !state.auth.username;
  }

  function enterLauncher() {
    showApp();
    draw();
    showConnection();
    refresh();
  }

  // ---- drawing ----

  function drawPill(status) {
    $('pill').dataset.state = status.pill;
    setText('pill-text', status.pillText);
  }

  function drawStatus() {
    const name = state.auth.username;
    const status = ui.statusView(state.remote, state.boot.appName);
    drawPill(status);
    setText('notice-text', shown(status.notice));
    $('notice').hidden = !status.notice;
    $('account').hidden = !name;
    if (name) {
      setText('account-name', name);
      setText('account-initial', Array.from(name)[0]);
    }
    setText('home-title', name ? `Welcome back, ${name}` : state.boot.appName);
    setText('home-sub', status.sub);
    fitNotice();
  }

  // The notice is centred over the title bar; it may grow towards each side only as far as the
  // pill and the account chip at the bar's right end leave room (a long user name takes more).
  function fitNotice() {
    const right = window.innerWidth - $('pill').getBoundingClientRect().left + 12;
    $('notice').style.setProperty('--notice-room', `${Math.max(0, window.innerWidth - 2 * right)}px`);
  }

  function emptyState(text) {
    const box = el('div', 'empty');
    const logo = el('img');
    logo.src = 'img/corvanite.png';
    logo.alt = '';
    logo.draggable = false;
    box.append(logo, el('div', '', text));
    return box;
  }

  function newsCard(item, lead, tag) {
    const card = el(tag, lead ? 'card lead' : 'card');
    if (tag === 'button') {
      card.type = 'button';
      card.addEventListener('click', () => openPageFrom('news'));
    }
    const picture = el('div', 'card-img');
    picture.style.backgroundImage = ui.cssUrl(ui.mediaUrl(item.image, state.boot.backendUrl));
    const kicker = el('div', 'card-kicker');
    const date = ui.day(item.date, false);
    if (item.tag) kicker.append(el('em', '', item.tag));
    kicker.append(el('span', '', item.tag ? date : ui.fill(date)));
    const foot = el('div', 'card-foot');
    foot.append(kicker, el('div', 'card-title', ui.fill(item.title)), el('div', 'card-text', ui.fill(item.body)));
    card.append(picture, foot);
    return card;
  }

  function drawNews() {
    const remote = state.remote;
    const items = (remote && remote.news) || [];
    if (!items.length) {
      let text = 'News is unavailable while offline.';
      if (!remote) text = 'Loading…';
      else if (remote.reachable) text = 'No news yet.';
      $('home-news').replaceChildren(emptyState(text));
      $('news-row').replaceChildren(emptyState(text));
      return;
    }
    $('home-news').replaceChildren(...items.slice(0, 3).map((item, i) => newsCard(item, i === 0, 'button')));
    $('news-row').replaceChildren(...items.map((item, i) => newsCard(item, i === 0, 'article')));
  }

  function buildRow(build, liveId, installedId) {
    const live = build.build_id === liveId;
    const row = el('div', live ? 'build live' : 'build');
    const tag = el('div', 'build-tag');
    const date = [ui.day(build.created, false), ui.bytes(build.total_size)].filter(Boolean).join(ui.SEP);
    tag.append(el('div', 'build-num', build.version), el('div', 'build-date', date));
    const badges = el('div', 'badges');
    if (live) badges.append(el('span', 'badge live', 'Live'));
    if (build.build_id === installedId) badges.append(el('span', 'badge mine', 'Installed'));
    const notes = build.notes
      ? el('div', 'note-body', build.notes)
      : el('div', 'note-body none', 'No notes for this build.');
    const body = el('div', 'build-body');
    body.append(badges, notes);
    row.append(tag, body);
    return row;
  }

  function drawUpdates() {
    const remote = state.remote;
    const history = (remote && remote.history) || [];
    if (!history.length) {
      $('notes-list').replaceChildren(emptyState(remote ? 'No builds have been published yet.' : 'Loading…'));
      return;
    }
    const liveId = remote.build ? remote.build.build_id : null;
    const installedId = remote.installed ? remote.installed.buildId : null;
    $('notes-list').replaceChildren(...history.map((build) => buildRow(build, liveId, installedId)));
  }

  function setSlab(slab) {
    setText('build-label', slab.label);
    setText('play-text', slab.word);
    $('play-text').classList.toggle('long', slab.word.length > 7);
    setText('build-sub', ui.fill(slab.sub));
    $('slab').dataset.state = slab.state;
    $('play').disabled = slab.state !== 'idle';
  }

  function drawProgress(progress) {
    const drawn = ui.progressView(progress);
    keepSlabFocus(() => setSlab({ label: drawn.label, word: drawn.word, sub: '', state: 'busy' }));
    $('bar-fill').style.width = `${drawn.pct}%`;
    setText('progress-detail', drawn.detail);
  }

  // The keyboard's place in the slab: the play button, else Cancel, else the options button.
  function focusSlab() {
    const target = ['play', 'cancel', 'more'].map($).find(usable);
    if (target) target.focus();
  }

  // Runs a change of the slab; a slab control with the focus that it disables or hides hands
  // the focus on instead of dropping it to the page.
  function keepSlabFocus(change) {
    const hadFocus = $('slab').contains(document.activeElement);
    change();
    if (hadFocus && !usable(document.activeElement)) focusSlab();
  }

  function drawPlay() {
    keepSlabFocus(drawSlab);
  }

  function drawSlab() {
    const remote = state.remote;
    const patching = state.patching;
    $('progress').hidden = !patching;
    $('cancel').hidden = !patching;
    $('more').hidden = patching;
    if (patching) $('menu').hidden = true;
    $('hero-hazard').classList.toggle('busy', patching);
    const live = remote && remote.build;
    const version = remote && ((remote.installed && remote.installed.version) || (live && live.version));
    setText('stat-version', version || ui.DASH);
    setText('stat-size', live ? ui.bytes(live.total_size) : ui.DASH);
    setText('stat-date', (live && ui.day(live.created, true)) || ui.DASH);
    if (!patching) setSlab(ui.slabView(remote, state.gameRunning));
  }

  function setSwitch(id, on) {
    $(id).setAttribute('aria-checked', on ? 'true' : 'false');
  }

  function drawSettings() {
    const settings = state.boot.settings;
    const name = state.auth.username;
    const remote = state.remote;
    setText('set-dir', ui.fill(settings.installDir));
    $('set-dir').title = settings.installDir || '';
    if (document.activeElement !== $('set-name')) $('set-name').value = settings.displayName || '';
    if (document.activeElement !== $('set-args')) $('set-args').value = settings.extraArgs || '';
    setSwitch('set-min', settings.minimizeOnLaunch);
    setSwitch('set-auto', settings.autoUpdate !== false);
    $('row-name').hidden = !!name;
    const accountShown = !!name || state.auth.required;
    $('head-account').hidden = !accountShown;
    $('group-account').hidden = !accountShown;
    setText('set-account', name || 'Not signed in');
    setText('set-account-sub', ui.fill(name ? 'You play under this name' : ''));
    $('set-signout').disabled = !name;
    setText('set-version', `${state.boot.appName} ${state.boot.launcherVersion}`);
    setText('set-backend', ui.fill(state.boot.backendUrl.replace(/^https?:\/\//i, '')));

    const locked = state.patching || state.gameRunning;
    const installed = !!(remote && remote.installed);
    const canVerify = !locked && installed && !!(remote && remote.build);
    $('set-browse').disabled = locked;
    $('set-verify').disabled = !canVerify;
    $('menu-verify').disabled = !canVerify;
    $('set-uninstall').disabled = locked || !installed;
    $('set-open').disabled = !installed;
    $('menu-open').disabled = !installed;
  }

  function draw() {
    const focus = document.activeElement;
    const had = usable(focus);
    const card = [...$('home-news').children].indexOf(focus);
    drawStatus();
    drawNews();
    drawUpdates();
    drawPlay();
    drawSettings();
    if (!had || usable(document.activeElement)) return;
    // the home cards are drawn anew: the keyboard stays on the card in the same place
    const again = card >= 0 && $('home-news').children[Math.min(card, $('home-news').children.length - 1)];
    if (usable(again)) again.focus();
    else handOn(focus);
  }

  // ---- refresh and the automatic patch rule ----

  function autoPatch() {
    const remote = state.remote;
    if (!remote || state.patching || state.gameRunning || state.autoBlocked) return;
    if (state.boot.settings.autoUpdate === false) return;
    if (remote.action === 'install' || remote.action === 'update') startPatch(false, true);
  }

  function needsAccount(remote) {
    return remote.signedOut || (remote.reachable && remote.status.private && !state.auth.username);
  }

  async function refresh() {
    if (refreshing || view() !== 'app') return;
    refreshing = true;
    const asked = context;
    const shownName = state.auth.username;
    const wasUnreachable = state.auth.reachable === false;
    let reply = null;
    try {
      reply = await call('refresh');
    } catch (err) {
      log('refresh', err);
    }
    if (reply && asked === context) state.remote = reply;
    if (reply && reply.reachable && wasUnreachable && asked === context) {
      try {
        const auth = await call('auth_state');
        if (asked === context) state.auth = auth;
      } catch (err) {
        log('auth_state', err);
      }
    }
    refreshing = false;
    if (asked !== context) {
      // asked for another view or account: the one now shown asks for its own
      refresh();
      return;
    }
    if (reply && needsAccount(reply)) {
      // the name that was shown, not the one of an auth_state reply that came with it
      const ended = reply.signedOut && !!shownName;
      state.auth.username = null;
      state.auth.required = true;
      state.remote = null;
      // the sign-in screen keeps the pill: it shows this reply's connection, not an older one
      drawPill(ui.statusView(reply, state.boot.appName));
      showAuth(ended ? SESSION_ENDED : '');
      return;
    }
    if (view() === 'app') draw();
    autoPatch();
  }

  // ---- patching and playing ----

  async function startPatch(verify, automatic) {
    if (state.patching) return;
    state.patching = true;
    const pressed = document.activeElement;
    if (!automatic) openPage('home');
    draw();
    drawProgress({ phase: verify ? 'verifying' : 'downloading', done: 0, total: 0, speed: 0 });
    setText('progress-detail', 'Preparing…');
    // pressed elsewhere (Settings, the closed options menu): the keyboard goes to Cancel
    if (!automatic && pressed !== document.body && !usable(pressed)) focusSlab();
    try {
      await call('start_patch', { verify });
    } catch (err) {
      state.patching = false;
      draw();
      if (!automatic) showError(err);
    }
  }

  async function pressPlay() {
    const remote = state.remote;
    if (!remote || state.patching || state.gameRunning || launching) return;
    if (remote.action === 'install' || remote.action === 'update') {
      startPatch(false, false);
      return;
    }
    if (remote.action !== 'play') return;
    launching = true;
    try {
      await call('launch_game');
      state.gameRunning = true;
      draw();
    } catch (err) {
      showError(err, 'Could not start the game');
    } finally {
      launching = false;
    }
  }

  function cancelPatch() {
    state.autoBlocked = true;
    setText('progress-detail', 'Cancelling…');
    call('cancel_patch').catch((err) => log('cancel_patch', err));
  }

  function openInstallDir() {
    closeMenus();
    call('open_install_dir').catch((err) => showError(err));
  }

  function verifyFiles() {
    closeMenus();
    startPatch(true, false);
  }

  // ---- sign-in screen ----

  function setAuthError(text) {
    setText('auth-error', shown(text));
    $('auth-error').hidden = !text;
    stopWhenScrolling($('auth-error'));
  }

  function chooseTab(mode) {
    state.authMode = mode;
    for (const tab of document.querySelectorAll('.auth-tab')) tab.classList.toggle('active', tab.dataset.mode === mode);
    const signup = mode === 'signup';
    $('field-invite').hidden = !signup;
    setText('auth-submit-text', signup ? 'Create account' : 'Sign in');
    setText('auth-note', signup ? NOTE_SIGNUP : NOTE_SIGNIN);
    setAuthError('');
  }

  function showAuth(message) {
    state.patching = false;
    setView('auth');
    chooseTab(state.authMode);
    setAuthError(message);
    $('auth-pass').value = '';
    setTimeout(() => ($('auth-user').value ? $('auth-pass') : $('auth-user')).focus(), AUTH_FOCUS_AFTER_MS);
  }

  async function submitAuth(event) {
    event.preventDefault();
    const signup = state.authMode === 'signup';
    const username = $('auth-user').value.trim();
    const password = $('auth-pass').value;
    const invite = $('auth-invite').value.trim();
    if (!username || !password || (signup && !invite)) {
      setAuthError('Fill in every field.');
      return;
    }
    // pressed from the keyboard, the button gets the focus back once it is enabled again
    const pressed = document.activeElement === $('auth-submit');
    $('auth-submit').disabled = true;
    setAuthError('');
    try {
      const name = signup
        ? await call('sign_up', { username, password, invite })
        : await call('sign_in', { username, password });
      state.auth.username = name;
      state.remote = null;
      $('auth-pass').value = '';
      $('auth-invite').value = '';
      showApp();
      draw();
      refresh();
    } catch (err) {
      setAuthError(errText(err));
    } finally {
      $('auth-submit').disabled = false;
      if (pressed && view() === 'auth' && !usable(document.activeElement)) $('auth-submit').focus();
    }
  }

  async function signOut() {
    closeMenus();
    try {
      await call('sign_out');
    } catch (err) {
      log('sign_out', err);
    }
    state.auth.username = null;
    state.remote = null;
    context += 1;
    if (state.auth.required) {
      showAuth('');
      return;
    }
    draw();
    refresh();
  }

  // A start that met no backend asks again from time to time, one question at a time, and
  // goes on as the start would once the backend answers.
  async function recheckAuth() {
    if (authAsking || view() !== 'auth' || state.auth.reachable !== false) return;
    authAsking = true;
    const asked = context;
    let auth = null;
    try {
      auth = await call('auth_state');
    } catch (err) {
      log('auth_state', err);
    }
    authAsking = false;
    if (!auth || asked !== context) return;
    state.auth = auth;
    showConnection();
    if (auth.reachable && !needsSignIn()) enterLauncher();
  }

  // ---- settings ----

  function showSaved() {
    $('saved').classList.add('show');
    clearTimeout(savedTimer);
    savedTimer = setTimeout(() => $('saved').classList.remove('show'), SAVED_FOR_MS);
  }

  // The settings as the player has them: the saved record with every change still being saved.
  function wantedSettings() {
    return askedSettings || state.boot.settings;
  }

  async function saveSettings(change) {
    const settings = Object.assign({}, wantedSettings(), change);
    askedSettings = settings;
    savesOut += 1;
    try {
      state.boot.settings = await call('save_settings', { settings });
      showSaved();
    } catch (err) {
      showError(err, 'Settings');
    }
    savesOut -= 1;
    if (!savesOut) askedSettings = null;
    draw();
  }

  async function changeInstallDir() {
    let folder;
    try {
      folder = await call('pick_install_dir');
    } catch (err) {
      showError(err, 'Settings');
      return;
    }
    if (folder == null) return;
    await saveSettings({ installDir: folder });
    refresh();
  }

  async function uninstall() {
    state.autoBlocked = true;
    try {
      await call('uninstall_game');
    } catch (err) {
      showError(err);
    }
    refresh();
  }

  function askUninstall() {
    openModal({
      title: 'Uninstall the game?',
      text: 'The installed game files are removed from this PC. Your launcher settings are kept.',
      actions: [{ label: 'Cancel' }, { label: 'Uninstall', kind: 'danger', run: uninstall }],
    });
  }

  // ---- launcher update: an offered update is not optional ----

  async function checkLauncherUpdate(asked) {
    let update;
    try {
      update = await call('check_launcher_update');
    } catch (err) {
      if (asked) showError(err, 'Launcher update');
      return;
    }
    const boot = state.boot;
    if (!update) {
      if (asked) {
        openModal({
          title: 'Up to date',
          text: `${boot.appName} ${boot.launcherVersion} is the latest launcher.`,
          actions: [{ label: 'OK', kind: 'primary' }],
        });
      }
      return;
    }
    openModal({
      title: `Updating to ${update.version}`,
      text: update.notes || 'Downloading the new launcher. It restarts by itself.',
      bar: 'slide',
    });
    try {
      await call('install_launcher_update');
    } catch (err) {
      openModal({ title: 'Launcher update failed', text: errText(err), actions: [{ label: 'Continue' }] });
    }
  }

  function drawLauncherDownload([downloaded, total]) {
    if (!(total > 0)) return;
    $('modal-bar').classList.remove('indeterminate');
    $('modal-bar-fill').style.width = `${Math.min(100, (downloaded / total) * 100)}%`;
  }

  // ---- wiring ----

  function toggleMenu(open, other) {
    $(open).hidden = !$(open).hidden;
    $(other).hidden = true;
  }

  function attachHandlers() {
    const on = (id, handler) => $(id).addEventListener('click', handler);
    for (const nav of document.querySelectorAll('.nav')) nav.addEventListener('click', () => openPage(nav.dataset.page));
    for (const tab of document.querySelectorAll('.auth-tab')) tab.addEventListener('click', () => chooseTab(tab.dataset.mode));
    on('all-news', () => openPageFrom('news'));
    on('home-refresh', () => {
      state.autoBlocked = false;
      refresh();
    });
    on('win-min', () => call('window_minimize').catch((err) => log('window_minimize', err)));
    on('win-close', () => call('window_close').catch((err) => log('window_close', err)));
    on('play', pressPlay);
    on('cancel', cancelPatch);
    on('account-btn', () => toggleMenu('account-menu', 'menu'));
    on('more', () => toggleMenu('menu', 'account-menu'));
    on('account-signout', signOut);
    on('menu-verify', verifyFiles);
    on('menu-open', openInstallDir);
    on('menu-settings', () => openPageFrom('settings'));
    on('set-open', openInstallDir);
    on('set-browse', changeInstallDir);
    on('set-verify', verifyFiles);
    on('set-uninstall', askUninstall);
    on('set-signout', signOut);
    on('set-check', () => checkLauncherUpdate(true));
    on('set-min', () => saveSettings({ minimizeOnLaunch: !wantedSettings().minimizeOnLaunch }));
    on('set-auto', () => saveSettings({ autoUpdate: wantedSettings().autoUpdate === false }));
    $('set-name').addEventListener('change', () => saveSettings({ displayName: $('set-name').value }));
    $('set-args').addEventListener('change', () => saveSettings({ extraArgs: $('set-args').value }));
    $('auth-form').addEventListener('submit', submitAuth);

    document.addEventListener('click', (event) => {
      if (!event.target.closest('.menu, #account-btn, #more')) closeMenus();
    });
    document.addEventListener('focusin', closeMenusLeft);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') closeMenus();
      keepTabInModal(event);
    });
    document.addEventListener('contextmenu', (event) => {
      if (!event.target.closest('input')) event.preventDefault();
    });
    window.addEventListener('focus', () => {
      if (!state.patching) refresh();
    });
    setInterval(() => {
      if (!state.patching && !state.gameRunning) refresh();
    }, REFRESH_EVERY_MS);
    setInterval(recheckAuth, AUTH_RETRY_MS);

    shell.listen('patch-progress', ({ payload }) => {
      if (state.patching) drawProgress(payload);
    });
    const patchEnded = () => {
      state.patching = false;
      refresh();
    };
    // A run that stopped leaves the slab as the last refresh found it, drawn now: the refresh
    // that follows may wait long on the backend.
    const patchStopped = () => {
      state.patching = false;
      if (view() === 'app') draw();
      refresh();
    };
    shell.listen('patch-done', patchEnded);
    shell.listen('patch-cancelled', patchStopped);
    shell.listen('patch-error', ({ payload }) => {
      state.autoBlocked = true;
      patchStopped();
      showError(payload, 'Update failed');
    });
    shell.listen('auth-expired', () => {
      state.patching = false;
      state.auth.username = null;
      state.auth.required = true;
      state.remote = null;
      showAuth(SESSION_ENDED);
    });
    shell.listen('game-exited', () => {
      state.gameRunning = false;
      refresh();
    });
    shell.listen('launcher-update-progress', ({ payload }) => drawLauncherDownload(payload));
  }

  // The window stays hidden until the display face is in, so it never shows a fallback flash.
  function showWindowWhenFontsReady() {
    document.fonts.load('1em "Bebas Neue"')
      .catch((err) => log('font', err))
      .then(() => document.fonts.ready)
      .then(() => call('window_show'))
      .catch((err) => log('window_show', err));
  }

  async function start() {
    try {
      const boot = await call('bootstrap');
      state.boot = boot;
      state.gameRunning = !!boot.gameRunning;
      state.patching = !!boot.busy;
      document.title = boot.appName;
      setText('tb-name', boot.appName);
      setText('auth-name', boot.appName);
      setText('tb-version', boot.launcherVersion);
      attachHandlers();
      showWindowWhenFontsReady();
      checkLauncherUpdate(false);
      try {
        state.auth = await call('auth_state');
      } catch (err) {
        log('auth_state', err);
      }
      showConnection();
      if (needsSignIn()) {
        showAuth('');
        return;
      }
      enterLauncher();
    } catch (err) {
      log('start', err);
      call('window_show').catch((showErr) => log('window_show', showErr));
    }
  }

  start();
})();
