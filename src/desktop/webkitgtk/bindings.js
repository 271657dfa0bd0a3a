// Injected by the shell before any page script runs. With the shared part
// (bindingsApi, see bindings_api.js) it gives the page its frozen
// window[name] and on(); its calls return a Promise that resolves with the
// answer or rejects with the program's text. Byte arrays (arrays of numbers
// 0-255, or typed byte arrays) travel to the program through its web-process
// extension. Answers are objects whose byte members are Uint8Arrays (the
// caller zeroes them). This process is ended after every wipe and expiry, so
// the strings made here on the way do not outlive them. Nothing else is
// global.
(function (name, methods, origin, bindingsApi) {
  'use strict';
  const channel = window.webkit.messageHandlers[name];
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  // The web-process extension's call function, taken away from the page.
  const native = window.__kavrinNative;
  delete window.__kavrinNative;

  // A byte array goes to the extension as a byte string (one character per
  // byte); the extension cannot take typed arrays in a web process. A typed
  // array is decoded natively as x-user-defined (bytes 0x80-0xFF become
  // U+F780-U+F7FF), many times faster than building the string in script;
  // the decoder is bound here, before the page could replace it.
  const userDefined = TextDecoder.prototype.decode.bind(new TextDecoder('x-user-defined'));
  function byteString(value) {
    if (value instanceof Uint8Array) return userDefined(value);
    let text = '';
    for (let i = 0; i < value.length; i += 0x8000) {
      const chunk = Array.prototype.slice.call(value, i, i + 0x8000);
      for (const v of chunk) {
        if (!Number.isInteger(v) || v < 0 || v > 255) throw new TypeError('byte array expected');
      }
      text += String.fromCharCode.apply(null, chunk);
      chunk.fill(0);
    }
    return text;
  }

  function bytesOf(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function encode(arg) {
    if (typeof arg === 'boolean') return arg;
    if (Array.isArray(arg) || arg instanceof Uint8Array) return byteString(arg);
    throw new TypeError('unsupported argument');
  }

  function call(method, args) {
    if (typeof native !== 'function') return Promise.reject('the program cannot be reached');
    let encoded;
    try {
      encoded = args.map(encode);
    } catch (e) {
      return Promise.reject(String(e.message));
    }
    return new Promise((resolve, reject) => {
      native(method, encoded, (answer, member) => {
        if (typeof member === 'string' && answer && typeof answer[member] === 'string') {
          answer[member] = bytesOf(answer[member]);
        }
        resolve(answer);
      }, (text) => reject(String(text)));
    });
  }

  const dispatch = bindingsApi(name, methods, origin, call);

  // The program answers this call when it has events; then it is made again.
  function waitForEvents() {
    post({ events: true }).then(
      (batch) => {
        for (const event of typeof batch === 'string' ? parse(batch) : []) {
          dispatch(event.name, event.data);
        }
        waitForEvents();
      },
      () => setTimeout(waitForEvents, 1000),
    );
  }

  waitForEvents();
})
