// Timing of the page in WebKitGTK (MiniBrowser driven by WebKitWebDriver,
// the page served from a loopback origin, a stand-in for window.kavrin):
//   - an 8 MiB file chosen and submitted: submit event -> Decrypt called;
//   - a 4 MiB answer (text lines, one Base64 line): answer -> visible
//     (two animation frames later), and the longest gap between countdown
//     ticks in the 2 s that follow;
//   - an error line filling: how far the elements below it move.
// Run: xvfb-run -a -s "-screen 0 1280x800x24" node bench/page_bench.mjs
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startPageServer } from "../tests/page/harness.mjs";
import { startMiniBrowser } from "./webkit_driver.mjs";

// Installed after each load: records when Decrypt is called, answers when told.
const FAKE = `
  window.__bench = { calls: [] };
  window.kavrin = {
    Decrypt(c, p) {
      window.__bench.calls.push({ at: performance.now(), n: c.length });
      return new Promise((resolve) => { window.__bench.answer = resolve; });
    },
    WipeNow: () => Promise.resolve(),
    SetDarkTheme: () => Promise.resolve(),
  };`;

const dir = mkdtempSync(join(tmpdir(), "kavrin-page-bench-"));
const server = await startPageServer();
const browser = await startMiniBrowser();
const { exec, execAsync, find } = browser;
const runs = Number(process.env.RUNS || 3);
const fmt = (ms) => `${(ms / 1000).toFixed(3)} s`;

async function fresh() {
  await browser.go(`${server.origin}/`);
  await exec(FAKE);
}

try {
  const file = join(dir, "big.kvenc");
  writeFileSync(file, Buffer.alloc(8 * 1024 * 1024, 0x41));
  for (let i = 0; i < runs; i++) {
    await fresh();
    await browser.cmd("POST", `/element/${await find("#file-picker")}/value`, { text: file });
    await execAsync(`const done = arguments[0];
      const f = () => document.getElementById("ciphertext").value.startsWith("[") ? done() : setTimeout(f, 20); f();`);
    await browser.cmd("POST", `/element/${await find("#password")}/value`, { text: "pw" });
    await exec(`document.addEventListener("submit", () => { window.__bench.submitAt = performance.now(); }, true);`);
    await browser.cmd("POST", `/element/${await find("#decrypt-btn")}/click`, {});
    const r = await exec(`return [window.__bench.submitAt, window.__bench.calls[0].at, window.__bench.calls[0].n]`);
    console.log(`8 MiB file: submit -> Decrypt called: ${fmt(r[1] - r[0])} (${r[2]} bytes)`);
  }

  for (const kind of ["text lines", "one Base64 line"]) {
    for (let i = 0; i < runs; i++) {
      await fresh();
      await browser.cmd("POST", `/element/${await find("#ciphertext")}/value`, { text: "ct" });
      await browser.cmd("POST", `/element/${await find("#password")}/value`, { text: "pw" });
      await browser.cmd("POST", `/element/${await find("#decrypt-btn")}/click`, {});
      const r = await execAsync(`const done = arguments[arguments.length - 1];
        const kind = arguments[0];
        const size = 4 * 1024 * 1024;
        const line = "青岚密卷 offline decrypt 数据 0123456789 — 原数据仅驻留内存 abcdefghij 测试行\\n";
        const bytes = new TextEncoder().encode(kind === "text lines" ? line.repeat(Math.floor(size / 100)) : "QUJD".repeat(size / 4));
        const label = document.getElementById("ttl-label");
        const ticks = [];
        new MutationObserver(() => ticks.push(performance.now())).observe(label, { childList: true });
        const t0 = performance.now();
        window.__bench.answer({ sessionId: 1, isBinary: false, ttlMs: 10000, plainBytes: bytes.slice() });
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const visible = performance.now() - t0;
          setTimeout(() => {
            let gap = 0;
            for (let k = 1; k < ticks.length; k++) gap = Math.max(gap, ticks[k] - ticks[k - 1]);
            done([visible, gap, document.getElementById("plaintext-view").value.length, bytes.length]);
          }, 2000);
        }));`, kind);
      console.log(`4 MiB answer (${kind}, ${r[3]} bytes): answer -> visible ${fmt(r[0])}; ` +
        `longest gap between ticks after it ${fmt(r[1])}; view holds ${r[2]} characters`);
    }
  }

  await fresh();
  const shift = await exec(`
    const pos = () => ["#password", "#decrypt-btn", "#output-panel"].map((q) => document.querySelector(q).getBoundingClientRect().top);
    const before = pos();
    document.getElementById("decrypt-btn").click();
    const afterCipher = pos();
    document.getElementById("ciphertext").value = "ct";
    document.getElementById("decrypt-btn").click();
    const afterPw = pos();
    return [before, afterCipher, afterPw].map((p) => p.map((v, k) => v - before[k]));`);
  console.log(`error lines filling: movement of password, decrypt button, output panel (px): ${JSON.stringify(shift.slice(1))}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}
