/*
 * Development stand-in for the native side, so the page runs in a plain browser.
 * Inside the launcher the shell's bridge already exists and this file does nothing.
 *
 * Address parameters:
 *   s     scenario: update (default), install, play, maintenance, offline, auth
 *   p     page to open: news, notes, settings
 *   mode  sign-in tab: signin, signup
 *   click id of an element to press
 *   auto  1 turns automatic updates on
 */
(() => {
  'use strict';
  if (window.corvaniteShell) return;

  const query = new URLSearchParams(location.search);
  const scenario = query.get('s') || 'update';
  const MIB = 1024 * 1024;
  const GIB = 1024 * MIB;
  const HOUR = 3600;
  const DAY = 24 * HOUR;
  const now = Math.floor(Date.now() / 1000);
  const STEPS = 60;
  const STEP_MS = 100;
  const GAME_RUNS_MS = 4000;
  const PRESS_AFTER_MS = 300;

  const live = {
    version: '0.1.4',
    build_id: '0.1.4-1760140800',
    created: now - HOUR,
    notes: '- New map: Quarry Nine, a night raid across the crusher floors\n'
      + '- Grapple cooldown down from 9 to 7 seconds\n'
      + '- Fixed the scoreboard hiding the last player\n'
      + '- Lower memory use while loading large maps',
    total_size: Math.round(1.2 * GIB),
    file_count: 45,
  };
  const history = [
    live,
    {
      version: '0.1.3',
      build_id: '0.1.3-1760000000',
      created: now - 5 * DAY,
      notes: '- Ranked lobbies for the playtest group\n- Audio mix pass on weapons and footsteps',
      total_size: Math.round(1.19 * GIB),
      file_count: 45,
    },
    {
      version: '0.1.2',
      build_id: '0.1.2-1759400000',
      created: now - 12 * DAY,
      notes: '',
      total_size: Math.round(1.1 * GIB),
      file_count: 44,
    },
  ];
  const news = [
    {
      id: 'a',
      title: 'Quarry Nine is live',
      body: 'A new night map across the crusher floors. Bring a grapple and watch the conveyor lines.',
      image: null,
      tag: 'New',
      date: now - HOUR,
    },
    {
      id: 'b',
      title: 'Weekend raid night',
      body: 'Saturday from 18:00 UTC the developers join the lobbies. Double score for every extraction.',
      image: null,
      tag: 'Event',
      date: now - DAY,
    },
    {
      id: 'c',
      title: 'Notes from the last playtest',
      body: 'Thanks for the reports. Matchmaking waits are down by half.',
      image: null,
      tag: null,
      date: now - 4 * DAY,
    },
  ];

  let installed = scenario === 'install' ? null : { version: '0.1.3', buildId: '0.1.3-1760000000' };
  let user = scenario === 'auth' ? null : 'rook_17';
  let settings = {
    installDir: 'C:\\Users\\Player\\AppData\\Local\\Corvanite Game',
    displayName: 'Player',
    extraArgs: '',
    minimizeOnLaunch: true,
    autoUpdate: query.get('auto') === '1',
  };
  let simulation = 0;

  const listeners = new Map();
  function emit(event, payload) {
    for (const handler of listeners.get(event) || []) handler({ payload });
  }

  function action() {
    if (!installed) return 'install';
    if (['play', 'maintenance', 'offline'].includes(scenario)) return 'play';
    return installed.buildId === live.build_id ? 'play' : 'update';
  }

  function signIn({ username, password }) {
    if (String(password).length < 8) throw 'Wrong username or password.';
    user = username;
    return username;
  }

  function simulateDownload() {
    const total = 148 * MIB;
    let step = 0;
    simulation = setInterval(() => {
      step += 1;
      emit('patch-progress', { phase: 'downloading', done: Math.round((total * step) / STEPS), total, speed: 11.6 * MIB });
      if (step < STEPS) return;
      clearInterval(simulation);
      simulation = 0;
      installed = { version: live.version, buildId: live.build_id };
      emit('patch-done', live.version);
    }, STEP_MS);
  }

  const offline = scenario === 'offline';
  const maintenance = scenario === 'maintenance';
  const handlers = {
    bootstrap: () => ({
      launcherVersion: '0.2.0',
      appName: 'Corvanite',
      backendUrl: 'http://127.0.0.1:8787',
      settings,
      installed,
      gameRunning: false,
      busy: false,
    }),
    auth_state: () => ({ username: user, required: true, reachable: !offline }),
    sign_in: signIn,
    sign_up: (args) => {
      if (!/^qx-/i.test(String(args.invite))) throw 'That invite code is not valid.';
      return signIn(args);
    },
    sign_out: () => {
      user = null;
      return null;
    },
    refresh: () => ({
      reachable: !offline,
      status: {
        online: true,
        maintenance,
        message: maintenance ? 'Servers are down until 14:00 UTC for the 0.1.4 database move.' : '',
        private: true,
        server_online: false,
        server_players: 0,
      },
      news: offline ? [] : news,
      build: offline ? null : live,
      history: offline ? [] : history,
      installed,
      action: action(),
      downloadBytes: installed ? 148 * MIB : 493 * MIB,
      error: null,
      signedOut: false,
    }),
    start_patch: () => {
      if (simulation) throw 'An update is already running.';
      simulateDownload();
      return null;
    },
    cancel_patch: () => {
      if (simulation) {
        clearInterval(simulation);
        simulation = 0;
        emit('patch-cancelled', null);
      }
      return null;
    },
    launch_game: () => {
      setTimeout(() => emit('game-exited', null), GAME_RUNS_MS);
      return null;
    },
    save_settings: (args) => {
      settings = args.settings;
      return settings;
    },
    pick_install_dir: () => 'D:\\Games\\Corvanite',
    check_launcher_update: () => null,
  };

  window.corvaniteShell = {
    invoke(command, args) {
      const handler = handlers[command];
      if (!Object.prototype.hasOwnProperty.call(handlers, command)) return Promise.resolve(null);
      try {
        return Promise.resolve(handler(args || {}));
      } catch (err) {
        return Promise.reject(String(err));
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
    },
  };

  window.addEventListener('load', () => {
    setTimeout(() => {
      const page = query.get('p');
      const mode = query.get('mode');
      const click = query.get('click');
      const targets = [
        page && document.querySelector(`.nav[data-page="${CSS.escape(page)}"]`),
        mode && document.querySelector(`.auth-tab[data-mode="${CSS.escape(mode)}"]`),
        click && document.getElementById(click),
      ];
      for (const target of targets) if (target) target.click();
    }, PRESS_AFTER_MS);
  });
})();
