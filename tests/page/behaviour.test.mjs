// The page's behaviour in Chromium with the fake bindings: languages, file
// loading, checks before sending, what is sent, the countdown, expiry,
// wiping, the colour scheme and copying.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  TEXTS, LANGS, useServerAndBrowser, openPage, closePage, chooseLocalFile,
} from "./harness.mjs";

const shared = useServerAndBrowser();

// Opens the page with a paused clock (time moves only through page.clock).
const open = (options = {}) => openPage(shared.chromium.browser, shared.server.origin, { clock: true, ...options });

const text = (page, selector) => page.locator(selector).textContent();
const value = (page, selector) => page.locator(selector).inputValue();
const fake = (page, fn, arg) => page.evaluate(fn, arg);
const queueAnswers = (page, answers) => fake(page, (a) => window.__fake.answers.push(...a), answers);
const calls = (page) => fake(page, () => window.__fake.decryptCalls.map((c) => ({
  cipher: c.cipherAtCall, password: c.passwordAtCall, isBytes: c.isBytes,
  zeroedAfter: c.cipher.every((b) => b === 0) && c.password.every((b) => b === 0),
})));
const utf8 = (s) => Array.from(Buffer.from(s, "utf8"));
const settle = (page) => page.clock.runFor(0);

async function submit(page, cipher = "ct", password = "pw") {
  await page.fill("#ciphertext", cipher);
  await page.fill("#password", password);
  await page.click("#decrypt-btn");
  await settle(page);
}

async function chooseFile(page, name, size, fillByte = 0x41) {
  await page.setInputFiles("#file-picker", { name, mimeType: "application/octet-stream",
    buffer: Buffer.alloc(size, fillByte) });
  // Reading the file is asynchronous and outside the fake clock.
  await page.waitForFunction(() => window.__fake.made.some((m) => m.kind === "file")
    || document.getElementById("cipher-error").textContent !== "");
}

describe("language", () => {
  const cases = [
    ["zh-TW", "zh"], ["ar-EG", "ar"], ["fr-FR", "en"], ["ZH-cn", "zh"], [null, "en"], ["", "en"],
  ];
  for (const [tag, lang] of cases) {
    test(`browser language ${JSON.stringify(tag)} starts in ${lang}`, async () => {
      const page = await open({ fake: { language: tag } });
      assert.equal(await text(page, "#ui-title"), TEXTS[lang].title);
      assert.equal(await page.getAttribute("html", "lang"), TEXTS[lang].htmlLang);
      assert.equal(await page.getAttribute("html", "dir"), TEXTS[lang].dir);
      await closePage(page);
    });
  }

  // Every key of the catalogue, in every language, where the page puts it.
  for (const lang of LANGS) {
    test(`every text in ${lang} appears where it belongs`, async () => {
      const t = TEXTS[lang];
      const page = await open({ locale: lang === "zh" ? "en-US" : "zh-CN" });
      await page.click(`.lang-btn[data-lang="${lang}"]`);
      const placed = {
        title: "#ui-title", pill: "#ui-pill", sub: "#ui-subtitle", lblCipher: "#lbl-cipher",
        loadFile: "#btn-load-file", lblPw: "#lbl-pw", showPw: "#toggle-pw", pwWarn: "#pw-warn",
        decryptBtn: "#decrypt-btn", wipeBtn: "#wipe-btn", outHeading: "#out-heading",
        copyBtn: "#btn-copy-txt", copiedBtn: "#btn-copied-txt", idleStatus: "#ttl-label",
        light: "#theme-toggle",
      };
      for (const [key, selector] of Object.entries(placed)) {
        assert.equal(await text(page, selector), t[key], key);
      }
      for (const [key, selector] of [["cipherPh", "#ciphertext"], ["pwPh", "#password"], ["plainPh", "#plaintext-view"]]) {
        // Right to left, the placeholders of the left-to-right fields come in bidi isolates.
        const shown = await page.getAttribute(selector, "placeholder");
        assert.equal(shown.replace(/[\u2066-\u2069]/g, ""), t[key], key);
        if (lang !== "ar") assert.equal(shown, t[key], key);
      }
      assert.equal(await page.getAttribute("html", "lang"), t.htmlLang);
      assert.equal(await page.getAttribute("html", "dir"), t.dir);
      for (const l of LANGS) {
        assert.equal(await page.getAttribute(`.lang-btn[data-lang="${l}"]`, "aria-pressed"), String(l === lang));
      }

      await page.click("#toggle-pw");
      assert.equal(await text(page, "#toggle-pw"), t.hidePw);
      await page.click("#theme-toggle");
      assert.equal(await text(page, "#theme-toggle"), t.dark);

      await page.click("#decrypt-btn");
      assert.equal(await text(page, "#cipher-error"), t.errNoCipher);
      await page.fill("#ciphertext", "ct");
      await page.click("#decrypt-btn");
      assert.equal(await text(page, "#pw-error"), t.errNoPw);

      await chooseFile(page, "a.kvenc", 1234);
      assert.equal(await value(page, "#ciphertext"),
        t.fileLoaded.replace("${name}", "a.kvenc").replace("${size}", "1234"));
      await chooseLocalFile(page, "big.kvenc", 8388609);
      assert.equal(await text(page, "#cipher-error"), t.errFileMax);

      await queueAnswers(page, [{ hold: true }]);
      await page.fill("#password", "pw");
      await page.click("#decrypt-btn");
      assert.equal(await text(page, "#ttl-label"), t.decrypting);
      await fake(page, () => window.__fake.decryptCalls[0].resolve({
        sessionId: 1, plainBytes: window.__fake.plainBytes("x"), isBinary: false, ttlMs: 10000 }));
      await page.clock.runFor(500);
      assert.equal(await text(page, "#ttl-label"), t.countdown.replace("${s}", "9.5"));
      await page.click("#copy-plain");
      await page.clock.runFor(20);
      assert.equal(await text(page, ".tip"), t.copiedTip);
      await page.clock.runFor(10000);
      assert.equal(await text(page, "#ttl-label"), t.expiredStatus);

      await page.click("#wipe-btn");
      await settle(page);
      assert.equal(await text(page, "#ttl-label"), t.wipedStatus);

      await queueAnswers(page, [{ reject: new Error("") }]);
      await submit(page);
      assert.equal(await text(page, "#ttl-label"), `✗ ${t.errGeneric}`);

      await queueAnswers(page, [{ result: { plain: "y" } }]);
      await submit(page);
      await fake(page, () => { window.__fake.held = null; }); // the program no longer copies it
      await page.click("#copy-plain");
      await page.clock.runFor(20);
      assert.equal(await text(page, ".tip"), t.failedTip);
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }

  test("switching language leaves no named element empty and keeps fields, errors and the file notice", async () => {
    const page = await open();
    await page.click("#decrypt-btn");
    const error = await text(page, "#cipher-error");
    await chooseFile(page, "n.kvenc", 3);
    const notice = await value(page, "#ciphertext");
    await page.fill("#password", "secret");
    for (const lang of ["ar", "en", "zh", "en"]) {
      await page.click(`.lang-btn[data-lang="${lang}"]`);
      const empty = await page.evaluate(() => ["ui-title", "ui-pill", "ui-subtitle", "lbl-cipher", "btn-load-file",
        "lbl-pw", "toggle-pw", "pw-warn", "decrypt-btn", "wipe-btn", "out-heading", "btn-copy-txt",
        "btn-copied-txt", "ttl-label", "theme-toggle"].filter((id) => document.getElementById(id).textContent === ""));
      assert.deepEqual(empty, [], lang);
    }
    assert.equal(await value(page, "#ciphertext"), notice);
    assert.equal(await value(page, "#password"), "secret");
    assert.equal(await text(page, "#cipher-error"), ""); // the file load emptied it
    assert.notEqual(error, "");
    await closePage(page);
  });

  test("switching during the countdown changes the status at the next tick; after an error it shows idle", async () => {
    const page = await open({ locale: "en-US" });
    await submit(page);
    await page.click('.lang-btn[data-lang="zh"]');
    assert.match(await text(page, "#ttl-label"), /^⏱ Plaintext/);
    await page.clock.runFor(100);
    assert.equal(await text(page, "#ttl-label"), TEXTS.zh.countdown.replace("${s}", "9.9"));
    await queueAnswers(page, [{ reject: "坏" }]);
    await submit(page);
    assert.equal(await text(page, "#ttl-label"), "✗ 坏");
    await page.click('.lang-btn[data-lang="ar"]');
    assert.equal(await text(page, "#ttl-label"), TEXTS.ar.idleStatus);
    await closePage(page);
  });

  test("a failure without text is worded in the language of its submission", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ hold: true }]);
    await submit(page);
    await page.click('.lang-btn[data-lang="ar"]');
    await fake(page, () => window.__fake.decryptCalls[0].reject(new Error("")));
    await settle(page);
    assert.equal(await text(page, "#ttl-label"), `✗ ${TEXTS.en.errGeneric}`);
    await closePage(page);
  });

  test("an unknown language falls back to English", async () => {
    const page = await open();
    await page.evaluate(() => { document.querySelector('.lang-btn[data-lang="en"]').dataset.lang = "constructor"; });
    await page.click(".lang-btn:nth-child(2)");
    assert.equal(await text(page, "#ui-title"), TEXTS.en.title);
    await closePage(page);
  });
});

describe("file loading", () => {
  test("the notice shows the name and size as given, with nothing else substituted", async () => {
    const page = await open({ locale: "en-US" });
    await chooseFile(page, "$&${size}$1.kvenc", 5);
    assert.equal(await value(page, "#ciphertext"), "[Loaded ciphertext in RAM: $&${size}$1.kvenc (5 bytes)]");
    await closePage(page);
  });

  test("8 MiB loads and is sent as bytes; one byte more is refused and the earlier file stays", async () => {
    const page = await open({ locale: "en-US" });
    await chooseLocalFile(page, "max.kvenc", 8388608, 7);
    const notice = await value(page, "#ciphertext");
    assert.match(notice, /\(8388608 bytes\)/);
    await page.evaluate(() => { window.__fake.made.length = 0; });
    await chooseLocalFile(page, "over.kvenc", 8388609);
    assert.equal(await fake(page, () => window.__fake.made.length), 0, "nothing is read");
    assert.equal(await text(page, "#cipher-error"), TEXTS.en.errFileMax);
    assert.equal(await value(page, "#ciphertext"), notice);
    await page.fill("#password", "pw");
    await page.click("#decrypt-btn");
    await settle(page);
    const sent = await fake(page, () => {
      const c = window.__fake.decryptCalls[0];
      return { n: c.cipherLength, allSeven: c.cipherAllSame === 7, isBytes: c.isBytes };
    });
    assert.deepEqual(sent, { n: 8388608, allSeven: true, isBytes: true });
    // The copy sent, the password's encoding and the decoded answer are zeroed (the loaded file,
    // recorded before the list was emptied, stays for another try).
    assert.deepEqual(await fake(page, () => window.__fake.made.map((m) => m.kind).sort()), ["copy", "plain", "utf8"]);
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    await closePage(page);
  });

  // Drops as the view delivers them: a drop event over an element, carrying
  // what was dragged. Answers whether the page turned the view's own
  // handling away.
  const dropOn = (page, selector, what) => page.evaluate(([sel, w]) => {
    const transfer = new DataTransfer();
    if (w.file) transfer.items.add(new File([new Uint8Array(w.file.size).fill(0x41)], w.file.name));
    if (w.text) transfer.setData("text/plain", w.text);
    const target = document.querySelector(sel);
    const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: transfer });
    target.dispatchEvent(over);
    const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer });
    target.dispatchEvent(drop);
    return { overPrevented: over.defaultPrevented, dropPrevented: drop.defaultPrevented };
  }, [selector, what]);

  test("a dropped file loads as a chosen one, under the same 8 MiB rule; other drops do nothing", async () => {
    const page = await open({ locale: "en-US" });
    await page.fill("#password", "pw");
    assert.deepEqual(await dropOn(page, "#plaintext-view", { file: { name: "d.kvenc", size: 12 } }),
      { overPrevented: true, dropPrevented: true });
    await page.waitForFunction(() => window.__fake.made.some((m) => m.kind === "file"));
    assert.equal(await value(page, "#ciphertext"), "[Loaded ciphertext in RAM: d.kvenc (12 bytes)]");
    assert.equal(await page.evaluate(() => document.activeElement.id), "password");
    const notice = await value(page, "#ciphertext");

    await page.evaluate(() => { window.__fake.made.length = 0; });
    assert.equal((await dropOn(page, "body", { file: { name: "big.kvenc", size: 8388609 } })).dropPrevented, true);
    await page.waitForFunction(() => document.getElementById("cipher-error").textContent !== "");
    assert.equal(await text(page, "#cipher-error"), TEXTS.en.errFileMax);
    assert.equal(await fake(page, () => window.__fake.made.length), 0, "nothing is read");
    assert.equal(await value(page, "#ciphertext"), notice);

    // Text dropped on a field is not inserted, and the loaded file stays.
    assert.deepEqual(await dropOn(page, "#ciphertext", { text: "dropped text" }),
      { overPrevented: true, dropPrevented: true });
    await dropOn(page, "#password", { text: "dropped" });
    await settle(page);
    assert.equal(await value(page, "#ciphertext"), notice);
    assert.equal(await value(page, "#password"), "pw");

    await page.click("#decrypt-btn");
    await settle(page);
    assert.equal(await fake(page, () => window.__fake.decryptCalls[0].cipherLength), 12);
    await closePage(page);
  });

  test("choosing the same file twice loads it twice; the first copy is zeroed", async () => {
    const page = await open({ locale: "en-US" });
    await chooseFile(page, "same.kvenc", 10);
    await page.evaluate(() => { document.getElementById("ciphertext").value = "changed without typing"; });
    await page.setInputFiles("#file-picker", { name: "same.kvenc", mimeType: "text/plain", buffer: Buffer.alloc(10, 0x41) });
    await page.waitForFunction(() => window.__fake.made.filter((m) => m.kind === "file").length === 2);
    await page.waitForFunction(() => document.getElementById("ciphertext").value.startsWith("[Loaded"));
    assert.deepEqual(await fake(page, () => window.__fake.made.filter((m) => m.kind === "file")
      .map((m) => m.bytes.every((b) => b === 0))), [true, false]);
    await closePage(page);
  });

  test("typing after a load zeroes the file bytes and the field's text is sent", async () => {
    const page = await open({ locale: "en-US" });
    await page.click("#decrypt-btn");
    await chooseFile(page, "a.kvenc", 16);
    assert.equal(await page.getAttribute("#ciphertext", "aria-invalid"), null);
    await page.focus("#ciphertext");
    await page.keyboard.press("End");
    await page.keyboard.type("!");
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    await page.fill("#password", "pw");
    await page.click("#decrypt-btn");
    await settle(page);
    const [call] = await calls(page);
    assert.deepEqual(call.cipher, utf8("[Loaded ciphertext in RAM: a.kvenc (16 bytes)]!"));
    await closePage(page);
  });
});

describe("submission", () => {
  const refusals = [
    { name: "spaces only, no file", cipher: " \n\t ", pw: "", field: "#ciphertext", line: "#cipher-error", key: "errNoCipher" },
    { name: "ciphertext but no password", cipher: "ct", pw: "", field: "#password", line: "#pw-error", key: "errNoPw" },
  ];
  for (const c of refusals) {
    test(`refused before sending: ${c.name}`, async () => {
      const page = await open({ locale: "en-US" });
      await page.fill("#ciphertext", c.cipher);
      await page.fill("#password", c.pw);
      await page.click("#decrypt-btn");
      assert.equal(await text(page, c.line), TEXTS.en[c.key]);
      assert.equal(await page.getAttribute(c.field, "aria-invalid"), "true");
      assert.equal(await page.evaluate(() => document.activeElement.id), c.field.slice(1));
      // The refused field, focused as it is, shows the danger border in both palettes.
      for (const [scheme, danger] of [["dark", "rgb(248, 113, 113)"], ["light", "rgb(220, 38, 38)"]]) {
        const border = await page.evaluate(([selector, content]) => {
          document.querySelector('meta[name="color-scheme"]').content = content;
          document.getAnimations().forEach((a) => a.finish());
          return getComputedStyle(document.querySelector(selector)).borderTopColor;
        }, [c.field, scheme]);
        assert.equal(border, danger, `${scheme} border`);
      }
      const other = c.line === "#cipher-error" ? "#pw-error" : "#cipher-error";
      assert.equal(await text(page, other), "");
      assert.equal((await calls(page)).length, 0);
      // Editing the field takes the mark and the message away.
      await page.locator(c.field).pressSequentially("x");
      assert.equal(await page.getAttribute(c.field, "aria-invalid"), null);
      assert.equal(await text(page, c.line), "");
      await closePage(page);
    });
  }

  test("sends the untrimmed field text and password as UTF-8 byte arrays, zeroes everything it made", async () => {
    const page = await open({ locale: "en-US" });
    await page.fill("#ciphertext", "  -----BEGIN 密文-----\n");
    await page.fill("#password", "  ");
    await page.press("#password", "Enter");
    await settle(page);
    const [call] = await calls(page);
    assert.deepEqual(call.cipher, utf8("  -----BEGIN 密文-----\n"));
    assert.deepEqual(call.password, utf8("  "));
    assert.equal(call.isBytes, true);
    assert.equal(call.zeroedAfter, true);
    assert.equal(await value(page, "#plaintext-view"), "hi");
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    assert.deepEqual(await fake(page, () => [...new Set(window.__fake.made.map((m) => m.kind))].sort()),
      ["plain", "utf8"]);
    await closePage(page);
  });

  test("a success empties and hides the password, counts down in tenths and ends with a wipe", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ hold: true }]);
    await page.fill("#ciphertext", "ct");
    await page.fill("#password", "pw");
    await page.click("#toggle-pw");
    assert.equal(await page.getAttribute("#password", "type"), "text");
    await page.click("#decrypt-btn");
    assert.equal(await page.isDisabled("#decrypt-btn"), true);
    await page.press("#password", "Enter"); // no second call while one runs
    await fake(page, () => window.__fake.decryptCalls[0].resolve({
      sessionId: 4, plainBytes: window.__fake.plainBytes("秘密 ✓"), isBinary: false, ttlMs: 10000 }));
    await settle(page);
    assert.equal((await calls(page)).length, 1);
    assert.equal(await page.isDisabled("#decrypt-btn"), false);
    assert.equal(await value(page, "#password"), "");
    assert.equal(await page.getAttribute("#password", "type"), "password");
    assert.equal(await page.getAttribute("#toggle-pw", "aria-pressed"), "false");
    assert.equal(await text(page, "#toggle-pw"), TEXTS.en.showPw);
    assert.equal(await value(page, "#ciphertext"), "ct");
    assert.equal(await value(page, "#plaintext-view"), "秘密 ✓");
    const seen = [];
    for (let i = 0; i < 100; i++) {
      seen.push(await text(page, "#ttl-label"));
      await page.clock.runFor(100);
    }
    assert.equal(seen[0], "⏱ Plaintext in RAM only — auto-wiping in 10.0s...");
    assert.equal(seen[1], "⏱ Plaintext in RAM only — auto-wiping in 9.9s...");
    assert.equal(seen[99], "⏱ Plaintext in RAM only — auto-wiping in 0.1s...");
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.expiredStatus);
    await settle(page);
    assert.equal(await value(page, "#plaintext-view"), "");
    assert.equal(await page.evaluate(() => document.getElementById("ttl-bar").value), 0);
    assert.equal(await fake(page, () => window.__fake.wipeCalls), 1);
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.expiredStatus);
    await closePage(page);
  });

  test("a time-to-live of 0 or none counts down from 10 seconds; another value sets the bar", async () => {
    const page = await open({ locale: "en-US" });
    for (const [ttlMs, max] of [[0, 10000], [undefined, 10000], [3000, 3000]]) {
      await queueAnswers(page, [{ result: { sessionId: 9, plainBytes: [104, 105], ttlMs } }]);
      await submit(page);
      assert.equal(await page.evaluate(() => document.getElementById("ttl-bar").max), max);
    }
    await closePage(page);
  });

  const failures = [
    { name: "a text", reject: "密码错误或数据已被篡改。", shown: "✗ 密码错误或数据已被篡改。" },
    { name: "an Error with a message", reject: { error: "boom" }, shown: "✗ boom" },
    { name: "an Error without a message", reject: { error: "" }, shown: `✗ ${TEXTS.en.errGeneric}` },
    { name: "nothing", reject: null, shown: `✗ ${TEXTS.en.errGeneric}` },
    { name: "markup in a text, shown as text", reject: "<b>x</b>", shown: "✗ <b>x</b>" },
  ];
  for (const f of failures) {
    test(`a rejection with ${f.name} is shown after ✗ and keeps the fields`, async () => {
      const page = await open({ locale: "en-US" });
      await submit(page); // something on screen first
      await page.evaluate((r) => window.__fake.answers.push({
        reject: r && typeof r === "object" ? new Error(r.error) : r }), f.reject);
      await submit(page, "ct", "wrong");
      assert.equal(await text(page, "#ttl-label"), f.shown);
      assert.equal(await page.locator("#ttl-label").evaluate((e) => e.children.length), 0);
      assert.equal(await value(page, "#password"), "wrong");
      assert.equal(await value(page, "#plaintext-view"), "");
      assert.equal(await page.evaluate(() => document.getElementById("ttl-bar").value), 0);
      await page.clock.runFor(11000); // no countdown left running
      assert.equal(await text(page, "#ttl-label"), f.shown);
      assert.equal(await fake(page, () => window.__fake.wipeCalls), 0);
      await closePage(page);
    });
  }

  test("an answer that cannot be read fails like a rejection", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ result: { sessionId: 1 } }]);
    await submit(page);
    assert.match(await text(page, "#ttl-label"), /^✗ .+/);
    assert.equal(await page.isDisabled("#decrypt-btn"), false);
    await closePage(page);
  });

  test("invalid UTF-8 is shown with replacement characters and the decoded bytes are zeroed", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ result: { sessionId: 1, plainBytes: [0xff, 0x61] } }]);
    await submit(page);
    assert.equal(await value(page, "#plaintext-view"), "\ufffda");
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    await closePage(page);
  });
});

describe("expiry and wiping", () => {
  test("a wipe or an expiry is noted in the address, which a fresh page takes up again", async () => {
    const page = await open({ locale: "en-US" });
    await page.click('.lang-btn[data-lang="ar"]');
    await page.click("#theme-toggle");
    await submit(page);
    await page.click("#wipe-btn");
    await settle(page);
    assert.equal(await page.evaluate(() => location.hash), "#lang=ar&scheme=light&status=wiped&n=1");
    await submit(page);
    await fake(page, () => window.__fake.emit("vault:expired", 2));
    assert.equal(await page.evaluate(() => location.hash), "#lang=ar&scheme=light&status=expired&n=2");
    await closePage(page);

    for (const [hash, lang, scheme, status] of [
      ["#lang=zh&scheme=light&status=wiped&n=4", "zh", "light", TEXTS.zh.wipedStatus],
      ["#lang=ar&scheme=dark&status=expired", "ar", "dark", TEXTS.ar.expiredStatus],
      ["#lang=xx&scheme=blue&status=shown", "en", "dark", TEXTS.en.idleStatus],
    ]) {
      const fresh = await open({ locale: "en-US", path: "/" + hash });
      assert.equal(await fresh.evaluate(() => document.querySelector(".lang-btn[aria-pressed=true]").dataset.lang), lang);
      assert.equal(await fresh.evaluate(() => document.querySelector('meta[name="color-scheme"]').content), scheme);
      assert.equal(await text(fresh, "#ttl-label"), status);
      await closePage(fresh);
    }
  });

  test("vault:expired clears only the session on screen, and clears when idle", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ result: { plain: "one", sessionId: 7 } }]);
    await submit(page);
    await fake(page, () => window.__fake.emit("vault:expired", 6));
    assert.equal(await value(page, "#plaintext-view"), "one");
    await fake(page, () => window.__fake.emit("vault:expired", 7));
    assert.equal(await value(page, "#plaintext-view"), "");
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.expiredStatus);
    await page.clock.runFor(11000);
    assert.equal(await fake(page, () => window.__fake.wipeCalls), 0);
    await page.click("#wipe-btn");
    await settle(page);
    await fake(page, () => window.__fake.emit("vault:expired", 3));
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.expiredStatus);
    await closePage(page);
  });

  test("a new answer while showing replaces the text and restarts the countdown for the new session", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ result: { plain: "one", sessionId: 1 } }, { result: { plain: "two", sessionId: 2 } }]);
    await submit(page);
    await page.clock.runFor(6000);
    await submit(page);
    assert.equal(await value(page, "#plaintext-view"), "two");
    assert.equal(await text(page, "#ttl-label"), "⏱ Plaintext in RAM only — auto-wiping in 10.0s...");
    await fake(page, () => window.__fake.emit("vault:expired", 1));
    assert.equal(await value(page, "#plaintext-view"), "two");
    await closePage(page);
  });

  const wipes = [
    { name: "bridge answers", fake: {} },
    { name: "bridge fails", fake: {}, wipeReject: true },
    { name: "no bridge", fake: { bridge: false } },
  ];
  for (const w of wipes) {
    test(`the wipe button clears view, inputs and loaded bytes (${w.name}) but not the error lines`, async () => {
      const page = await open({ locale: "en-US", fake: w.fake });
      if (w.fake.bridge !== false) {
        await submit(page);
        await fake(page, (r) => { window.__fake.wipeReject = r; }, !!w.wipeReject);
      }
      await page.fill("#ciphertext", "");
      await page.click("#decrypt-btn");
      await chooseFile(page, "a.kvenc", 8);
      await page.fill("#password", "");
      await page.click("#decrypt-btn");
      await page.evaluate(() => { document.getElementById("password").value = "pw"; });
      await page.click("#toggle-pw");
      await page.click("#wipe-btn");
      await settle(page);
      assert.equal(await value(page, "#ciphertext"), "");
      assert.equal(await value(page, "#password"), "");
      assert.equal(await page.getAttribute("#password", "type"), "password");
      assert.equal(await page.getAttribute("#toggle-pw", "aria-pressed"), "false");
      assert.equal(await value(page, "#plaintext-view"), "");
      assert.equal(await text(page, "#ttl-label"), TEXTS.en.wipedStatus);
      assert.equal(await text(page, "#pw-error"), TEXTS.en.errNoPw);
      assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
      await page.clock.runFor(11000);
      assert.equal(await text(page, "#ttl-label"), TEXTS.en.wipedStatus);
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }

  test("a wipe during a decryption clears inputs once WipeNow answers; the later answer is shown", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ hold: true }]);
    await fake(page, () => { window.__fake.wipeDelayMs = 50; });
    await submit(page, "ct", "pw");
    await page.click("#wipe-btn");
    assert.equal(await value(page, "#ciphertext"), "ct");
    await page.clock.runFor(50);
    assert.equal(await value(page, "#ciphertext"), "");
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.wipedStatus);
    await fake(page, () => window.__fake.decryptCalls[0].resolve({
      sessionId: 2, plainBytes: window.__fake.plainBytes("late"), isBinary: false, ttlMs: 10000 }));
    await settle(page);
    assert.equal(await value(page, "#plaintext-view"), "late");
    assert.match(await text(page, "#ttl-label"), /10\.0s/);
    // The page was not renewed while the answer was awaited; the display's end renews it.
    assert.equal(await page.evaluate(() => location.hash), "");
    await page.clock.runFor(10050); // the countdown, then WipeNow's answer
    await settle(page);
    assert.equal(await page.evaluate(() => location.hash), "#lang=en&scheme=dark&status=expired&n=1");
    await closePage(page);
  });

  // What ends a display while a decryption runs renews the page only after
  // that decryption's own display ends, or at once when it fails.
  const held = [
    { name: "the countdown ends during a second decryption", expire: true, answer: "result",
      at: "", after: "status=expired&n=1" },
    { name: "a wipe answered after the decryption", wipeDelayMs: 500, answer: "result",
      at: "", after: "status=expired&n=1" },
    { name: "a wipe, then the decryption fails", answer: "reject",
      at: "status=wiped&n=1", status: TEXTS.en.wipedStatus },
    { name: "the countdown ends, then the decryption fails", expire: true, answer: "reject",
      at: "status=expired&n=1", status: TEXTS.en.expiredStatus },
  ];
  for (const h of held) {
    test(`no renewal while a decryption runs: ${h.name}`, async () => {
      const page = await open({ locale: "en-US" });
      const hash = () => page.evaluate(() => location.hash.replace(/^#lang=en&scheme=dark&?/, ""));
      await queueAnswers(page, [{ result: { plain: "one", sessionId: 1, ttlMs: 1000 } }, { hold: true }]);
      await submit(page);
      await page.clock.runFor(900);
      await submit(page, "ct", "pw2");
      await fake(page, (d) => { window.__fake.wipeDelayMs = d; }, h.wipeDelayMs ?? 0);
      if (h.expire) await page.clock.runFor(200);
      else await page.click("#wipe-btn");
      await settle(page);
      assert.equal(await value(page, "#plaintext-view"), h.wipeDelayMs ? "one" : "");
      assert.equal(await hash(), "");
      await fake(page, (a) => {
        const call = window.__fake.decryptCalls[1];
        if (a === "reject") call.reject("wrong");
        else call.resolve({ sessionId: 2, plainBytes: window.__fake.plainBytes("two"), isBinary: false, ttlMs: 10000 });
      }, h.answer);
      await settle(page);
      if (h.wipeDelayMs) await page.clock.runFor(h.wipeDelayMs);
      assert.equal(await hash(), h.at);
      if (h.answer === "reject") {
        assert.equal(await text(page, "#ttl-label"), h.status);
      } else {
        assert.equal(await value(page, "#plaintext-view"), "two");
        await page.clock.runFor(10000);
        await settle(page);
        assert.equal(await value(page, "#plaintext-view"), "");
        assert.equal(await hash(), h.after);
      }
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }

  test("without the event subscription the page's own countdown ends the display", async () => {
    const page = await open({ locale: "en-US", fake: { subscribe: false } });
    await submit(page);
    await page.clock.runFor(10000);
    await settle(page);
    assert.equal(await value(page, "#plaintext-view"), "");
    assert.equal(await text(page, "#ttl-label"), TEXTS.en.expiredStatus);
    await closePage(page);
  });

  test("without a bridge a decryption fails with the web view's own message", async () => {
    const page = await open({ locale: "en-US", fake: { bridge: false } });
    await submit(page);
    assert.match(await text(page, "#ttl-label"), /^✗ \S/);
    assert.notEqual(await text(page, "#ttl-label"), `✗ ${TEXTS.en.errGeneric}`);
    assert.equal(await page.isDisabled("#decrypt-btn"), false);
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    await closePage(page);
  });
});

describe("colour scheme", () => {
  test("the theme button flips the meta element and asks the window to follow", async () => {
    const page = await open({ locale: "en-US" });
    const scheme = () => page.getAttribute('meta[name="color-scheme"]', "content");
    await page.click("#theme-toggle");
    assert.equal(await scheme(), "light");
    assert.equal(await text(page, "#theme-toggle"), TEXTS.en.dark);
    await page.click("#theme-toggle");
    assert.equal(await scheme(), "dark");
    assert.equal(await text(page, "#theme-toggle"), TEXTS.en.light);
    assert.deepEqual(await fake(page, () => window.__fake.themeCalls), [false, true]);
    await closePage(page);
  });

  test("works without a bridge, and does nothing without the meta element", async () => {
    const page = await open({ locale: "en-US", fake: { bridge: false } });
    await page.click("#theme-toggle");
    assert.equal(await page.getAttribute('meta[name="color-scheme"]', "content"), "light");
    await page.evaluate(() => document.querySelector('meta[name="color-scheme"]').remove());
    await page.click("#theme-toggle");
    assert.equal(await text(page, "#theme-toggle"), TEXTS.en.dark);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe("password toggle", () => {
  test("shows and hides the password with its pressed state and text", async () => {
    const page = await open({ locale: "en-US" });
    for (const [type, pressed, label] of [["text", "true", "Hide"], ["password", "false", "Show"]]) {
      await page.click("#toggle-pw");
      assert.equal(await page.getAttribute("#password", "type"), type);
      assert.equal(await page.getAttribute("#toggle-pw", "aria-pressed"), pressed);
      assert.equal(await text(page, "#toggle-pw"), label);
    }
    await closePage(page);
  });
});

describe("copy", () => {
  for (const commandEvents of [true, false]) {
    const wiring = commandEvents ? "command events" : "click fallback";
    test(`copying twice alternates a no-break space; feedback resets after 2 s (${wiring})`, async () => {
      const page = await open({ locale: "en-US", fake: { commandEvents } });
      await page.click("#copy-plain"); // empty view: nothing happens
      await page.clock.runFor(20);
      assert.equal(await text(page, ".tip"), "");
      assert.equal(await page.getAttribute("#copy-plain", "data-copied"), null);
      await submit(page);
      const tips = [];
      for (let i = 0; i < 3; i++) {
        await page.click("#copy-plain");
        await settle(page);
        assert.equal(await text(page, ".tip"), "", "the tip is emptied before the new message");
        assert.equal(await page.getAttribute("#copy-plain", "data-copied"), "");
        await page.clock.runFor(20);
        tips.push(await text(page, ".tip"));
      }
      assert.deepEqual(tips, ["Copied", "Copied\u00a0", "Copied"]);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "hi");
      await page.clock.runFor(1960);
      assert.equal(await page.getAttribute("#copy-plain", "data-copied"), "");
      await page.clock.runFor(40);
      assert.equal(await page.getAttribute("#copy-plain", "data-copied"), null);
      assert.equal(await text(page, ".tip"), "");
      // The clipboard keeps what was copied after the display is wiped.
      await page.click("#wipe-btn");
      await settle(page);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "hi");
      await closePage(page);
    });
  }

  test("the program copies: the page sends the session number as bytes, zeroed, and nothing of the text", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ result: { plain: "first" } }, { result: { plain: "second", sessionId: 42 } }]);
    await submit(page);
    await submit(page);
    await fake(page, () => { window.__fake.made.length = 0; });
    await page.click("#copy-plain");
    await page.clock.runFor(20);
    assert.equal(await text(page, ".tip"), TEXTS.en.copiedTip);
    assert.deepEqual(await fake(page, () => window.__fake.copyCalls), [{ isBytes: true, session: 42 }]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "second");
    assert.equal(await fake(page, () => window.__fake.pageClipboardWrites), 0, "the engine's clipboard is not used");
    assert.deepEqual(await fake(page, () => window.__fake.unzeroed()), []);
    // A session the program no longer holds: the failure tip.
    await fake(page, () => { window.__fake.held = null; });
    await page.clock.runFor(2000);
    await page.click("#copy-plain");
    await page.clock.runFor(20);
    assert.equal(await text(page, ".tip"), TEXTS.en.failedTip);
    await closePage(page);
  });

  test("a refused clipboard write shows the failure tip with data-failed", async () => {
    const page = await open({ locale: "en-US", fake: { clipboard: "fail" } });
    await submit(page);
    await page.click("#copy-plain");
    await page.clock.runFor(20);
    assert.equal(await text(page, ".tip"), TEXTS.en.failedTip);
    assert.equal(await page.getAttribute("#copy-plain", "data-failed"), "");
    assert.equal(await page.getAttribute("#copy-plain", "data-copied"), null);
    await closePage(page);
  });
});

describe("large plaintext", () => {
  test("the view holds the start at first, grows as it is scrolled, and copies the whole text", async () => {
    const page = await open({ locale: "en-US" });
    const line = "第一行 line of text with CRLF\r\n";
    const plain = "😀" + line.repeat(8000); // ~240 000 characters, a surrogate pair first
    await queueAnswers(page, [{ result: { plain } }]);
    await submit(page);
    const whole = plain.replace(/\r\n/g, "\n");
    const first = await value(page, "#plaintext-view");
    assert.ok(first.length < 40000 && whole.startsWith(first) && first.endsWith("\n"), `${first.length} characters`);
    // The copy button gives the whole text as the program holds it, a
    // keyboard copy of everything the whole text as the view shows it.
    await page.click("#copy-plain");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), plain);
    const copied = await page.evaluate(() => {
      const view = document.getElementById("plaintext-view");
      view.select();
      const data = new DataTransfer();
      view.dispatchEvent(new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true }));
      return data.getData("text/plain");
    });
    assert.equal(copied, whole);
    let grown = first.length;
    for (let i = 0; i < 10 && grown < whole.length; i++) {
      await page.evaluate(() => {
        const view = document.getElementById("plaintext-view");
        view.scrollTop = view.scrollHeight;
        view.dispatchEvent(new Event("scroll"));
      });
      const now = (await value(page, "#plaintext-view")).length;
      assert.ok(now > grown, "grows on scrolling to the end");
      grown = now;
    }
    assert.equal(await value(page, "#plaintext-view"), whole);
    await page.click("#copy-plain");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), plain);
    await page.click("#wipe-btn");
    await settle(page);
    await page.click("#copy-plain"); // nothing left to copy
    assert.equal(await value(page, "#plaintext-view"), "");
    await closePage(page);
  });

  test("a countdown tick changes the bar and the status line and nothing else", async () => {
    const page = await open({ locale: "en-US" });
    await submit(page);
    await page.evaluate(() => {
      window.__touched = new Set();
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          window.__touched.add(el.id || el.tagName);
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => [...window.__touched].sort()), ["ttl-bar", "ttl-label"]);
    await closePage(page);
  });
});
