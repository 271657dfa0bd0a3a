// Injected by the Windows shell into every document before any page script
// runs; it acts only in the top document of the page's own origin. With the
// shared part (bindingsApi, see bindings_api.js) it gives the page its frozen
// window[name] and on(); its calls return a Promise that resolves with the
// answer or rejects with the program's text. Calls travel as JSON web
// messages {id, call, args}; the program answers {id, result} or
// {id, error} and sends events as {event, data}. Byte arrays (arrays of
// numbers 0-255, or typed byte arrays) travel as {b64: "<Base64>"} both
// ways; the typed copies made here are zeroed once they have been encoded,
// and the byte members of an answer reach the page as Uint8Array.
(function (name, methods, origin, bindingsApi) {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (window.top !== window || !location.href.startsWith(origin) || !webview) return;
  const post = webview.postMessage.bind(webview);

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

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // A result's byte members arrive as {b64: "<Base64>"} and reach the page
  // as Uint8Array, as on the other platforms.
  function decodeResult(result) {
    if (result === null || result === undefined) return undefined;
    if (typeof result !== 'object' || Array.isArray(result)) return result;
    const out = {};
    for (const [key, value] of Object.entries(result)) {
      const isBytes = value !== null && typeof value === 'object' &&
        Object.keys(value).length === 1 && typeof value.b64 === 'string';
      out[key] = isBytes ? fromBase64(value.b64) : value;
    }
    return out;
  }

  function encode(arg) {
    if (typeof arg === 'boolean') return arg;
    if (Array.isArray(arg) || arg instanceof Uint8Array) return byteArray(arg);
    throw new TypeError('unsupported argument');
  }

  let nextId = 1;
  const pending = new Map();

  function call(method, args) {
    let encoded;
    try {
      encoded = args.map(encode);
    } catch (e) {
      return Promise.reject(String(e.message));
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post({ id: id, call: method, args: encoded });
      } catch (e) {
        pending.delete(id);
        reject(e && typeof e.message === 'string' ? e.message : String(e));
      }
    });
  }

  const dispatch = bindingsApi(name, methods, origin, call);

  webview.addEventListener('message', (event) => {
    const m = event.data;
    if (m === null || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const waiting = pending.get(m.id);
      if (!waiting) return;
      pending.delete(m.id);
      if (typeof m.error === 'string') {
        waiting.reject(m.error);
      } else {
        let result;
        try {
          result = decodeResult(m.result);
        } catch (e) {
          waiting.reject(String(e.message));
          return;
        }
        waiting.resolve(result);
      }
    } else if (typeof m.event === 'string') {
      dispatch(m.event, m.data);
    }
  });
})
