// Injected by the shell before any page script runs. It gives the page one
// frozen object, window[name], whose methods call the program and return a
// Promise that resolves with the answer or rejects with the program's text,
// and on(eventName, handler), which subscribes to the program's events and
// returns a function that unsubscribes. Byte arrays (arrays of numbers 0-255,
// or typed byte arrays) travel to the program as Base64; the typed copies
// made here are zeroed once they have been encoded. Nothing else is global.
// It also cancels clicks on links that lead away from the page's origin: the
// shell refuses such navigations anyway, but the engine would otherwise open
// a connection to the link's host while it waits for that refusal.
(function (name, methods, origin) {
  'use strict';
  const channel = window.webkit.messageHandlers[name];
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function byteArray(value) {
    const bytes = new Uint8Array(value.length);
    try {
      for (let i = 0; i < value.length; i++) {
        const v = value[i];
        if (!Number.isInteger(v) || v < 0 || v > 255) throw new TypeError('byte array expected');
        bytes[i] = v;
      }
      return { b64: toBase64(bytes) };
    } finally {
      bytes.fill(0);
    }
  }

  function encode(arg) {
    if (typeof arg === 'boolean') return arg;
    if (Array.isArray(arg) || arg instanceof Uint8Array) return byteArray(arg);
    throw new TypeError('unsupported argument');
  }

  function call(method, args) {
    let encoded;
    try {
      encoded = args.map(encode);
    } catch (e) {
      return Promise.reject(String(e.message));
    }
    return post({ call: method, args: encoded }).then(
      (answer) => (typeof answer === 'string' && answer !== '' ? parse(answer) : undefined),
      (err) => {
        throw err && typeof err.message === 'string' ? err.message : String(err);
      },
    );
  }

  const listeners = new Map();

  function on(eventName, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    if (!listeners.has(eventName)) listeners.set(eventName, new Set());
    const entry = (data) => handler(data);
    listeners.get(eventName).add(entry);
    return () => listeners.get(eventName).delete(entry);
  }

  // The program answers this call when it has events; then it is made again.
  function waitForEvents() {
    post({ events: true }).then(
      (batch) => {
        for (const event of typeof batch === 'string' ? parse(batch) : []) {
          for (const handler of listeners.get(event.name) || []) {
            try {
              handler(event.data);
            } catch (e) {
              setTimeout(() => {
                throw e;
              });
            }
          }
        }
        waitForEvents();
      },
      () => setTimeout(waitForEvents, 1000),
    );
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

  const api = {};
  for (const method of methods) api[method] = (...args) => call(method, args);
  api.on = on;
  Object.defineProperty(window, name, { value: Object.freeze(api), enumerable: false });
  waitForEvents();
})
