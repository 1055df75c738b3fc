// The page's host when the page is served by `vellum-backup serve` and
// shown in any browser: commands go to POST /api/invoke, the core's events
// come on one Server-Sent Events stream. Loaded before the page's own
// scripts; the session cookie goes with every request.
(() => {
  'use strict';
  if (window !== window.top || window.__VELLUM_HOST__) return;
  // A link opened again while signed in still carries the token.
  if (window.location.hash.startsWith('#t=')) history.replaceState(null, '', window.location.pathname);

  const listeners = new Map();
  // Every event is numbered and an answer names the last event before it,
  // so an answer waits here until the stream has brought that event: a
  // run's summary reaches the page before the run's answer.
  let seen = 0;
  let streamOpen = false;
  const waiting = [];
  const EVENT_WAIT_MS = 3000;

  function release() {
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (!streamOpen || waiting[i].seq <= seen) {
        const w = waiting.splice(i, 1)[0];
        clearTimeout(w.timer);
        w.settle();
      }
    }
  }

  function afterEvents(seq, settle) {
    if (!streamOpen || seq <= seen) {
      settle();
      return;
    }
    // A stream that has stalled does not hold answers back for ever.
    const entry = { seq, settle, timer: 0 };
    entry.timer = setTimeout(() => {
      const at = waiting.indexOf(entry);
      if (at >= 0) waiting.splice(at, 1);
      settle();
    }, EVENT_WAIT_MS);
    waiting.push(entry);
  }

  function deliver(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(message.payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  const stream = new EventSource('/api/events');
  stream.onmessage = (e) => {
    let message;
    try {
      message = JSON.parse(e.data);
    } catch {
      return;
    }
    if (typeof message.seq === 'number') {
      // The first message of a stream tells where its numbering stands.
      if (!streamOpen) streamOpen = true;
      seen = Math.max(seen, message.seq);
    }
    if (typeof message.event === 'string') deliver(message);
    release();
  };
  stream.onerror = () => {
    // The browser reconnects by itself; meanwhile no answer waits for events.
    streamOpen = false;
    release();
  };

  async function invoke(command, args) {
    let response;
    try {
      response = await fetch('/api/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }),
      });
    } catch (err) {
      throw String(err);
    }
    let body;
    try {
      body = await response.json();
    } catch {
      throw `HTTP ${response.status}`;
    }
    return new Promise((resolve, reject) => {
      afterEvents(typeof body.seq === 'number' ? body.seq : 0, () => {
        if (Object.prototype.hasOwnProperty.call(body, 'error')) reject(String(body.error));
        else resolve(body.ok);
      });
    });
  }

  // The browser runs on another machine than the core as often as not, so
  // there is no file dialog of the core's system to show: the path is typed.
  function askPath(options) {
    const label = options && options.directory ? '文件夹路径：' : '文件路径：';
    const start = options && typeof options.defaultPath === 'string' ? options.defaultPath : '';
    const answer = window.prompt(label, start);
    if (answer === null) return Promise.resolve(null);
    const path = answer.trim();
    return Promise.resolve(path === '' ? null : path);
  }

  const hasNotifications = typeof window.Notification === 'function';
  const host = {
    invoke,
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
    dialog: Object.freeze({ open: askPath }),
    notification: Object.freeze({
      isPermissionGranted() {
        return Promise.resolve(hasNotifications && Notification.permission === 'granted');
      },
      requestPermission() {
        return hasNotifications ? Notification.requestPermission() : Promise.resolve('denied');
      },
      send(options) {
        if (!hasNotifications || Notification.permission !== 'granted') return;
        const title = String((options && options.title) ?? '');
        const body = String((options && options.body) ?? '');
        try {
          new Notification(title, { body });
        } catch (err) {
          console.error(err);
        }
      },
    }),
    // Start at login belongs to the desktop program; a served page has none.
    autostart: Object.freeze({
      isEnabled() {
        return Promise.resolve(false);
      },
      enable() {
        return Promise.reject('在浏览器中打开时不能设置开机启动');
      },
      disable() {
        return Promise.resolve();
      },
    }),
    openUrl(url) {
      const text = String(url);
      if (!/^(https?|mailto|tel):/i.test(text)) return Promise.reject(`refused link ${text}`);
      window.open(text, '_blank', 'noopener,noreferrer');
      return Promise.resolve();
    },
  };

  Object.defineProperty(window, '__VELLUM_HOST__', {
    value: Object.freeze(host),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
