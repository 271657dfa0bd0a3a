// The page's content-security policy: inline script and style, and anything
// from another origin, are refused; the page itself needs no exception.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { frontendDir, startPageServer, startForeignServer, launchBrowser, openPage, closePage } from "./harness.mjs";

let chromium;
let foreign;
before(async () => {
  chromium = await launchBrowser();
  foreign = await startForeignServer();
});
after(async () => {
  await chromium?.close();
  await foreign?.close();
});

const recordViolations = () => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.effectiveDirective));
};

// The page's own document with forbidden things added after its policy.
function probeDocument(other) {
  const page = readFileSync(join(frontendDir, "index.html"), "utf8");
  return page
    .replace("</head>", `<style>body{outline:9px solid red}</style>
<link rel="stylesheet" href="${other}/x.css">
<script>window.__inlineRan = true;</script>
<script src="${other}/x.js"></script>
</head>`)
    .replace("<main>", `<main><img id="probe-img" alt="" src="${other}/x.png"><div id="probe-attr" style="outline:5px solid red"></div>`);
}

// With the header the real scheme handler sends, and with the document's meta element alone.
for (const policyHeader of [true, false]) {
  test(`inline and other-origin script, style, image and fetch are refused (policy header ${policyHeader ? "and" : "off, only"} meta)`, async (t) => {
    const server = await startPageServer({ policyHeader, extraDocuments: { "/probe.html": probeDocument(foreign.origin) } });
    t.after(() => server.close());
    foreign.hits.length = 0;
    const page = await openPage(chromium.browser, server.origin, { path: "/probe.html", locale: "en-US",
      initScripts: [recordViolations] });
    const state = await page.evaluate(async (other) => {
      let fetched;
      try {
        await fetch(`${other}/data.txt`);
        fetched = "loaded";
      } catch {
        fetched = "refused";
      }
      return {
        inlineRan: window.__inlineRan === true, foreignRan: window.__foreignRan === true,
        bodyOutline: getComputedStyle(document.body).outlineStyle,
        attrOutline: getComputedStyle(document.getElementById("probe-attr")).outlineStyle,
        imgLoaded: document.getElementById("probe-img").naturalWidth > 0,
        fetched,
        appRan: document.getElementById("ui-title").textContent.startsWith("Kavrin — "),
      };
    }, foreign.origin);
    assert.deepEqual(state, { inlineRan: false, foreignRan: false, bodyOutline: "none", attrOutline: "none",
      imgLoaded: false, fetched: "refused", appRan: true });
    const violations = new Set(await page.evaluate(() => window.__violations));
    for (const d of ["script-src-elem", "style-src-elem", "style-src-attr", "img-src", "connect-src"]) {
      assert.ok(violations.has(d), `${d} reported`);
    }
    assert.deepEqual(foreign.hits, []);
    await closePage(page);
  });
}

test("the page's own flows raise no policy violation and fetch nothing from elsewhere", async (t) => {
  const server = await startPageServer();
  t.after(() => server.close());
  const requests = [];
  const page = await openPage(chromium.browser, server.origin, { locale: "ar-EG", initScripts: [recordViolations] });
  page.on("request", (r) => requests.push(r.url()));
  await page.click("#decrypt-btn");
  await page.fill("#ciphertext", "ct");
  await page.fill("#password", "pw");
  await page.click("#toggle-pw");
  await page.click("#decrypt-btn");
  await page.waitForFunction(() => document.getElementById("plaintext-view").value === "hi");
  await page.click("#copy-plain");
  await page.waitForFunction(() => document.querySelector(".tip").textContent !== "");
  await page.click("#theme-toggle");
  await page.click('.lang-btn[data-lang="zh"]');
  await page.click("#wipe-btn");
  await page.waitForFunction(() => document.getElementById("plaintext-view").value === "");
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(requests, []);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
