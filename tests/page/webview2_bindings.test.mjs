// The Windows shell's bindings script in Chromium (the engine WebView2 runs
// on), against a stub of window.chrome.webview that records what the script
// posts and lets the test answer as the program does: calls and their
// answers, failures, events, the frozen API and where it is not installed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { frontendDir, useServerAndBrowser } from "./harness.mjs";

const shared = useServerAndBrowser();
const bindings = readFileSync(join(frontendDir, "..", "webview2", "bindings.js"), "utf8");
const bindingsApi = readFileSync(join(frontendDir, "..", "bindings_api.js"), "utf8");

// Messages cross as JSON in both directions, as PostWebMessageAsJson and
// WebMessageAsJson carry them.
function installStub() {
  const listeners = [];
  window.__posted = [];
  window.chrome = {
    webview: {
      postMessage: (m) => window.__posted.push(JSON.stringify(m)),
      addEventListener: (type, fn) => type === "message" && listeners.push(fn),
    },
  };
  window.__send = (json) => {
    for (const fn of listeners) fn({ data: JSON.parse(json) });
  };
}

async function open(origin, { path = "/", bindingOrigin } = {}) {
  const context = await shared.chromium.browser.newContext();
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  await page.addInitScript(installStub);
  const where = JSON.stringify(bindingOrigin ?? `${origin}/`);
  await page.addInitScript({
    content: `${bindings}("kavrin", ["Decrypt", "WipeNow", "SetDarkTheme", "CopyPlaintext"], ${where}, ${bindingsApi});`,
  });
  await page.goto(origin + path);
  return page;
}

const posted = (page) => page.evaluate(() => window.__posted.map((m) => JSON.parse(m)));
const send = (page, message) => page.evaluate((m) => window.__send(m), JSON.stringify(message));

test("the API is one frozen, non-enumerable object with the four calls and on", async () => {
  const page = await open(shared.server.origin);
  const state = await page.evaluate(() => {
    const k = window.kavrin;
    const before = k.Decrypt;
    let replaced = true;
    try {
      window.kavrin = {};
    } catch {
      replaced = false;
    }
    try {
      k.Decrypt = () => 1;
    } catch {
      /* strict mode in a module would throw; either way it must stay */
    }
    return {
      keys: Object.keys(k).sort(),
      frozen: Object.isFrozen(k),
      enumerable: Object.keys(window).includes("kavrin"),
      same: window.kavrin === k && k.Decrypt === before,
      replaced: replaced && window.kavrin !== k,
      descriptor: (({ writable, configurable }) => ({ writable, configurable }))(
        Object.getOwnPropertyDescriptor(window, "kavrin")),
    };
  });
  assert.deepEqual(state, {
    keys: ["CopyPlaintext", "Decrypt", "SetDarkTheme", "WipeNow", "on"],
    frozen: true,
    enumerable: false,
    same: true,
    replaced: false,
    descriptor: { writable: false, configurable: false },
  });
  await page.context().close();
});

test("calls carry an id, the method and Base64 bytes; answers resolve or reject by id", async () => {
  const page = await open(shared.server.origin);
  await page.evaluate(() => {
    window.__typed = new Uint8Array([4, 5]);
    window.__results = {};
    const plain = (v) => v && v.plainBytes instanceof Uint8Array
      ? { ...v, plainBytes: ["Uint8Array", ...v.plainBytes] } : v;
    const keep = (name, p) => p.then((v) => (window.__results[name] = { ok: plain(v) }),
      (e) => (window.__results[name] = { error: e }));
    keep("decrypt", window.kavrin.Decrypt([1, 2, 3], window.__typed));
    keep("wipe", window.kavrin.WipeNow());
    keep("theme", window.kavrin.SetDarkTheme(false));
  });
  const sent = await posted(page);
  assert.deepEqual(sent.map((m) => Object.keys(m)), [["id", "call", "args"], ["id", "call", "args"], ["id", "call", "args"]]);
  assert.deepEqual(sent.map((m) => [m.call, m.args]), [
    ["Decrypt", [{ b64: "AQID" }, { b64: "BAU=" }]],
    ["WipeNow", []],
    ["SetDarkTheme", [false]],
  ]);
  assert.equal(new Set(sent.map((m) => m.id)).size, 3);
  const [decrypt, wipe, theme] = sent.map((m) => m.id);
  // Out of order, with an unknown id and a stray message in between.
  await send(page, { id: theme, error: "SetDarkTheme: expected a boolean" });
  await send(page, { id: 987654, result: null });
  await send(page, { something: "else" });
  await send(page, { id: wipe, result: null });
  const answer = { sessionId: 1, isBinary: false, ttlMs: 10000, plainBytes: { b64: "aGk=" } };
  await send(page, { id: decrypt, result: answer });
  await send(page, { id: decrypt, error: "late duplicate" });
  const results = await page.evaluate(() => window.__results);
  assert.deepEqual(results, {
    decrypt: { ok: { sessionId: 1, isBinary: false, ttlMs: 10000, plainBytes: ["Uint8Array", 104, 105] } },
    wipe: { ok: undefined },
    theme: { error: "SetDarkTheme: expected a boolean" },
  });
  // The caller's own array is the caller's to zero.
  assert.deepEqual(await page.evaluate(() => Array.from(window.__typed)), [4, 5]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("arguments that are not bytes or booleans are refused before anything is sent", async () => {
  const page = await open(shared.server.origin);
  const errors = await page.evaluate(async () => {
    const out = [];
    for (const args of [[[256], [1]], [[1.5], [1]], [["a"], [1]], ["text", [1]], [{}, [1]]]) {
      out.push(await window.kavrin.Decrypt(...args).then(() => "resolved", (e) => e));
    }
    out.push(await window.kavrin.SetDarkTheme(null).then(() => "resolved", (e) => e));
    return out;
  });
  assert.deepEqual(errors, [
    "byte array expected", "byte array expected", "byte array expected",
    "unsupported argument", "unsupported argument", "unsupported argument",
  ]);
  assert.deepEqual(await posted(page), []);
  await page.context().close();
});

test("events reach every subscriber until it unsubscribes; a failing handler stops no other", async () => {
  const page = await open(shared.server.origin);
  await page.evaluate(() => {
    window.__seen = [];
    window.kavrin.on("vault:expired", () => {
      throw new Error("handler failed");
    });
    window.__off = window.kavrin.on("vault:expired", (d) => window.__seen.push(["a", d]));
    window.kavrin.on("vault:expired", (d) => window.__seen.push(["b", d]));
    window.kavrin.on("other", (d) => window.__seen.push(["other", d]));
  });
  await send(page, { event: "vault:expired", data: 7 });
  await page.evaluate(() => window.__off());
  await send(page, { event: "vault:expired", data: 8 });
  await send(page, { event: "unknown", data: 9 });
  await page.waitForTimeout(50);  // the failing handler's error surfaces on a later task
  assert.deepEqual(await page.evaluate(() => window.__seen), [["a", 7], ["b", 7], ["b", 8]]);
  assert.deepEqual(page.errors.map((e) => e.message), ["handler failed", "handler failed"]);
  const refused = await page.evaluate(() => {
    try {
      window.kavrin.on("vault:expired", "not a function");
      return "accepted";
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(refused, "handler must be a function");
  await page.context().close();
});

test("not installed at another origin or in a frame; links away from the page are cancelled", async () => {
  const elsewhere = await open(shared.server.origin, { bindingOrigin: "kavrin://app/" });
  assert.equal(await elsewhere.evaluate(() => "kavrin" in window), false);
  await elsewhere.context().close();

  const page = await open(shared.server.origin);
  const state = await page.evaluate(async () => {
    const frame = document.createElement("iframe");
    frame.src = "/styles.css";
    const loaded = new Promise((r) => frame.addEventListener("load", r));
    document.body.append(frame);
    await loaded;
    const click = (href) => {
      const a = document.createElement("a");
      a.href = href;
      a.textContent = "x";
      document.body.append(a);
      let prevented;
      a.addEventListener("click", (e) => {
        prevented = e.defaultPrevented;
        e.preventDefault();  // the test itself never navigates
      });
      a.click();
      a.remove();
      return prevented;
    };
    return {
      inFrame: "kavrin" in frame.contentWindow,
      away: click("https://example.invalid/"),
      home: click("/styles.css"),
    };
  });
  assert.deepEqual(state, { inFrame: false, away: true, home: false });
  await page.context().close();
});

test("a rejection that names its kind reaches the page as an Error with kind and arg", async () => {
  const page = await open(shared.server.origin);
  await page.evaluate(() => {
    window.__failures = [];
    for (let i = 0; i < 3; i++) {
      window.kavrin.Decrypt([1], [2]).catch((e) => window.__failures.push(typeof e === "string" ? e
        : { error: e instanceof Error, message: e.message, kind: e.kind, arg: e.arg }));
    }
  });
  const [a, b, c] = (await posted(page)).map((m) => m.id);
  await send(page, { id: a, error: "cooldown\u001f4.2\u001f密码连续错误次数过多，请等待 4.2 秒后再试" });
  await send(page, { id: b, error: "auth\u001f\u001f解密失败" });
  await send(page, { id: c, error: "a\u001fb" });
  assert.deepEqual(await page.evaluate(() => window.__failures), [
    { error: true, message: "密码连续错误次数过多，请等待 4.2 秒后再试", kind: "cooldown", arg: "4.2" },
    { error: true, message: "解密失败", kind: "auth", arg: "" },
    "a\u001fb",
  ]);
  await page.context().close();
});
