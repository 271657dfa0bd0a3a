// The page's behaviour: sends the form to the program through window.kavrin,
// shows the answer for its time-to-live, wipes on request, switches language
// and colour scheme, copies the plaintext. Every byte array it makes is filled
// with zeros before it is dropped; nothing is stored.
"use strict";
(() => {
  const DICT = Object.freeze({
    en: Object.freeze({
      htmlLang: "en",
      dir: "ltr",
      light: "☀ Light",
      dark: "☾ Dark",
      title: "Kavrin — Offline Post-Quantum Decryptor",
      pill: "● Air-Gapped Mode",
      sub: "Zero Network · Decrypt-Only · Plaintext Wiped from RAM After 10s",
      lblCipher: "Encrypted Ciphertext",
      loadFile: "Load .kvenc into RAM",
      cipherPh: "Paste -----BEGIN KAVRIN MESSAGE----- ciphertext or load a .kvenc file...",
      lblPw: "Encryption Password",
      pwPh: "Enter encryption password...",
      showPw: "Show",
      hidePw: "Hide",
      pwWarn: "Revealing the password displays it in plain text on screen.",
      decryptBtn: "⚡ Decrypt in Local RAM (10s Display)",
      wipeBtn: "Wipe All RAM Now",
      outHeading: "Decrypted Plaintext (Volatile RAM Only)",
      copyBtn: "Copy Plaintext",
      copiedBtn: "✓ Copied",
      copiedTip: "Copied",
      failedTip: "Failed",
      idleStatus: "Waiting for decryption: zero plaintext in RAM.",
      plainPh: "Decrypted data appears here for 10 seconds, then auto-wipes from RAM and screen.",
      wipedStatus: "✓ Plaintext wiped from RAM and screen.",
      expiredStatus: "⏱ 10s expired: plaintext auto-wiped from RAM and screen.",
      errFileMax: "Ciphertext file exceeds the 8 MiB RAM limit.",
      fileLoaded: "[Loaded ciphertext in RAM: ${name} (${size} bytes)]",
      errNoCipher: "Please paste or load the ciphertext to decrypt.",
      errNoPw: "Please enter the encryption password.",
      decrypting: "Verifying and decrypting in local RAM...",
      countdown: "⏱ Plaintext in RAM only — auto-wiping in ${s}s...",
      errGeneric: "Decryption failed",
    }),
    zh: Object.freeze({
      htmlLang: "zh-CN",
      dir: "ltr",
      light: "☀ 浅色",
      dark: "☾ 深色",
      title: "Kavrin · 青岚密卷（离线抗量子解密器）",
      pill: "● 离线隔离模式",
      sub: "不联网 · 仅提供解密 · 原数据写入内存显示 10 秒后自动删除",
      lblCipher: "加密的密文",
      loadFile: "从 .kvenc 文件载入内存",
      cipherPh: "粘贴 -----BEGIN KAVRIN MESSAGE----- 密文或载入 .kvenc 文件...",
      lblPw: "加密密码",
      pwPh: "输入加密密码...",
      showPw: "显示密码",
      hidePw: "隐藏密码",
      pwWarn: "开启后密码将明文显示在屏幕上。",
      decryptBtn: "⚡ 本地内存解密（显示 10 秒）",
      wipeBtn: "立即清除全部内存",
      outHeading: "解密原数据（仅内存态）",
      copyBtn: "复制原数据",
      copiedBtn: "✓ 已复制",
      copiedTip: "已复制",
      failedTip: "复制失败",
      idleStatus: "等待解密：内存中无驻留原数据。",
      plainPh: "解密后的原数据将在此显示 10 秒，到期后自动从内存与界面彻底清除。",
      wipedStatus: "✓ 原数据已从内存与界面彻底清除。",
      expiredStatus: "⏱ 10 秒到期：原数据已从内存与界面自动销毁。",
      errFileMax: "密文文件超出 8 MiB 内存上限。",
      fileLoaded: "[已载入内存密文文件: ${name} (${size} 字节)]",
      errNoCipher: "请输入或载入需要解密的密文。",
      errNoPw: "请输入加密密码。",
      decrypting: "正在本地内存中验证并解密...",
      countdown: "⏱ 原数据仅驻留内存，将在 ${s} 秒后自动销毁...",
      errGeneric: "解密失败",
    }),
    ar: Object.freeze({
      htmlLang: "ar",
      dir: "rtl",
      light: "☀ فاتح",
      dark: "☾ داكن",
      title: "Kavrin — أداة فك التشفير المحلية المقاومة للكمّ",
      pill: "● معزول عن الإنترنت",
      sub: "بدون شبكة · فك تشفير فقط · تُمسح البيانات من الذاكرة تلقائياً بعد 10 ثوانٍ",
      lblCipher: "النص المشفّر",
      loadFile: "تحميل ملف .kvenc في الذاكرة",
      cipherPh: "الصق رسالة -----BEGIN KAVRIN MESSAGE----- أو حمّل ملف .kvenc...",
      lblPw: "كلمة مرور التشفير",
      pwPh: "أدخل كلمة مرور التشفير...",
      showPw: "إظهار",
      hidePw: "إخفاء",
      pwWarn: "إظهار كلمة المرور يعرضها كنص واضح على الشاشة.",
      decryptBtn: "⚡ فك التشفير في الذاكرة (عرض 10 ثوانٍ)",
      wipeBtn: "مسح الذاكرة فوراً",
      outHeading: "البيانات الأصلية المفكوكة (في الذاكرة فقط)",
      copyBtn: "نسخ البيانات",
      copiedBtn: "✓ تم النسخ",
      copiedTip: "تم النسخ",
      failedTip: "فشل النسخ",
      idleStatus: "بانتظار فك التشفير: لا توجد بيانات في الذاكرة.",
      plainPh: "تظهر البيانات المفكوكة هنا لمدة 10 ثوانٍ ثم تُمسح تلقائياً من الذاكرة والشاشة.",
      wipedStatus: "✓ تم مسح البيانات الأصلية من الذاكرة والشاشة.",
      expiredStatus: "⏱ انتهت 10 ثوانٍ: تم مسح البيانات تلقائياً من الذاكرة والشاشة.",
      errFileMax: "يتجاوز ملف النص المشفّر حد 8 MiB في الذاكرة.",
      fileLoaded: "[تم تحميل الملف المشفّر في الذاكرة: ${name} (${size} بايت)]",
      errNoCipher: "يرجى لصق أو تحميل النص المشفّر.",
      errNoPw: "يرجى إدخال كلمة مرور التشفير.",
      decrypting: "جارٍ التحقق وفك التشفير في الذاكرة المحلية...",
      countdown: "⏱ البيانات في الذاكرة فقط — ستُمسح تلقائياً خلال ${s} ثانية...",
      errGeneric: "فشل فك التشفير",
    }),
  });

  const MAX_FILE_BYTES = 8 * 1024 * 1024;
  const TICK_MS = 100;
  const DEFAULT_TTL_MS = 10000;
  const COPY_FEEDBACK_MS = 2000;
  // The view lays out at most this many characters at first and more as the
  // user scrolls towards the end: a web view needs seconds to lay out
  // megabytes of text, which would hide the plaintext and stall the countdown.
  const VIEW_FIRST_CHARS = 32768;
  const FAIL_MARK = "✗ ";

  const byId = (id) => document.getElementById(id);
  const root = document.documentElement;
  const form = byId("decrypt-form");
  const filePicker = byId("file-picker");
  const cipherField = byId("ciphertext");
  const cipherError = byId("cipher-error");
  const pwField = byId("password");
  const pwError = byId("pw-error");
  const togglePw = byId("toggle-pw");
  const decryptBtn = byId("decrypt-btn");
  const wipeBtn = byId("wipe-btn");
  const themeBtn = byId("theme-toggle");
  const ttlBar = byId("ttl-bar");
  const ttlLabel = byId("ttl-label");
  const plainView = byId("plaintext-view");
  const langButtons = Array.from(document.querySelectorAll(".lang-btn"));
  const textTargets = [
    ["ui-title", "title"], ["ui-pill", "pill"], ["ui-subtitle", "sub"],
    ["lbl-cipher", "lblCipher"], ["btn-load-file", "loadFile"], ["lbl-pw", "lblPw"],
    ["pw-warn", "pwWarn"], ["decrypt-btn", "decryptBtn"], ["wipe-btn", "wipeBtn"],
    ["out-heading", "outHeading"], ["btn-copy-txt", "copyBtn"], ["btn-copied-txt", "copiedBtn"],
  ].map(([id, key]) => [byId(id), key]);

  const utf8Encoder = new TextEncoder();
  const utf8Decoder = new TextDecoder("utf-8"); // replaces malformed input with U+FFFD

  let curLang = "en";
  let loadedBinaryBytes = null;
  let fileLoadGeneration = 0; // a read that finishes after a newer choice or an edit is dropped
  let activeSessionId = 0;
  let countdownTimer = null;
  let expiresAtMs = 0;
  let lastMsg = "";
  let renewals = 0; // how often this window has noted a wipe or an expiry
  let viewRest = ""; // the whole plaintext while the view holds only its start
  let viewUsed = 0; // characters of viewRest already in the view
  const timers = new Map();

  const text = (key) => DICT[curLang][key];

  // Only the named fields are substituted, in one pass, so a file name that
  // itself looks like a field is shown as it is.
  const fill = (key, fields) =>
    text(key).replace(/\$\{(name|size|s)\}/g, (whole, field) =>
      Object.hasOwn(fields, field) ? String(fields[field]) : whole);

  const zero = (bytes) => {
    if (bytes) bytes.fill(0);
  };

  const dropLoadedBytes = () => {
    zero(loadedBinaryBytes);
    loadedBinaryBytes = null;
  };

  // The bridge, or undefined; looked up on every call because the shell may
  // add or withdraw it.
  const bridge = () => window.kavrin;

  // WipeNow and SetDarkTheme: skipped without a bridge, failures ignored.
  const callQuietly = async (method, ...args) => {
    const host = bridge();
    if (!host || typeof host[method] !== "function") return;
    try {
      await host[method](...args);
    } catch {
      // The bridge may be shutting down; the page still does its own part.
    }
  };

  // ---- language ----

  const detectLanguage = () => {
    const tag = String(navigator.language || "en").toLowerCase();
    if (tag.startsWith("zh")) return "zh";
    if (tag.startsWith("ar")) return "ar";
    return "en";
  };

  const passwordShown = () => pwField.type === "text";

  const setPasswordShown = (shown) => {
    pwField.type = shown ? "text" : "password";
    togglePw.setAttribute("aria-pressed", shown ? "true" : "false");
    togglePw.textContent = text(shown ? "hidePw" : "showPw");
  };

  const schemeMeta = () => document.querySelector('meta[name="color-scheme"]');
  const isLight = () => {
    const meta = schemeMeta();
    return meta !== null && meta.content === "light";
  };
  const updateThemeButton = () => {
    themeBtn.textContent = text(isLight() ? "dark" : "light");
  };

  const applyLanguage = (lang) => {
    curLang = Object.hasOwn(DICT, lang) ? lang : "en";
    root.lang = text("htmlLang");
    root.dir = text("dir");
    for (const button of langButtons) {
      button.setAttribute("aria-pressed", button.dataset.lang === curLang ? "true" : "false");
    }
    for (const [element, key] of textTargets) element.textContent = text(key);
    cipherField.placeholder = text("cipherPh");
    pwField.placeholder = text("pwPh");
    togglePw.textContent = text(passwordShown() ? "hidePw" : "showPw");
    plainView.placeholder = text("plainPh");
    if (activeSessionId === 0) ttlLabel.textContent = text("idleStatus");
    updateThemeButton();
  };

  const toggleScheme = () => {
    const meta = schemeMeta();
    if (meta === null) return;
    const dark = isLight();
    meta.content = dark ? "dark" : "light";
    callQuietly("SetDarkTheme", dark);
    updateThemeButton();
  };

  // ---- display and countdown ----

  const stopCountdown = () => {
    if (countdownTimer !== null) clearInterval(countdownTimer);
    countdownTimer = null;
  };

  const clearDisplay = (message) => {
    stopCountdown();
    activeSessionId = 0;
    viewRest = "";
    viewUsed = 0;
    plainView.value = "";
    ttlBar.value = 0;
    ttlLabel.textContent = message;
  };

  // An index at or after `at` that does not split a surrogate pair, preferably
  // just after a line break within the following 4096 characters.
  const cutPoint = (textToCut, at) => {
    if (at >= textToCut.length) return textToCut.length;
    const lineEnd = textToCut.indexOf("\n", at);
    if (lineEnd !== -1 && lineEnd - at < 4096) return lineEnd + 1;
    const unit = textToCut.charCodeAt(at);
    return unit >= 0xdc00 && unit <= 0xdfff ? at + 1 : at;
  };

  const showPlaintext = (plain) => {
    if (plain.length <= VIEW_FIRST_CHARS) {
      viewRest = "";
      viewUsed = 0;
      plainView.value = plain;
      return;
    }
    // The view would turn CR LF and CR into LF; the held text does the same.
    viewRest = plain.includes("\r") ? plain.replace(/\r\n?/g, "\n") : plain;
    viewUsed = cutPoint(viewRest, VIEW_FIRST_CHARS);
    plainView.value = viewRest.slice(0, viewUsed);
    plainView.scrollTop = 0;
  };

  // Doubles what the view holds once the user scrolls within two screens of its end.
  const extendView = () => {
    if (viewRest === "") return;
    const { scrollTop, clientHeight, scrollHeight } = plainView;
    if (scrollTop + 3 * clientHeight < scrollHeight) return;
    const end = cutPoint(viewRest, viewUsed * 2);
    const at = plainView.value.length;
    plainView.setRangeText(viewRest.slice(viewUsed, end), at, at, "preserve");
    viewUsed = end;
    if (viewUsed >= viewRest.length) viewRest = "";
  };

  const viewText = () => (viewRest !== "" ? viewRest : plainView.value);

  // Copying the whole view with the keyboard copies the whole plaintext,
  // also the part not laid out yet.
  const onViewCopy = (event) => {
    if (viewRest === "" || !event.clipboardData) return;
    if (plainView.selectionStart !== 0 || plainView.selectionEnd !== plainView.value.length) return;
    event.clipboardData.setData("text/plain", viewRest);
    event.preventDefault();
  };

  // After a wipe or an expiry the page's address carries what the user chose
  // and what the status line says; the window may load the page afresh from
  // it, in a new web process that never held the plaintext or the password.
  const noteCleared = (status) => {
    renewals += 1;
    const carried = new URLSearchParams({
      lang: curLang, scheme: isLight() ? "light" : "dark", status, n: String(renewals) });
    try {
      location.replace("#" + carried.toString());
    } catch {
      // Without a changeable address the page simply stays as it is.
    }
  };

  const expire = async () => {
    clearDisplay(text("expiredStatus"));
    await callQuietly("WipeNow");
    if (activeSessionId === 0) {
      clearDisplay(text("expiredStatus"));
      noteCleared("expired");
    }
  };

  const tick = () => {
    const remaining = Math.max(0, expiresAtMs - performance.now());
    ttlBar.value = remaining;
    const status = fill("countdown", { s: (remaining / 1000).toFixed(1) });
    if (ttlLabel.textContent !== status) ttlLabel.textContent = status;
    if (remaining === 0) expire();
  };

  const startCountdown = (sessionId, ttlMs) => {
    stopCountdown();
    activeSessionId = sessionId;
    expiresAtMs = performance.now() + ttlMs;
    ttlBar.max = ttlMs;
    ttlBar.value = ttlMs;
    countdownTimer = setInterval(tick, TICK_MS);
    tick();
  };

  const onExpired = (sessionId) => {
    if (activeSessionId === 0 || Number(sessionId) === activeSessionId) {
      clearDisplay(text("expiredStatus"));
      noteCleared("expired");
    }
  };

  const wipe = async (clearInputs) => {
    await callQuietly("WipeNow");
    if (clearInputs) {
      dropLoadedBytes();
      fileLoadGeneration++;
      cipherField.value = "";
      pwField.value = "";
      setPasswordShown(false);
    }
    clearDisplay(text("wipedStatus"));
    if (clearInputs) noteCleared("wiped");
  };

  // ---- input ----

  const onFileChosen = async () => {
    const file = filePicker.files && filePicker.files[0];
    filePicker.value = "";
    if (!file) return;
    if (file.size > MAX_FILE_BYTES) {
      cipherError.textContent = text("errFileMax");
      return;
    }
    const generation = ++fileLoadGeneration;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      return; // the file went away or became unreadable: nothing changes
    }
    if (generation !== fileLoadGeneration) {
      zero(bytes);
      return;
    }
    dropLoadedBytes();
    loadedBinaryBytes = bytes;
    cipherField.value = fill("fileLoaded", { name: file.name, size: file.size });
    cipherField.removeAttribute("aria-invalid");
    cipherError.textContent = "";
  };

  const onCipherEdited = () => {
    dropLoadedBytes();
    fileLoadGeneration++;
    cipherField.removeAttribute("aria-invalid");
    cipherError.textContent = "";
  };

  const onPasswordEdited = () => {
    pwField.removeAttribute("aria-invalid");
    pwError.textContent = "";
  };

  const refuse = (field, errorLine, message) => {
    field.setAttribute("aria-invalid", "true");
    errorLine.textContent = message;
    field.focus();
  };


  const failureText = (reason, generic) => {
    if (typeof reason === "string") return reason;
    if (reason && typeof reason.message === "string" && reason.message !== "") return reason.message;
    return generic;
  };

  const submit = async () => {
    if (decryptBtn.disabled) return;
    const lang = curLang;
    const say = (key) => DICT[lang][key];
    if (loadedBinaryBytes === null && cipherField.value.trim() === "") {
      refuse(cipherField, cipherError, say("errNoCipher"));
      return;
    }
    if (pwField.value === "") {
      refuse(pwField, pwError, say("errNoPw"));
      return;
    }
    decryptBtn.disabled = true;
    ttlLabel.textContent = say("decrypting");
    let cipherBytes = null;
    let pwBytes = null;
    try {
      cipherBytes = loadedBinaryBytes !== null ? loadedBinaryBytes.slice() : utf8Encoder.encode(cipherField.value);
      pwBytes = utf8Encoder.encode(pwField.value);
      // Byte arrays go to the bindings as they are (numbers 0-255 each); they
      // put them on the wire. Building plain arrays of 8 Mi numbers here
      // would take seconds.
      const result = await bridge().Decrypt(cipherBytes, pwBytes);
      pwField.value = "";
      setPasswordShown(false);
      const plainBytes = result.plainBytes;
      if (!(plainBytes instanceof Uint8Array)) throw new TypeError("plainBytes is not a byte array");
      try {
        showPlaintext(utf8Decoder.decode(plainBytes));
      } finally {
        zero(plainBytes);
      }
      const ttl = Number(result.ttlMs) > 0 ? Number(result.ttlMs) : DEFAULT_TTL_MS;
      startCountdown(Number(result.sessionId), ttl);
    } catch (reason) {
      clearDisplay(FAIL_MARK + failureText(reason, say("errGeneric")));
    } finally {
      zero(cipherBytes);
      zero(pwBytes);
      decryptBtn.disabled = false;
    }
  };

  // ---- copy ----

  const copyFrom = async (button, target) => {
    const plain = target === plainView ? viewText() : "value" in target ? target.value : target.textContent;
    if (!plain) return;
    let copied = true;
    try {
      await navigator.clipboard.writeText(plain);
    } catch {
      copied = false;
    }
    clearTimeout(timers.get(button));
    button.removeAttribute("data-copied");
    button.removeAttribute("data-failed");
    let message = text(copied ? "copiedTip" : "failedTip");
    if (message === lastMsg) message += "\u00a0";
    lastMsg = message;
    const tip = button.nextElementSibling;
    if (tip) {
      tip.textContent = "";
      getComputedStyle(tip).opacity; // apply the emptied state so the fade starts afresh
    }
    button.setAttribute(copied ? "data-copied" : "data-failed", "");
    requestAnimationFrame(() => {
      if (tip) tip.textContent = message;
    });
    timers.set(button, setTimeout(() => {
      timers.delete(button);
      button.removeAttribute("data-copied");
      button.removeAttribute("data-failed");
      if (tip) tip.textContent = "";
    }, COPY_FEEDBACK_MS));
  };

  const wireCopy = () => {
    if ("command" in HTMLButtonElement.prototype) {
      document.addEventListener("command", (event) => {
        if (event.command === "--copy" && event.source) copyFrom(event.source, event.target);
      }, true);
      return;
    }
    document.addEventListener("click", (event) => {
      if (event.defaultPrevented || !(event.target instanceof Element)) return;
      const button = event.target.closest("button");
      if (!button || button.getAttribute("command") !== "--copy") return;
      const target = byId(button.getAttribute("commandfor") || "");
      if (target) copyFrom(button, target);
    });
  };

  // ---- start ----
  // The document comes with its body hidden, so the engine lays out none of
  // it before the language and direction below are final: the first layout is
  // in the language the page then shows, and its fonts are looked up once.
  // The body is shown however the start ends.
  try {
    for (const button of langButtons) {
      button.addEventListener("click", () => applyLanguage(button.dataset.lang));
    }
    themeBtn.addEventListener("click", toggleScheme);
    filePicker.addEventListener("change", onFileChosen);
    cipherField.addEventListener("input", onCipherEdited);
    pwField.addEventListener("input", onPasswordEdited);
    togglePw.addEventListener("click", () => setPasswordShown(!passwordShown()));
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      submit();
    });
    wipeBtn.addEventListener("click", () => wipe(true));
    plainView.addEventListener("scroll", extendView, { passive: true });
    plainView.addEventListener("copy", onViewCopy);
    window.addEventListener("pagehide", dropLoadedBytes);
    wireCopy();
    // What an earlier page of this window carried over (see noteCleared).
    const carried = new URLSearchParams(location.hash.slice(1));
    renewals = Math.max(0, Math.trunc(Number(carried.get("n")) || 0));
    const carriedScheme = carried.get("scheme");
    if ((carriedScheme === "light" || carriedScheme === "dark") && schemeMeta() !== null) {
      schemeMeta().content = carriedScheme;
    }
    const carriedLang = carried.get("lang");
    applyLanguage(carriedLang !== null && Object.hasOwn(DICT, carriedLang) ? carriedLang : detectLanguage());
    const carriedStatus = carried.get("status");
    if (carriedStatus === "expired" || carriedStatus === "wiped") {
      ttlLabel.textContent = text(carriedStatus + "Status");
    }
    const host = bridge();
    if (host && typeof host.on === "function") {
      try {
        host.on("vault:expired", onExpired);
      } catch {
        // Without the subscription the page's own countdown ends the display.
      }
    }
  } finally {
    document.body.hidden = false;
  }
})();
