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
      errAuth: "Decryption failed: wrong password, or the ciphertext was tampered with or truncated. No output was kept in RAM.",
      errVersion: "Unsupported container version: please upgrade the offline decryptor.",
      errContainer: "Invalid ciphertext format: make sure you pasted the complete Kavrin ciphertext.",
      errMode: "This ciphertext is not a container encrypted with a password.",
      errLimit: "The ciphertext asks for more computation than the local safety limits allow; refused.",
      errCooldown: "Too many wrong passwords in a row: please wait ${s}s and try again",
      errCipherTooLarge: "Ciphertext exceeds the 8 MiB RAM limit",
      errPlainTooLarge: "Decrypted data exceeds the 4 MiB display limit; nothing was output",
      errEmptyCipher: "Please enter the ciphertext",
      errEmptyPassword: "Please enter the decryption password",
      binaryHeader: "[Binary plaintext ${size} bytes — Base64 RAM preview]",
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
      errAuth: "解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。",
      errVersion: "不支持的密文容器版本，请升级离线解密客户端。",
      errContainer: "无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。",
      errMode: "该密文不是使用传递密码加密的容器。",
      errLimit: "密文声明的计算参数超出本地安全资源上限，已拒绝执行。",
      errCooldown: "密码连续错误次数过多，请等待 ${s} 秒后再试",
      errCipherTooLarge: "密文超出 8 MiB 内存处理上限",
      errPlainTooLarge: "解密结果超出 4 MiB 内存显示上限，未输出任何数据",
      errEmptyCipher: "请输入加密密文",
      errEmptyPassword: "请输入解密密码",
      binaryHeader: "[二进制原数据 ${size} 字节 — Base64 内存预览]",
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
      errAuth: "فشل فك التشفير: كلمة المرور خاطئة، أو تم العبث بالنص المشفّر أو اقتطاعه. لم يُحتفظ بأي ناتج في الذاكرة.",
      errVersion: "إصدار حاوية التشفير غير مدعوم، يرجى تحديث أداة فك التشفير المحلية.",
      errContainer: "صيغة النص المشفّر غير صالحة، تأكد من لصق نص Kavrin المشفّر كاملاً.",
      errMode: "هذا النص المشفّر ليس حاوية مشفّرة بكلمة مرور.",
      errLimit: "يطلب النص المشفّر حسابات تتجاوز حدود الأمان المحلية، تم الرفض.",
      errCooldown: "محاولات خاطئة متتالية كثيرة لكلمة المرور، يرجى الانتظار ${s} ثانية ثم المحاولة مجدداً",
      errCipherTooLarge: "يتجاوز النص المشفّر حد 8 MiB في الذاكرة",
      errPlainTooLarge: "تتجاوز البيانات المفكوكة حد العرض البالغ 4 MiB، لم يُعرض أي شيء",
      errEmptyCipher: "يرجى إدخال النص المشفّر",
      errEmptyPassword: "يرجى إدخال كلمة مرور فك التشفير",
      binaryHeader: "[بيانات ثنائية ${size} بايت — معاينة Base64 في الذاكرة]",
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
  // The kinds of failure the program names beside its sentence, and the texts
  // the page words them with; any other failure shows the program's sentence.
  const FAILURE_KEYS = Object.freeze({
    auth: "errAuth", version: "errVersion", container: "errContainer", mode: "errMode",
    limit: "errLimit", cooldown: "errCooldown", cipherTooLarge: "errCipherTooLarge",
    plainTooLarge: "errPlainTooLarge", emptyCipher: "errEmptyCipher", emptyPassword: "errEmptyPassword",
  });
  // Runs of Latin text (".kvenc", "-----BEGIN KAVRIN MESSAGE-----") inside a
  // right-to-left text, isolated so they read left to right in place.
  const LATIN_RUN = /[-.]*[A-Za-z](?:[A-Za-z ]*[A-Za-z])?-*/g;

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
  const outputPanel = byId("output-panel");
  const loadFileBtn = byId("btn-load-file");
  const langButtons = Array.from(document.querySelectorAll(".lang-btn"));
  const textTargets = [
    ["ui-title", "title"], ["ui-pill", "pill"], ["ui-subtitle", "sub"],
    ["lbl-cipher", "lblCipher"], ["lbl-pw", "lblPw"],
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
  let decrypting = false; // a decryption's answer is awaited
  let renewalHeld = ""; // "wiped" or "expired": a renewal that waits for that answer
  let viewRest = ""; // the whole plaintext while the view holds only its start
  let viewUsed = 0; // characters of viewRest already in the view
  let binarySize = -1; // bytes of a shown binary preview, else -1
  let binaryHeader = ""; // the preview's header line as shown
  const fieldErrors = new Map(); // error line -> key of the message it shows
  const timers = new Map();

  const text = (key, lang = curLang) => DICT[lang][key];

  // Only the named fields are substituted, in one pass, so a file name that
  // itself looks like a field is shown as it is.
  const fill = (key, fields, lang = curLang) =>
    text(key, lang).replace(/\$\{(name|size|s)\}/g, (whole, field) =>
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

  // The load button's text, its Latin runs in left-to-right isolates when the
  // page reads right to left; the text itself stays as the catalogue has it.
  const setLoadButtonText = () => {
    const label = text("loadFile");
    if (text("dir") !== "rtl") {
      loadFileBtn.textContent = label;
      return;
    }
    const parts = [];
    let at = 0;
    for (const run of label.matchAll(LATIN_RUN)) {
      parts.push(label.slice(at, run.index));
      const isolate = document.createElement("bdi");
      isolate.dir = "ltr";
      isolate.textContent = run[0];
      parts.push(isolate);
      at = run.index + run[0].length;
    }
    parts.push(label.slice(at));
    // One box for the whole text: as items of the button's flex row, the
    // runs would each lose their spaces at the edges.
    const line = document.createElement("span");
    line.append(...parts);
    loadFileBtn.replaceChildren(line);
  };

  // A placeholder of a left-to-right field: in a right-to-left language it is
  // a right-to-left isolate (U+2067 … U+2069) with its Latin runs isolated
  // left to right (U+2066 … U+2069), so it reads in its own order.
  const ltrFieldPlaceholder = (key) => {
    const value = text(key);
    if (text("dir") !== "rtl") return value;
    return "\u2067" + value.replace(LATIN_RUN, (run) => "\u2066" + run + "\u2069") + "\u2069";
  };

  const showFieldError = (line, key, lang = curLang) => {
    fieldErrors.set(line, key);
    line.textContent = text(key, lang);
  };

  const clearFieldError = (line) => {
    fieldErrors.delete(line);
    line.textContent = "";
  };

  const binaryHeaderText = () => fill("binaryHeader", { size: binarySize });

  // Puts the shown binary preview's header in the current language.
  const rewordBinaryHeader = () => {
    if (binarySize < 0) return;
    const header = binaryHeaderText();
    if (viewRest !== "") {
      viewRest = header + viewRest.slice(binaryHeader.length);
      viewUsed += header.length - binaryHeader.length;
    }
    plainView.setRangeText(header, 0, binaryHeader.length, "preserve");
    binaryHeader = header;
  };

  const applyLanguage = (lang) => {
    curLang = Object.hasOwn(DICT, lang) ? lang : "en";
    root.lang = text("htmlLang");
    root.dir = text("dir");
    for (const button of langButtons) {
      button.setAttribute("aria-pressed", button.dataset.lang === curLang ? "true" : "false");
    }
    for (const [element, key] of textTargets) element.textContent = text(key);
    setLoadButtonText();
    cipherField.placeholder = ltrFieldPlaceholder("cipherPh");
    pwField.placeholder = ltrFieldPlaceholder("pwPh");
    for (const [line, key] of fieldErrors) line.textContent = text(key);
    rewordBinaryHeader();
    togglePw.textContent = text(passwordShown() ? "hidePw" : "showPw");
    // Left to right until it holds a text of its own (dir="auto").
    plainView.placeholder = ltrFieldPlaceholder("plainPh");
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
    binarySize = -1;
    binaryHeader = "";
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

  // The program's preview of binary data is a header line naming its size
  // and the data's Base64; the page words the header in its own language,
  // with the size the Base64 gives.
  const binaryPreview = (plain) => {
    const lineEnd = plain.indexOf("\n");
    const body = lineEnd === -1 ? "" : plain.slice(lineEnd + 1);
    if (lineEnd === -1 || !/^[A-Za-z0-9+/]*={0,2}$/.test(body) || body.length % 4 !== 0) {
      return plain;
    }
    const padding = body.endsWith("==") ? 2 : body.endsWith("=") ? 1 : 0;
    binarySize = (body.length / 4) * 3 - padding;
    binaryHeader = binaryHeaderText();
    return binaryHeader + "\n" + body;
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

  // While a decryption is under way the page stays: the window would never
  // deliver its answer to a renewed page, and the plaintext the vault then
  // holds must be shown and counted down. The page is renewed once that
  // display ends instead.
  const renewOrHold = (status) => {
    if (decrypting) {
      if (renewalHeld !== "wiped") renewalHeld = status;
      return;
    }
    noteCleared(status);
  };

  const expire = async () => {
    clearDisplay(text("expiredStatus"));
    await callQuietly("WipeNow");
    if (activeSessionId === 0) {
      clearDisplay(text("expiredStatus"));
      renewOrHold("expired");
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
      renewOrHold("expired");
    }
  };

  const wipe = async (clearInputs) => {
    const shownAtPress = activeSessionId;
    await callQuietly("WipeNow");
    if (clearInputs) {
      dropLoadedBytes();
      fileLoadGeneration++;
      emptyField(cipherField);
      emptyField(pwField);
      setPasswordShown(false);
    }
    // A decryption that answered meanwhile stored its plaintext after this
    // wipe: it is shown and counted down as usual, and its end renews the page.
    if (activeSessionId !== 0 && activeSessionId !== shownAtPress) return;
    clearDisplay(text("wipedStatus"));
    if (clearInputs) renewOrHold("wiped");
  };

  // ---- input ----

  const onFileChosen = () => {
    const file = filePicker.files && filePicker.files[0];
    filePicker.value = "";
    if (file) loadFile(file);
  };

  // A drag over the window may end only in a drop of files, which loads the
  // first one as a choice does; every other drop (text, links) and the
  // view's own handling of a dropped file (opening it) are turned away.
  const carriesFiles = (event) => Boolean(event.dataTransfer) &&
    Array.from(event.dataTransfer.types || []).includes("Files");

  const onDragOver = (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = carriesFiles(event) ? "copy" : "none";
  };

  const onDrop = (event) => {
    event.preventDefault();
    event.stopPropagation();
    const files = event.dataTransfer ? event.dataTransfer.files : null;
    if (files && files.length > 0) loadFile(files[0]);
  };

  const loadFile = async (file) => {
    if (file.size > MAX_FILE_BYTES) {
      showFieldError(cipherError, "errFileMax");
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
    cipherField.removeAttribute("data-emptied");
    clearFieldError(cipherError);
    pwField.focus(); // the password is what the user gives next
  };

  const onCipherEdited = () => {
    dropLoadedBytes();
    fileLoadGeneration++;
    cipherField.removeAttribute("aria-invalid");
    cipherField.removeAttribute("data-emptied");
    clearFieldError(cipherError);
  };

  const onPasswordEdited = () => {
    pwField.removeAttribute("aria-invalid");
    pwField.removeAttribute("data-emptied");
    clearFieldError(pwError);
  };

  // A field the page itself emptied is not shown as refused (see styles.css).
  const emptyField = (field) => {
    field.value = "";
    field.setAttribute("data-emptied", "");
  };

  const refuse = (field, errorLine, key) => {
    field.setAttribute("aria-invalid", "true");
    showFieldError(errorLine, key);
    field.focus();
  };


  // A failure of a kind the page knows in its own words, else the program's.
  const failureText = (reason, lang) => {
    const key = reason && typeof reason.kind === "string" && Object.hasOwn(FAILURE_KEYS, reason.kind)
      ? FAILURE_KEYS[reason.kind] : "";
    if (key === "errCooldown") {
      if (/^\d+\.\d$/.test(String(reason.arg))) return fill(key, { s: reason.arg }, lang);
    } else if (key !== "") {
      return text(key, lang);
    }
    if (typeof reason === "string") return reason;
    if (reason && typeof reason.message === "string" && reason.message !== "") return reason.message;
    return text("errGeneric", lang);
  };

  const submit = async () => {
    if (decryptBtn.disabled) return;
    const lang = curLang;
    const say = (key) => DICT[lang][key];
    if (loadedBinaryBytes === null && cipherField.value.trim() === "") {
      refuse(cipherField, cipherError, "errNoCipher");
      return;
    }
    if (pwField.value === "") {
      refuse(pwField, pwError, "errNoPw");
      return;
    }
    decryptBtn.disabled = true;
    decrypting = true;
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
      decrypting = false;
      renewalHeld = ""; // this answer's display ends with a renewal of its own
      emptyField(pwField);
      setPasswordShown(false);
      const plainBytes = result.plainBytes;
      if (!(plainBytes instanceof Uint8Array)) throw new TypeError("plainBytes is not a byte array");
      try {
        binarySize = -1;
        const shown = utf8Decoder.decode(plainBytes);
        showPlaintext(result.isBinary === true ? binaryPreview(shown) : shown);
      } finally {
        zero(plainBytes);
      }
      const ttl = Number(result.ttlMs) > 0 ? Number(result.ttlMs) : DEFAULT_TTL_MS;
      startCountdown(Number(result.sessionId), ttl);
      // The status line and the view, sized to the window, come into sight.
      outputPanel.scrollIntoView({ block: "nearest" });
    } catch (reason) {
      decrypting = false;
      const held = renewalHeld;
      renewalHeld = "";
      if (held !== "") {
        // A wipe or an expiry came while it ran: the page is renewed now, with
        // what that said (the renewed page starts without inputs).
        clearDisplay(text(held + "Status"));
        noteCleared(held);
        return;
      }
      clearDisplay(FAIL_MARK + failureText(reason, lang));
      if (reason && reason.kind === "auth") {
        // The password stays for another try; typing replaces it.
        pwField.focus();
        pwField.select();
      }
    } finally {
      zero(cipherBytes);
      zero(pwBytes);
      decrypting = false;
      decryptBtn.disabled = false;
    }
  };

  // ---- copy ----

  // What a copy button's target other than the plaintext view holds.
  const shownText = (target) => ("value" in target ? target.value : target.textContent);

  // The plaintext is copied by the program, which holds it and marks the
  // clipboard's copy as a secret; the page names only the session. Any other
  // target is copied by the engine.
  const writeCopy = async (target) => {
    if (target === plainView) {
      const host = bridge();
      if (!host || typeof host.CopyPlaintext !== "function") throw new Error("no bridge");
      const session = utf8Encoder.encode(String(activeSessionId));
      try {
        await host.CopyPlaintext(session);
      } finally {
        zero(session);
      }
      return;
    }
    await navigator.clipboard.writeText(shownText(target));
  };

  const copyFrom = async (button, target) => {
    if (target === plainView ? activeSessionId === 0 || !viewText()
      : !shownText(target)) return;
    let copied = true;
    try {
      await writeCopy(target);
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
    window.addEventListener("dragenter", onDragOver, true);
    window.addEventListener("dragover", onDragOver, true);
    window.addEventListener("drop", onDrop, true);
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
