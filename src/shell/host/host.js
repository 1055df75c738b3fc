// Installed by the desktop program before the page's own scripts run: the
// one object through which the page reaches its host. Messages go out as
// JSON text carrying a promise id; the program answers by calling the
// deliver function defined below on the main thread.
(() => {
  'use strict';
  if (window !== window.top || window.__VELLUM_HOST__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.vellumHost;
  if (!port) return;
  const readyPort = handlers.vellumReady;

  const pending = new Map();
  const listeners = new Map();
  // Ids never repeat across reloads of the page, so a late answer meant for
  // the previous page cannot settle a promise of this one.
  let nextId = Date.now() * 1000;

  // The program shows its window once the page has something to show: the
  // document is loaded, no call is waiting for its answer, and none has
  // been made or answered for a moment (a hidden page makes its first calls
  // a little after loading). Told once per page load.
  const SETTLE_MS = 150;
  let loaded = false;
  let told = false;
  let settleTimer = 0;
  function tellReadyWhenSettled() {
    if (told || !readyPort) return;
    clearTimeout(settleTimer);
    settleTimer = setTimeout(() => {
      if (told || !loaded || pending.size > 0) return;
      told = true;
      readyPort.postMessage(document.visibilityState);
    }, SETTLE_MS);
  }
  window.addEventListener('load', () => {
    loaded = true;
    tellReadyWhenSettled();
  });

  function send(type, name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      tellReadyWhenSettled();
      try {
        port.postMessage(JSON.stringify({ id, type, name, args: args === undefined ? {} : args }));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  // Settles one promise or hands one event to its listeners; returns how
  // many listeners heard an event, which the program only logs.
  function deliver(message) {
    if (message.kind === 'answer') {
      const waiter = pending.get(message.id);
      if (!waiter) return 0;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, 'error')) {
        waiter.reject(message.error);
      } else {
        waiter.resolve(message.ok);
      }
      tellReadyWhenSettled();
      return 1;
    }
    if (message.kind === 'event') {
      const set = listeners.get(message.event);
      if (!set) return 0;
      let heard = 0;
      for (const handler of Array.from(set)) {
        try {
          handler(message.payload);
          heard++;
        } catch (err) {
          console.error(err);
        }
      }
      return heard;
    }
    return 0;
  }

  Object.defineProperty(window, '__vellumHostDeliver', {
    value: (messages) => messages.map(deliver),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const host = {
    invoke(command, args) {
      return send('invoke', String(command), args);
    },
    listen(event, handler) {
      const name = String(event);
      if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(handler);
      };
    },
    dialog: Object.freeze({
      open(options) {
        const args = { directory: Boolean(options && options.directory) };
        // Where the dialog starts: the value the page's field holds now.
        if (options && typeof options.defaultPath === 'string' && options.defaultPath !== '') {
          args.defaultPath = options.defaultPath;
        }
        return send('host', 'dialog.open', args);
      },
    }),
    notification: Object.freeze({
      // Desktop notifications need no permission on this platform.
      isPermissionGranted() {
        return Promise.resolve(true);
      },
      requestPermission() {
        return Promise.resolve('granted');
      },
      send(options) {
        const title = String((options && options.title) ?? '');
        const body = String((options && options.body) ?? '');
        send('host', 'notification.send', { title, body }).catch((err) => console.error(err));
      },
    }),
    autostart: Object.freeze({
      isEnabled() {
        return send('host', 'autostart.isEnabled');
      },
      enable() {
        return send('host', 'autostart.enable');
      },
      disable() {
        return send('host', 'autostart.disable');
      },
    }),
    openUrl(url) {
      return send('host', 'openUrl', { url: String(url) });
    },
    openFolder(path) {
      return send('host', 'openFolder', { path: String(path) });
    },
  };

  Object.defineProperty(window, '__VELLUM_HOST__', {
    value: Object.freeze(host),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
