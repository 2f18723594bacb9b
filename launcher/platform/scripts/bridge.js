// The page's way to the native program: window.corvaniteShell.invoke(command, args) gives a
// Promise of the reply (rejected with the error text); listen(event, handler) calls the
// handler with {payload} for every event of that name. Injected before any page script.
(() => {
  'use strict';
  if (window.corvaniteShell) return;
  const channel = window.webkit.messageHandlers.corvaniteShell;
  // Arguments travel as JSON text written here, so their members keep the page's order.
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage({ id, cmd: String(command), args: stringify(args === undefined ? {} : args) });
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });

  const listen = (event, handler) => {
    const name = String(event);
    const key = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(key, handler);
    return Promise.resolve(() => {
      const forEvent = listeners.get(name);
      if (forEvent) forEvent.delete(key);
    });
  };

  // Called by the native side only.
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
  const deliver = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  Object.defineProperty(window, '__corvaniteShellNative', { value: Object.freeze({ settle, deliver }) });
  Object.defineProperty(window, 'corvaniteShell', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
