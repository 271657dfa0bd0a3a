// A minimal W3C WebDriver client for the page benchmarks: starts
// WebKitWebDriver, opens a session on WebKitGTK's MiniBrowser and sends
// commands. Run under a display (xvfb-run).
import { spawn } from "node:child_process";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

export async function startMiniBrowser() {
  const port = 20000 + Math.floor(Math.random() * 20000);
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  const wd = async (method, path, body) => {
    for (let attempt = 0; ; attempt++) {
      try {
        const r = await fetch(base + path, { method, headers: { "content-type": "application/json" },
          body: body && JSON.stringify(body) });
        const j = await r.json();
        if (j.value && j.value.error) throw new Error(`${j.value.error}: ${j.value.message}`);
        return j.value;
      } catch (e) {
        if (attempt > 100 || !String(e).includes("fetch failed")) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  };
  const { sessionId } = await wd("POST", "/session", { capabilities: { alwaysMatch: {
    "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } } });
  const s = `/session/${sessionId}`;
  await wd("POST", `${s}/timeouts`, { script: 600000 });
  await wd("POST", `${s}/window/rect`, { width: 820, height: 700 });
  return {
    cmd: (method, path, body) => wd(method, s + path, body),
    go: (url) => wd("POST", `${s}/url`, { url }),
    exec: (script, ...args) => wd("POST", `${s}/execute/sync`, { script, args }),
    execAsync: (script, ...args) => wd("POST", `${s}/execute/async`, { script, args }),
    find: async (css) => Object.values(await wd("POST", `${s}/element`, { using: "css selector", value: css }))[0],
    close: async () => {
      await wd("DELETE", s).catch(() => {});
      driver.kill();
    },
  };
}
