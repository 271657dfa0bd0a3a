// Probe: how long WebKitGTK takes to show a large text in the plaintext view
// under different styles. Runs MiniBrowser through WebKitWebDriver under Xvfb.
//   MIBS=1,4 xvfb-run -a node bench/page_textarea_probe.mjs [variant ...]
// A variant is "default", "hidden" (value set while not rendered), or CSS
// declarations such as "white-space=pre;contain=strict" ("wrap=off" sets the attribute).
import { startPageServer } from "../tests/page/harness.mjs";
import { startMiniBrowser } from "./webkit_driver.mjs";

const server = await startPageServer();
const browser = await startMiniBrowser();
try {
  const variants = process.argv.slice(2).length ? process.argv.slice(2) : ["default"];
  for (const kind of ["cjk", "b64"]) {
    for (const mib of (process.env.MIBS || "1,4").split(",").map(Number)) {
      for (const variant of variants) {
        await browser.go(`${server.origin}/`);
        const ms = await browser.execAsync(`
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
          }));`, kind, mib, variant);
        console.log(`${kind} ${mib} MiB ${variant}: set/layout/paint/total ${ms} s`);
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
