// The part of the page's bindings that both shells share, passed to each
// shell's own bindings script as its last argument. Given the binding's
// name, the method names, the page's origin and call(method, args) (which
// returns a Promise), it gives the page one frozen object, window[name],
// whose methods call the program (see failureOf for their rejections), and
// on(eventName, handler), which
// subscribes to the program's events and returns a function that
// unsubscribes. It also cancels clicks on links that lead away from the
// page's origin: the shells refuse such navigations anyway, but the engine
// would otherwise open a connection to the link's host while it waits for
// that refusal. It returns dispatch(eventName, data), through which the
// shell's script hands the program's events to the subscribers.
(function (name, methods, origin, call) {
  'use strict';
  const listeners = new Map();

  function on(eventName, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    if (!listeners.has(eventName)) listeners.set(eventName, new Set());
    const entry = (data) => handler(data);
    listeners.get(eventName).add(entry);
    return () => listeners.get(eventName).delete(entry);
  }

  function dispatch(eventName, data) {
    for (const handler of listeners.get(eventName) || []) {
      try {
        handler(data);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  function keepLinksHome(event) {
    const target = event.target instanceof Element ? event.target : null;
    const link = target && target.closest('a[href], area[href]');
    if (!link) return;
    let href;
    try {
      href = new URL(link.getAttribute('href'), document.baseURI).href;
    } catch (e) {
      href = '';
    }
    if (!href.startsWith(origin)) event.preventDefault();
  }
  window.addEventListener('click', keepLinksHome, true);
  window.addEventListener('auxclick', keepLinksHome, true);

  // A rejection of a kind the page words itself arrives as the kind's name,
  // its argument and the program's sentence, joined by U+001F; the page gets
  // an Error with the sentence as its message and the kind and argument
  // beside it. Any other rejection reaches the page as it came.
  const SEPARATOR = '\u001f';
  function failureOf(reason) {
    if (typeof reason !== 'string') return reason;
    const parts = reason.split(SEPARATOR);
    if (parts.length !== 3 || !/^[A-Za-z]+$/.test(parts[0])) return reason;
    const failure = new Error(parts[2]);
    failure.kind = parts[0];
    failure.arg = parts[1];
    return failure;
  }
  const rethrow = (reason) => {
    throw failureOf(reason);
  };

  const api = {};
  for (const method of methods) api[method] = (...args) => call(method, args).then(undefined, rethrow);
  api.on = on;
  Object.defineProperty(window, name, { value: Object.freeze(api), enumerable: false });
  return dispatch;
})
