// Shared set-up for the page tests: a loopback server for the page's files,
// a second loopback origin that counts every request it gets, headless
// Chromium from the system, and a scriptable fake of window.kavrin.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = join(here, "..", "..", "src", "desktop", "frontend");
export const TEXTS = JSON.parse(readFileSync(join(here, "data", "texts.json"), "utf8"));
export const LANGS = ["en", "zh", "ar"];

export const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'";

const TYPES = {
  "/index.html": "text/html; charset=utf-8",
  "/styles.css": "text/css; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
};

function listen(handler) {
  return new Promise((resolve) => {
    const server = createServer(handler);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// Serves the three files as the program's scheme handler does. Extra
// documents (for the policy checks) can be added under their own paths, and
// `policyHeader: false` leaves the policy to the document's meta element.
export async function startPageServer({ policyHeader = true, extraDocuments = {} } = {}) {
  const server = await listen((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const file = path === "/" ? "/index.html" : path;
    let body;
    let type = TYPES[file];
    if (Object.hasOwn(extraDocuments, file)) {
      body = extraDocuments[file];
      type = TYPES["/index.html"];
    } else if (type) {
      body = readFileSync(join(frontendDir, file.slice(1)));
    } else {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    const headers = {
      "Content-Type": type,
      "Cache-Control": "no-store",
      "X-Content-Type-Options": "nosniff",
    };
    if (policyHeader) headers["Content-Security-Policy"] = POLICY;
    res.writeHead(200, headers);
    res.end(body);
  });
  return { server, origin: `http://127.0.0.1:${server.address().port}`, close: () => closeServer(server) };
}

// Another origin: answers everything with something usable and counts hits.
export async function startForeignServer() {
  const hits = [];
  const server = await listen((req, res) => {
    hits.push(req.url);
    const types = { ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };
    const ext = Object.keys(types).find((e) => req.url.endsWith(e));
    res.writeHead(200, { "Content-Type": ext ? types[ext] : "text/plain", "Access-Control-Allow-Origin": "*" });
    res.end(ext === ".js" ? "window.__foreignRan = true;" : ext === ".css" ? "body{outline:7px solid red}" : "x");
  });
  // Same host name, other port: a different origin.
  return { hits, origin: `http://127.0.0.1:${server.address().port}`, close: () => closeServer(server) };
}

function closeServer(server) {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
}

// Playwright gives the browser a new, empty profile folder and removes it.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// The fake bindings, installed before any page script runs. `options`:
//   bridge: false             no window.kavrin at all
//   subscribe: false          a bridge without the event subscription
//   clipboard: "fail"         navigator.clipboard.writeText and CopyPlaintext reject
//   commandEvents: false      hide the engine's command events from the page
//   language: string|null     navigator.language (null: none)
//   clipboard: "memory"       (default) an in-page clipboard the test can read back
// The test steers the fake through window.__fake (see below).
function installFake(options) {
  if (options.language !== undefined) {
    Object.defineProperty(Navigator.prototype, "language", { get: () => options.language ?? undefined });
  }
  if (options.commandEvents === false) {
    delete HTMLButtonElement.prototype.command;
    delete HTMLButtonElement.prototype.commandForElement;
  }
  let clip = "";
  let clipboardWrites = 0;
  if (options.clipboard) {
    const clipboard = {
      writeText: (t) => (options.clipboard === "fail"
        ? Promise.reject(new DOMException("denied", "NotAllowedError"))
        : ((clip = t), (clipboardWrites += 1), Promise.resolve())),
      readText: () => Promise.resolve(clip),
    };
    Object.defineProperty(Navigator.prototype, "clipboard", { get: () => clipboard });
  }
  // Every byte array the page makes from a file, a UTF-8 encoding or a copy,
  // and every answer's display bytes, is recorded, so a test can check it was zeroed.
  const made = [];
  const encode = TextEncoder.prototype.encode;
  TextEncoder.prototype.encode = function (s) {
    const bytes = encode.call(this, s);
    made.push({ kind: "utf8", bytes });
    return bytes;
  };
  const arrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    return arrayBuffer.call(this).then((buffer) => {
      made.push({ kind: "file", bytes: new Uint8Array(buffer) });
      return buffer;
    });
  };
  const slice = Uint8Array.prototype.slice;
  Uint8Array.prototype.slice = function (...args) {
    const bytes = slice.apply(this, args);
    made.push({ kind: "copy", bytes });
    return bytes;
  };
  const fake = {
    made,
    // Kinds of recorded arrays that still hold a non-zero byte.
    unzeroed() {
      return made.filter((m) => m.bytes.some((b) => b !== 0)).map((m) => m.kind);
    },
    decryptCalls: [],   // {cipher, password, cipherAtCall, passwordAtCall, settle}
    wipeCalls: 0,
    themeCalls: [],
    handlers: {},
    // Queue of answers for Decrypt: {result} | {reject} | {hold: true}; empty: a text "hi".
    answers: [],
    wipeDelayMs: 0,
    wipeReject: false,
    sessions: 0,
    // The plaintext the program holds: {session, text}, or null after a wipe.
    held: null,
    copyCalls: [],      // what each CopyPlaintext received
    get pageClipboardWrites() { return clipboardWrites; },
    emit(name, data) {
      for (const h of this.handlers[name] || []) h(data);
    },
  };
  // The answer's display bytes, recorded so a test can check the page zeroed them.
  const plainBytes = (s) => {
    const bytes = typeof s === "string" ? encode.call(new TextEncoder(), s) : Uint8Array.from(s);
    made.push({ kind: "plain", bytes });
    return bytes;
  };
  fake.plainBytes = plainBytes;
  window.__fake = fake;
  if (options.bridge === false) return;
  const kavrin = {
    Decrypt(cipher, password) {
      return new Promise((resolve, reject) => {
        const call = {
          cipher, password,
          // Large arrays are summarised: their length and, if every byte is the same, that byte.
          cipherAtCall: cipher.length <= 65536 ? Array.from(cipher) : null,
          cipherLength: cipher.length,
          cipherAllSame: cipher.every((b) => b === cipher[0]) ? cipher[0] : -1,
          passwordAtCall: Array.from(password),
          isBytes: cipher instanceof Uint8Array && password instanceof Uint8Array,
          // An answer the test gives itself is held as the program would hold it.
          resolve: (v) => {
            if (v && v.plainBytes instanceof Uint8Array) {
              fake.held = { session: v.sessionId, text: new TextDecoder().decode(v.plainBytes) };
            }
            resolve(v);
          },
          reject,
        };
        fake.decryptCalls.push(call);
        const answer = fake.answers.shift() || { result: { plain: "hi" } };
        if (answer.hold) return;
        const go = () => {
          if ("reject" in answer) return reject(answer.reject);
          const r = answer.result;
          if (r && typeof r.plain === "string") {
            fake.sessions += 1;
            fake.held = { session: r.sessionId ?? fake.sessions, text: r.plain };
            return resolve({ sessionId: r.sessionId ?? fake.sessions, isBinary: false,
              ttlMs: r.ttlMs ?? 10000, plainBytes: plainBytes(r.plain) });
          }
          if (r && Array.isArray(r.plainBytes)) {
            fake.held = { session: r.sessionId, text: new TextDecoder().decode(Uint8Array.from(r.plainBytes)) };
          }
          resolve(r && Array.isArray(r.plainBytes) ? { ...r, plainBytes: plainBytes(r.plainBytes) } : r);
        };
        if (answer.delayMs) setTimeout(go, answer.delayMs); else go();
      });
    },
    // The program copies the text it holds for the session the page names by
    // its decimal digits; the in-page clipboard stands for the system's.
    CopyPlaintext(digits) {
      const isBytes = digits instanceof Uint8Array;
      const session = isBytes ? Number(new TextDecoder().decode(digits)) : NaN;
      fake.copyCalls.push({ isBytes, session });
      if (options.clipboard === "fail") return Promise.reject("the clipboard refused the text");
      if (!fake.held || fake.held.session !== session) {
        return Promise.reject("CopyPlaintext: that plaintext is no longer held");
      }
      clip = fake.held.text;
      return Promise.resolve();
    },
    WipeNow() {
      fake.wipeCalls += 1;
      fake.held = null;
      return new Promise((resolve, reject) => {
        const go = () => (fake.wipeReject ? reject(new Error("shutting down")) : resolve());
        if (fake.wipeDelayMs) setTimeout(go, fake.wipeDelayMs); else go();
      });
    },
    SetDarkTheme(dark) {
      fake.themeCalls.push(dark);
      return Promise.resolve();
    },
  };
  if (options.subscribe !== false) {
    kavrin.on = (name, handler) => {
      (fake.handlers[name] ||= []).push(handler);
    };
  }
  window.kavrin = kavrin;
}

// Opens the page in a fresh context. Returns the page; close its context after.
export async function openPage(browser, origin, {
  fake = {}, locale = "zh-CN", javaScriptEnabled = true, clock = false, path = "/",
  colorScheme, initScripts = [], viewport,
} = {}) {
  const context = await browser.newContext({ locale, javaScriptEnabled, colorScheme,
    ...(viewport ? { viewport } : {}) });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  if (clock) {
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
  }
  if (javaScriptEnabled) {
    await page.addInitScript(installFake, { clipboard: "memory", ...fake });
    for (const script of initScripts) await page.addInitScript(script);
  }
  await page.goto(origin + path);
  return page;
}

export const closePage = (page) => page.context().close();

// For a test file: one page server and one browser, started before its tests
// and stopped after them. Returns an object whose fields fill in then.
export function useServerAndBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startPageServer();
    shared.chromium = await launchBrowser();
  });
  after(async () => {
    await shared.chromium?.close();
    await shared.server?.close();
  });
  return shared;
}

// Makes the file inside the page (no transfer of large buffers) and hands it
// to the file input as a choice would.
export async function chooseLocalFile(page, name, size, fillByte = 0x41) {
  await page.evaluate(([n, len, b]) => {
    const input = document.getElementById("file-picker");
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(len).fill(b)], n));
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, [name, size, fillByte]);
  await page.waitForFunction(() => window.__fake.made.some((m) => m.kind === "file")
    || document.getElementById("cipher-error").textContent !== "");
}
