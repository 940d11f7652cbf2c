// The script interface of the window, inserted before any script of the page. The shell fills in
// the token and the transport that carries calls to the shell and its events back.
(() => {
  'use strict';
  if (window.__KORVANE__) return;
  const TOKEN = KORVANE_TOKEN;
  const transport = KORVANE_TRANSPORT;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ t: TOKEN, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return transport.post(text).then((reply) => {
      const r = parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'ok')) return r.ok;
      throw r.err;
    });
  }

  function deliver(text) {
    const m = parse(text);
    if (m.channel !== undefined) {
      const fn = channels.get(m.channel);
      if (fn) fn(m.message);
      return;
    }
    const forEvent = listeners.get(m.event);
    if (!forEvent) return;
    for (const [id, fn] of Array.from(forEvent)) {
      try {
        fn({ event: m.event, id, payload: m.payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const unlisten = () => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    };
    return transport.ready.then(() => unlisten);
  }

  function withChannel(cmd, args, onEvent) {
    const id = nextId++;
    if (typeof onEvent === 'function') channels.set(id, onEvent);
    return invoke(cmd, Object.assign({}, args, { channel: id })).finally(() => channels.delete(id));
  }

  const currentWindow = Object.freeze({
    label: 'main',
    minimize: () => invoke('plugin:window|minimize'),
    toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
    isMaximized: () => invoke('plugin:window|is_maximized'),
    close: () => invoke('plugin:window|close'),
    startDragging: () => invoke('plugin:window|start_dragging'),
    onResized: (handler) => listen('korvane://resize', handler),
  });

  function updateFrom(descriptor) {
    if (descriptor === null || descriptor === undefined) return null;
    return Object.freeze(Object.assign({}, descriptor, {
      download: (onEvent) => withChannel('plugin:updater|download', {}, onEvent),
      install: () => invoke('plugin:updater|install'),
      downloadAndInstall: (onEvent) => withChannel('plugin:updater|download_and_install', {}, onEvent),
    }));
  }

  const api = {
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    app: Object.freeze({ getVersion: () => invoke('plugin:app|version') }),
    opener: Object.freeze({
      openPath: (path) => invoke('plugin:opener|open_path', { path }),
      openUrl: (url) => invoke('plugin:opener|open_url', { url }),
      revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
    }),
    dialog: Object.freeze({
      open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
      save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
      message: (message, options) => invoke('plugin:dialog|message', {
        message: String(message),
        options: typeof options === 'string' ? { title: options } : (options || {}),
      }),
    }),
    process: Object.freeze({
      exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
      relaunch: () => invoke('plugin:process|restart'),
    }),
    updater: Object.freeze({
      check: () => invoke('plugin:updater|check').then(updateFrom),
    }),
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__KORVANE__', {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false,
  });
  transport.attach(deliver);

  // Links meant for a new window, or clicked with Ctrl or Shift, open in the system's handler.
  const external = /^(https?|mailto|tel):/i;
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a || !external.test(a.href)) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      api.opener.openUrl(a.href).catch(() => {});
    }
  });

  // A press on an element carrying the drag-region marker itself moves or maximizes the window.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-korvane-drag-region')) return;
    e.preventDefault();
    const op = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    if (e.detail <= 2) invoke(op).catch(() => {});
  });
})();
