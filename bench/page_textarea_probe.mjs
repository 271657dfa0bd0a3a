// Probe: how long WebKitGTK takes to show a large text in the plaintext view
// under different styles. Runs MiniBrowser through WebKitWebDriver under Xvfb.
//   xvfb-run -a node bench/page_textarea_probe.mjs
import { spawn } from "node:child_process";
import { startPageServer } from "../tests/page/harness.mjs";

const port = 4444 + Math.floor(Math.random() * 1000);
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
const base = `http://127.0.0.1:${port}`;
async function wd(method, path, body) {
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(base + path, { method, headers: { "content-type": "application/json" },
        body: body && JSON.stringify(body) });
      const j = await r.json();
      if (j.value && j.value.error) throw new Error(`${j.value.error}: ${j.value.message}`);
      return j.value;
    } catch (e) {
      if (i > 50 || !String(e).includes("fetch failed")) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}
const server = await startPageServer();
const s = await wd("POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {
  binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", args: ["--automation"] } } } });
const sid = s.sessionId;
const exec = (script, args = []) => wd("POST", `/session/${sid}/execute/async`, { script, args });
try {
  await wd("POST", `/session/${sid}/window/rect`, { width: 820, height: 700 });
  const variants = process.argv.slice(2).length ? process.argv.slice(2) : ["default"];
  for (const kind of ["cjk", "b64"]) {
    for (const mib of (process.env.MIBS || "1,4").split(",").map(Number)) {
      for (const variant of variants) {
        await wd("POST", `/session/${sid}/url`, { url: server.origin + "/" });
        const ms = await exec(`
          const done = arguments[arguments.length - 1];
          const [kind, mib, variant] = arguments;
          const view = document.getElementById("plaintext-view");
          let text;
          if (kind === "cjk") {
            const line = "青岚密卷 offline decrypt 数据 0123456789 — 原数据仅驻留内存 abcdefghij 测试行\\n";
            text = line.repeat(Math.ceil(mib * 1048576 / new TextEncoder().encode(line).length));
          } else {
            text = "QUJD".repeat(mib * 1048576 / 4);
          }
          const hideFirst = variant.includes("hidden");
          for (const decl of variant.split(";")) {
            const [prop, value] = decl.split("=");
            if (prop && value !== undefined) view.style.setProperty(prop, value);
            if (prop === "wrap") view.setAttribute("wrap", value);
          }
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const t0 = performance.now();
            if (hideFirst) view.style.display = "none";
            view.value = text;
            const t1 = performance.now();
            if (hideFirst) view.style.display = "";
            const h = view.scrollHeight;
            const t2 = performance.now();
            requestAnimationFrame(() => requestAnimationFrame(() => {
              const t3 = performance.now();
              done([t1 - t0, t2 - t1, t3 - t2, t3 - t0].map((x) => (x / 1000).toFixed(2)).join(" / "));
            }));
          }));`, [kind, mib, variant]);
        console.log(`${kind} ${mib} MiB ${variant}: set/layout/paint/total ${ms} s`);
      }
    }
  }
} finally {
  await wd("DELETE", `/session/${sid}`).catch(() => {});
  driver.kill();
  await server.close();
}
