// The window as a person meets it, in Chromium with the fake bindings: the
// result comes into view at the window's sizes, an emptied field is not shown
// as refused, failures and field errors follow the page's language, the focus
// goes where the next keystroke belongs, and Latin runs read right in Arabic.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import {
  TEXTS, LANGS, frontendDir, useServerAndBrowser, openPage, closePage, chooseLocalFile,
} from "./harness.mjs";

const shared = useServerAndBrowser();
const open = (options = {}) => openPage(shared.chromium.browser, shared.server.origin, { clock: true, ...options });
const text = (page, selector) => page.locator(selector).textContent();
const queueAnswers = (page, answers) => page.evaluate((a) => window.__fake.answers.push(...a), answers);
const settle = (page) => page.clock.runFor(0);
const utf8 = (s) => Array.from(Buffer.from(s, "utf8"));

async function submit(page, cipher = "ct", password = "pw") {
  await page.fill("#ciphertext", cipher);
  await page.fill("#password", password);
  await page.click("#decrypt-btn");
  await settle(page);
}

const SIXTY_LINES = Array.from({ length: 60 }, (_, i) => `line ${i + 1}`).join("\n");

describe("the result in view", () => {
  // [width, height, lines of the view that must at least show]
  const sizes = [[820, 700, 15], [580, 560, 10], [1600, 1000, 30]];
  for (const [width, height, lines] of sizes) {
    test(`at ${width}x${height} a success brings the status line and ${lines}+ lines into view`, async () => {
      const page = await open({ viewport: { width, height }, locale: "en-US" });
      await queueAnswers(page, [{ result: { plain: SIXTY_LINES } }]);
      await submit(page);
      const seen = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const view = document.getElementById("plaintext-view");
        return {
          status: box("ttl-label"), view: box("plaintext-view"), inner: window.innerHeight,
          lineHeight: parseFloat(getComputedStyle(view).fontSize) * 1.5,
          clientHeight: view.clientHeight,
        };
      });
      assert.ok(seen.status.top >= 0 && seen.status.bottom <= seen.inner, JSON.stringify(seen.status));
      assert.ok(seen.view.top >= 0 && seen.view.bottom <= seen.inner, JSON.stringify(seen.view));
      assert.ok(seen.clientHeight / seen.lineHeight >= lines, `${seen.clientHeight}px of ${seen.lineHeight}px lines`);
      await closePage(page);
    });
  }
});

test("a success leaves no error border on the password field the page emptied", async () => {
  const page = await open({ locale: "en-US" });
  // Border colours change over 0.15 s of real time.
  const border = async (selector) => {
    await page.waitForTimeout(300);
    return page.locator(selector).evaluate((e) => getComputedStyle(e).borderTopColor);
  };
  const danger = await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.color = "var(--danger)";
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
  // Typed by the user, so the engine has seen an interaction with the field.
  await page.click("#ciphertext");
  await page.keyboard.type("ct");
  await page.click("#password");
  await page.keyboard.type("pw");
  await page.keyboard.press("Enter");
  await settle(page);
  assert.equal(await page.inputValue("#password"), "");
  await page.click("#ciphertext");
  assert.notEqual(await border("#password"), danger);
  // A password the user deletes is still marked, and so is a refused submission.
  await page.click("#password");
  await page.keyboard.type("p");
  await page.keyboard.press("Backspace");
  await page.click("#ciphertext");
  assert.equal(await border("#password"), danger);
  await page.click("#wipe-btn");
  await settle(page);
  assert.notEqual(await border("#ciphertext"), danger);
  await page.click("#decrypt-btn");
  assert.equal(await border("#ciphertext"), danger);
  await closePage(page);
});

describe("failures in the page's language", () => {
  const kinds = [
    ["auth", "", "errAuth"], ["version", "", "errVersion"], ["container", "", "errContainer"],
    ["mode", "", "errMode"], ["limit", "", "errLimit"], ["cooldown", "4.2", "errCooldown"],
    ["cipherTooLarge", "", "errCipherTooLarge"], ["plainTooLarge", "", "errPlainTooLarge"],
    ["emptyCipher", "", "errEmptyCipher"], ["emptyPassword", "", "errEmptyPassword"],
  ];
  for (const lang of LANGS) {
    test(`in ${lang} every named kind shows its own sentence, the cool-down with its seconds`, async () => {
      const page = await open();
      await page.click(`.lang-btn[data-lang="${lang}"]`);
      for (const [kind, arg, key] of kinds) {
        await queueAnswers(page, [{ reject: { kind, arg, message: "程序的句子" } }]);
        await submit(page);
        assert.equal(await text(page, "#ttl-label"), `✗ ${TEXTS[lang][key].replace("${s}", arg)}`, kind);
      }
      // A kind the page has no words for, or a cool-down without usable seconds,
      // shows the program's sentence.
      for (const reject of [{ kind: "other", arg: "", message: "x1" }, { kind: "cooldown", arg: "soon", message: "x2" }, "x3"]) {
        await queueAnswers(page, [{ reject }]);
        await submit(page);
        assert.match(await text(page, "#ttl-label"), /^✗ x\d$/);
      }
      await closePage(page);
    });
  }

  test("the Chinese texts are the program's own sentences", () => {
    const sources = ["decapp/explain.cpp", "decapp/errors.h", "decapp/vault.cpp"]
      .map((f) => readFileSync(join(frontendDir, "..", "..", f), "utf8")).join("\n");
    for (const [, , key] of kinds) {
      for (const piece of TEXTS.zh[key].split("${s}")) assert.ok(sources.includes(piece), key);
    }
    for (const piece of TEXTS.zh.binaryHeader.split("${size}")) assert.ok(sources.includes(piece), "binaryHeader");
  });

  test("a binary preview's header is worded in the page's language, also after a switch", async () => {
    const page = await open();
    await page.click('.lang-btn[data-lang="en"]');
    const preview = utf8("[二进制原数据 4 字节 — Base64 内存预览]\nAAECAw==");
    await queueAnswers(page, [{ result: { sessionId: 1, isBinary: true, ttlMs: 10000, plainBytes: preview } }]);
    await submit(page);
    const header = (lang) => TEXTS[lang].binaryHeader.replace("${size}", "4");
    assert.equal(await page.inputValue("#plaintext-view"), `${header("en")}\nAAECAw==`);
    await page.click('.lang-btn[data-lang="ar"]');
    assert.equal(await page.inputValue("#plaintext-view"), `${header("ar")}\nAAECAw==`);
    await page.click('.lang-btn[data-lang="zh"]');
    assert.equal(await page.inputValue("#plaintext-view"), "[二进制原数据 4 字节 — Base64 内存预览]\nAAECAw==");
    await closePage(page);
  });

  test("a shown field error follows a change of language", async () => {
    const page = await open({ locale: "en-US" });
    await page.click("#decrypt-btn");
    assert.equal(await text(page, "#cipher-error"), TEXTS.en.errNoCipher);
    await page.click('.lang-btn[data-lang="ar"]');
    assert.equal(await text(page, "#cipher-error"), TEXTS.ar.errNoCipher);
    await page.fill("#ciphertext", "ct");
    await page.click("#decrypt-btn");
    await page.click('.lang-btn[data-lang="zh"]');
    assert.equal(await text(page, "#cipher-error"), "");
    assert.equal(await text(page, "#pw-error"), TEXTS.zh.errNoPw);
    await chooseLocalFile(page, "big.kvenc", 8388609);
    assert.equal(await text(page, "#cipher-error"), TEXTS.zh.errFileMax);
    await page.click('.lang-btn[data-lang="en"]');
    assert.equal(await text(page, "#cipher-error"), TEXTS.en.errFileMax);
    await closePage(page);
  });
});

describe("focus", () => {
  test("after a wrong password the password is focused and selected, so typing replaces it", async () => {
    const page = await open({ locale: "en-US" });
    await queueAnswers(page, [{ reject: { kind: "auth", arg: "", message: "s" } }]);
    await submit(page, "ct", "wrong");
    const state = await page.evaluate(() => {
      const pw = document.getElementById("password");
      return { focused: document.activeElement === pw, start: pw.selectionStart, end: pw.selectionEnd };
    });
    assert.deepEqual(state, { focused: true, start: 0, end: 5 });
    await page.keyboard.type("right");
    assert.equal(await page.inputValue("#password"), "right");
    await closePage(page);
  });

  test("after a file loads the password field has the focus", async () => {
    const page = await open({ locale: "en-US" });
    await page.setInputFiles("#file-picker", { name: "a.kvenc", mimeType: "application/octet-stream",
      buffer: Buffer.from("x") });
    await page.waitForFunction(() => document.getElementById("ciphertext").value !== "");
    assert.equal(await page.evaluate(() => document.activeElement.id), "password");
    await closePage(page);
  });
});

test("in Arabic the Latin runs of the load button and the fields' placeholders are isolated", async () => {
  const page = await open({ locale: "ar-EG" });
  const button = await page.evaluate(() => {
    const b = document.getElementById("btn-load-file");
    return { text: b.textContent, isolates: Array.from(b.querySelectorAll("bdi"), (e) => [e.dir, e.textContent]) };
  });
  assert.deepEqual(button, { text: TEXTS.ar.loadFile, isolates: [["ltr", ".kvenc"]] });
  assert.equal(await page.getAttribute("#ciphertext", "placeholder"),
    "\u2067الصق رسالة \u2066-----BEGIN KAVRIN MESSAGE-----\u2069 أو حمّل ملف \u2066.kvenc\u2069...\u2069");
  assert.equal(await page.getAttribute("#password", "placeholder"), `\u2067${TEXTS.ar.pwPh}\u2069`);
  // The plaintext view is left to right while it is empty (dir="auto").
  assert.equal(await page.getAttribute("#plaintext-view", "placeholder"), `\u2067${TEXTS.ar.plainPh}\u2069`);
  // Left to right again, nothing is wrapped.
  await page.click('.lang-btn[data-lang="en"]');
  assert.equal(await page.evaluate(() => document.querySelectorAll("#btn-load-file bdi").length), 0);
  assert.equal(await page.getAttribute("#ciphertext", "placeholder"), TEXTS.en.cipherPh);
  await closePage(page);
});
