// The document as served, before and after the script runs: head, tree and
// attributes, the Chinese texts at load, the two palettes, right-to-left,
// the hidden file input and a layout that does not move when errors appear.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { TEXTS, POLICY, useServerAndBrowser, openPage, closePage } from "./harness.mjs";

const TOKENS = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "data", "tokens.json"), "utf8"));

const shared = useServerAndBrowser();
const open = (options) => openPage(shared.chromium.browser, shared.server.origin, options);

// Where each catalogue text sits in the document.
const TEXT_PLACES = {
  title: "#ui-title", pill: "#ui-pill", sub: "#ui-subtitle", lblCipher: "#lbl-cipher",
  loadFile: "#btn-load-file", lblPw: "#lbl-pw", showPw: "#toggle-pw", pwWarn: "#pw-warn",
  decryptBtn: "#decrypt-btn", wipeBtn: "#wipe-btn", outHeading: "#out-heading",
  copyBtn: "#btn-copy-txt", copiedBtn: "#btn-copied-txt", idleStatus: "#ttl-label", light: "#theme-toggle",
};
const PLACEHOLDERS = { cipherPh: "#ciphertext", pwPh: "#password", plainPh: "#plaintext-view" };

describe("document before the script runs", () => {
  test("head, title, policy and the Chinese dark page at load", async () => {
    const page = await open({ javaScriptEnabled: false });
    const head = await page.evaluate(() => Array.from(document.head.children, (e) =>
      [e.tagName.toLowerCase(), e.getAttribute("charset") ?? e.getAttribute("name") ?? e.getAttribute("http-equiv")
        ?? e.getAttribute("rel") ?? "", e.getAttribute("content") ?? e.getAttribute("href") ?? e.textContent]));
    assert.deepEqual(head, [
      ["meta", "utf-8", ""],
      ["meta", "viewport", "width=device-width, initial-scale=1"],
      ["meta", "color-scheme", "dark"],
      ["meta", "Content-Security-Policy", POLICY],
      ["title", "", "Kavrin · 青岚密卷 — 离线解密器（默认深色 · 仅内存 · 10秒自动销毁）"],
      ["link", "stylesheet", "/styles.css"],
    ]);
    assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
    assert.equal(await page.getAttribute("html", "dir"), null);
    for (const [key, selector] of Object.entries(TEXT_PLACES)) {
      assert.equal(await page.textContent(selector), TEXTS.zh[key], key);
    }
    for (const [key, selector] of Object.entries(PLACEHOLDERS)) {
      assert.equal(await page.getAttribute(selector, "placeholder"), TEXTS.zh[key], key);
    }
    const last = await page.evaluate(() => {
      const s = document.body.lastElementChild;
      return [s.tagName, s.getAttribute("src"), s.defer, s.async, s.type];
    });
    assert.deepEqual(last, ["SCRIPT", "/app.js", false, false, ""]);
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, "rgb(4, 8, 20)");
    await closePage(page);
  });

  test("the elements the script and the style sheet rely on carry their attributes", async () => {
    const page = await open({ javaScriptEnabled: false });
    const rows = [
      ["#decrypt-form", "novalidate", ""], ["#decrypt-form", "class", "panel"],
      [".lang-group", "role", "group"], [".lang-group", "aria-label", "Language"],
      ['.lang-btn[data-lang="ar"]', "dir", "rtl"], ["#theme-toggle", "aria-label", "切换深色或浅色模式"],
      ["#file-picker", "type", "file"], ["#file-picker", "accept", ".kvenc,.pqenc,.txt"],
      ["#btn-load-file", "for", "file-picker"], ["#btn-load-file", "class", "btn btn-sm"],
      ["#ciphertext", "dir", "ltr"], ["#ciphertext", "required", ""], ["#ciphertext", "spellcheck", "false"],
      ["#ciphertext", "autocapitalize", "none"], ["#ciphertext", "autocorrect", "off"],
      ["#ciphertext", "aria-describedby", "cipher-error"], ["#cipher-error", "aria-live", "polite"],
      ["#password", "type", "password"], ["#password", "autocomplete", "current-password"],
      ["#password", "enterkeyhint", "done"], ["#password", "aria-describedby", "pw-error"],
      ["#password", "dir", "ltr"], ["#toggle-pw", "aria-pressed", "false"],
      ["#toggle-pw", "aria-describedby", "pw-warn"], ["#pw-warn", "class", "visually-hidden"],
      ["#decrypt-btn", "type", "submit"], ["#wipe-btn", "class", "btn btn-danger"],
      ["#output-panel", "aria-labelledby", "out-heading"], ["#copy-plain", "command", "--copy"],
      ["#copy-plain", "commandfor", "plaintext-view"], ["#copy-plain", "aria-label", "复制解密原数据"],
      ["#btn-copy-txt", "aria-hidden", "true"], ["#btn-copied-txt", "aria-hidden", "true"],
      ["#copy-plain + .tip", "role", "status"], ["#ttl-bar", "max", "10000"], ["#ttl-bar", "value", "0"],
      ["#ttl-bar", "aria-label", "内存自动销毁倒计时"], ["#ttl-label", "role", "status"],
      ["#ttl-label", "aria-live", "polite"], ["#plaintext-view", "dir", "auto"], ["#plaintext-view", "readonly", ""],
    ];
    const actual = await page.evaluate((r) => r.map(([sel, attr]) => document.querySelector(sel)?.getAttribute(attr)), rows);
    rows.forEach(([sel, attr, expected], i) => assert.equal(actual[i], expected, `${sel} ${attr}`));
    const langs = await page.evaluate(() => Array.from(document.querySelectorAll(".lang-btn"),
      (b) => [b.dataset.lang, b.textContent, b.getAttribute("aria-pressed")]));
    assert.deepEqual(langs, [["zh", "中文", "true"], ["en", "EN", "false"], ["ar", "العربية", "false"]]);
    // Nothing inline anywhere in the document.
    assert.equal(await page.evaluate(() => document.querySelectorAll("[style], style, script:not([src])").length), 0);
    await closePage(page);
  });
});

// Records, from the document's start, every change of the root's language and
// direction and of the body's hidden attribute, in order, and what is laid
// out while the parser waits for the script.
function recordFirstLayout() {
  const log = { changes: [], beforeScript: null };
  window.__firstLayout = log;
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes" && (r.target === document.documentElement || r.target === document.body)) {
        log.changes.push([r.target.tagName, r.attributeName, r.target.getAttribute(r.attributeName)]);
      }
      for (const node of r.addedNodes) {
        // The parser has reached the script and waits for it to arrive.
        if (node.tagName === "SCRIPT" && log.beforeScript === null) {
          log.beforeScript = {
            hidden: document.body.hidden, lang: document.documentElement.lang,
            boxes: ["body", "#ui-title", "#decrypt-form", "#ttl-label"]
              .map((s) => document.querySelector(s).getClientRects().length),
          };
        }
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["lang", "dir", "hidden"] });
}

describe("first layout", () => {
  const cases = [
    ["en-US", "/", "en", "ltr"], ["ar-EG", "/", "ar", "rtl"], ["zh-CN", "/", "zh-CN", "ltr"],
    ["zh-CN", "/#lang=ar&scheme=light&status=wiped&n=1", "ar", "rtl"],
  ];
  for (const [locale, path, lang, dir] of cases) {
    test(`nothing is laid out before the language and direction are final (${locale} ${path})`, async () => {
      const page = await open({ locale, path, initScripts: [recordFirstLayout] });
      const log = await page.evaluate(() => window.__firstLayout);
      assert.deepEqual(log.beforeScript, { hidden: true, lang: "zh-CN", boxes: [0, 0, 0, 0] });
      // The body is shown last, after the root has its final language and direction.
      assert.deepEqual(log.changes.at(-1), ["BODY", "hidden", null]);
      const root = log.changes.filter(([tag]) => tag === "HTML");
      assert.deepEqual(root.at(-1), ["HTML", "dir", dir]);
      assert.deepEqual(root.filter(([, name]) => name === "lang").at(-1), ["HTML", "lang", lang]);
      assert.equal(log.changes.filter(([tag]) => tag === "BODY").length, 1);
      assert.ok(await page.locator("#ui-title").isVisible());
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }
});

describe("palettes", () => {
  const cases = [["light", "light"], ["dark", "dark"], ["Light", "dark"], ["dim", "dark"]];
  for (const [content, palette] of cases) {
    test(`meta content "${content}" gives every ${palette} token`, async () => {
      const page = await open({ javaScriptEnabled: false });
      await page.evaluate((c) => { document.querySelector('meta[name="color-scheme"]').content = c; }, content);
      const got = await page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
      }, Object.keys(TOKENS));
      for (const [name, values] of Object.entries(TOKENS)) assert.equal(got[name], values[palette], name);
      const used = await page.evaluate(() => [getComputedStyle(document.documentElement).colorScheme,
        getComputedStyle(document.querySelector(".panel")).boxShadow]);
      assert.equal(used[0], palette);
      assert.match(used[1], palette === "light" ? /rgba\(15, 23, 42, 0\.12\) 0px 16px 38px -18px/
        : /rgba\(0, 0, 0, 0\.72\) 0px 22px 52px -20px/);
      await closePage(page);
    });
  }
});

describe("layout", () => {
  test("in Arabic the header and form mirror while the secret fields stay left to right", async () => {
    const page = await open({ locale: "ar-EG" });
    const boxes = await page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      return { header: r(".header"), brand: r(".brand-wrap"), zh: r('.lang-btn[data-lang="zh"]'),
        en: r('.lang-btn[data-lang="en"]'), load: r("#btn-load-file"), label: r('label[for="ciphertext"]'),
        toggle: r("#toggle-pw"), pw: r("#password") };
    });
    assert.ok(Math.abs(boxes.brand.right - boxes.header.right) < 1, "title block at the right");
    assert.ok(boxes.zh.left > boxes.en.left, "language buttons run right to left");
    assert.ok(boxes.load.right < boxes.label.left, "file button at the left end of its row");
    assert.ok(boxes.toggle.right <= boxes.pw.left, "password toggle at the left");
    const fields = await page.evaluate(() => ["#ciphertext", "#password"].map((s) => {
      const st = getComputedStyle(document.querySelector(s));
      return [st.direction, st.unicodeBidi];
    }));
    assert.deepEqual(fields, [["ltr", "isolate"], ["ltr", "isolate"]]);
    await closePage(page);
  });

  test("the file input is never visible and its label opens a chooser for the three extensions", async () => {
    const page = await open({ locale: "en-US" });
    const box = await page.locator("#file-picker").boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("file-picker")).clipPath), "inset(50%)");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#btn-load-file")]);
    assert.equal(chooser.isMultiple(), false);
    assert.equal(await chooser.element().getAttribute("accept"), ".kvenc,.pqenc,.txt");
    await closePage(page);
  });

  for (const [locale, width] of [["en-US", 580], ["zh-CN", 820], ["ar-EG", 580]]) {
    test(`error lines fill without moving anything (${locale}, ${width} px)`, async () => {
      const page = await open({ locale, viewport: { width, height: 700 } });
      const positions = () => page.evaluate(() => ["#password", "#decrypt-btn", "#output-panel"]
        .map((s) => document.querySelector(s).getBoundingClientRect().top));
      const before = await positions();
      await page.click("#decrypt-btn");
      assert.notEqual(await page.textContent("#cipher-error"), "");
      assert.deepEqual(await positions(), before);
      await page.fill("#ciphertext", "ct");
      await page.click("#decrypt-btn");
      assert.notEqual(await page.textContent("#pw-error"), "");
      assert.deepEqual(await positions(), before);
      await closePage(page);
    });
  }

  test("copy feedback: the check mark replaces the copy label on success only; the tip shows for both", async () => {
    const page = await open({ javaScriptEnabled: false });
    const look = () => page.evaluate(() => {
      const d = (id) => getComputedStyle(document.getElementById(id)).display;
      return [d("btn-copy-txt"), d("btn-copied-txt"), getComputedStyle(document.querySelector(".tip")).opacity];
    });
    const set = (attr) => page.evaluate((a) => {
      const b = document.getElementById("copy-plain");
      b.removeAttribute("data-copied");
      b.removeAttribute("data-failed");
      if (a) b.setAttribute(a, "");
    }, attr);
    const copyShown = (await look()).slice(0, 2);
    assert.equal(copyShown[1], "none");
    await set("data-copied");
    await page.waitForTimeout(200); // the tip's fade
    const copied = await look();
    assert.deepEqual([copied[0], copied[2]], ["none", "1"]);
    assert.notEqual(copied[1], "none");
    await set("data-failed");
    await page.waitForTimeout(200);
    const failed = await look();
    assert.deepEqual(failed.slice(0, 2), copyShown);
    assert.equal(failed[2], "1");
    await closePage(page);
  });
});
