// Accessibility audit with axe-core in both colour schemes and all three
// languages, in a busy state (plaintext, countdown, copy tip, error line).
// Structural findings fail. Two kinds of finding come from texts and colours
// the document fixes and are reported as diagnostics instead: the contrast of
// the palette, and accessible names that are fixed Chinese labels while the
// visible text follows the chosen language.
const REPORTED = new Set(["color-contrast", "label-content-name-mismatch"]);
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { LANGS, useServerAndBrowser, openPage, closePage } from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const shared = useServerAndBrowser();

for (const scheme of ["dark", "light"]) {
  for (const lang of LANGS) {
    test(`axe: ${scheme}, ${lang}`, async (t) => {
      const page = await openPage(shared.chromium.browser, shared.server.origin, { locale: "en-US",
        initScripts: [{ content: axeSource }] });
      await page.click(`.lang-btn[data-lang="${lang}"]`);
      if (scheme === "light") await page.click("#theme-toggle");
      await page.fill("#ciphertext", "ct");
      await page.fill("#password", "pw");
      await page.click("#decrypt-btn");
      await page.waitForFunction(() => document.getElementById("plaintext-view").value !== "");
      await page.click("#copy-plain");
      await page.waitForFunction(() => document.querySelector(".tip").textContent !== "");
      await page.fill("#ciphertext", "");
      await page.click("#decrypt-btn");
      await page.waitForTimeout(200); // let the tip's fade finish before colours are measured
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
      const reported = result.violations.filter((v) => REPORTED.has(v.id));
      const structural = result.violations.filter((v) => !REPORTED.has(v.id));
      assert.deepEqual(structural.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`), []);
      for (const v of reported) {
        for (const n of v.nodes) {
          const d = n.any[0]?.data ?? {};
          t.diagnostic(v.id === "color-contrast"
            ? `contrast ${scheme}/${lang}: ${n.target.join(" ")} ${d.fgColor} on ${d.bgColor} = ${d.contrastRatio}:1 (needs ${d.expectedContrastRatio})`
            : `${v.id} ${scheme}/${lang}: ${n.target.join(" ")}`);
        }
      }
      await closePage(page);
    });
  }
}
