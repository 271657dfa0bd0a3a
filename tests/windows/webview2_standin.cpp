// A stand-in WebView2 for tests under Wine, where no WebView2 runtime runs.
// Built as WebView2Loader.dll and put beside a copy of kavrin-dec.exe, it is
// found exactly as the real loader is (by full path from the .exe's folder)
// and offers the one entry point the shell calls. It implements only what
// the shell uses (every other method answers E_NOTIMPL), writes what the
// shell asks of it to the log named by KAVRIN_STANDIN_LOG (UTF-8, a line
// each), and plays the page's part: resource requests, navigations, a new
// window, messages from another document and from the page (Decrypt of
// KAVRIN_STANDIN_CIPHERTEXT with the password whose UTF-8 bytes are
// KAVRIN_STANDIN_PASSWORD_HEX, and with a wrong one; SetDarkTheme). Like the
// page, it writes the status into its address after "vault:expired" and
// after a wipe, and checks that the shell then ends its renderers and loads
// that address in a new one; then its renderer fails unasked; last, it
// closes the window while a plaintext is shown. Its renderer and GPU
// processes are real (rundll32 running KavrinStandInProcess of this DLL), so
// that the shell can end them. KAVRIN_STANDIN_NO_RUNTIME=1 makes it answer
// as the loader does when no runtime is installed; KAVRIN_STANDIN_VERSION is
// the runtime version it reports (CompareBrowserVersions is passed on to the
// SDK's loader in sdk\ beside it), KAVRIN_STANDIN_USER_DATA_FOLDER the data
// folder it says it uses (as a policy may make the real one do; "short-name":
// ours by its 8.3 name), and
// KAVRIN_STANDIN_MODE plays one short scene instead of the page's part:
// "close-during-creation" (the view comes 1.5 s late, the window is closed
// before), "unresponsive" (the renderer reported hung three times in a row),
// "browser-crash" (the browser process fails, its children end 1.5 s later,
// and only then the environment reports that every process has ended).
#define CINTERFACE
#define COBJMACROS
#define DECLSPEC_XFGVIRT(base, func)
#include <windows.h>
// after windows.h
#include <objidl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "WebView2.h"
#include "WebView2Uuids.h"

namespace {

// ---- log ------------------------------------------------------------------

std::string utf8(const wchar_t* w) {
  if (w == nullptr) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

void log(const std::string& line) {
  static const std::wstring path = env(L"KAVRIN_STANDIN_LOG");
  if (path.empty()) return;
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

// ---- tasks on the UI thread (thread timers, dispatched by the shell's loop) --

std::map<UINT_PTR, std::function<void()>>& timers() {
  static std::map<UINT_PTR, std::function<void()>> t;
  return t;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  auto task = std::move(it->second);
  timers().erase(it);
  task();
}

void later(UINT ms, std::function<void()> task) {
  const UINT_PTR id = SetTimer(nullptr, 0, ms, &onTimer);
  timers()[id] = std::move(task);
}

// ---- objects: a vtable of E_NOTIMPL with the few methods we give ------------

HRESULT STDMETHODCALLTYPE notImpl(void*) { return E_NOTIMPL; }
ULONG STDMETHODCALLTYPE keep(void*) { return 1; }  // every object lives as long as the process

template <class Vtbl>
Vtbl* newVtbl() {
  auto* v = new Vtbl;
  auto** slots = reinterpret_cast<void**>(v);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&notImpl);
  v->AddRef = reinterpret_cast<decltype(v->AddRef)>(&keep);
  v->Release = reinterpret_cast<decltype(v->Release)>(&keep);
  return v;
}

// An object answering QueryInterface for the ids in iids with itself.
template <class I, class Vtbl>
struct Obj {
  const Vtbl* lpVtbl;
  std::vector<IID> iids;
};

template <class I, class Vtbl>
I* make(Vtbl* vtbl, std::vector<IID> iids) {
  vtbl->QueryInterface = [](I* self, REFIID riid, void** out) -> HRESULT {
    auto* o = reinterpret_cast<Obj<I, Vtbl>*>(self);
    for (const IID& id : o->iids) {
      if (IsEqualIID(id, riid) || IsEqualIID(riid, IID_IUnknown)) {
        *out = self;
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  };
  auto* o = new Obj<I, Vtbl>{vtbl, std::move(iids)};
  return reinterpret_cast<I*>(o);
}

wchar_t* coString(const std::wstring& s) {
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

std::string base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

std::string readFile(const std::wstring& path) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(f);
  return out;
}

// ---- the shell's handlers and what the stand-in holds -----------------------

// A process playing one of the runtime's child processes.
struct Child {
  HANDLE handle = nullptr;
  DWORD pid = 0;
  COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_RENDERER;
  bool main = false;  // the renderer of the page's document
  bool ended = false;
};

struct State {
  HWND parent = nullptr;
  std::wstring dataFolder;
  ICoreWebView2Environment8* env = nullptr;
  ICoreWebView2_13* view = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* onResource = nullptr;
  ICoreWebView2NavigationStartingEventHandler* onNavigation = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* onNewWindow = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* onMessage = nullptr;
  ICoreWebView2BrowserProcessExitedEventHandler* onBrowserExit = nullptr;
  ICoreWebView2ProcessFailedEventHandler* onFailed = nullptr;
  ICoreWebView2SourceChangedEventHandler* onSource = nullptr;
  std::wstring source;  // the page's address
  int loads = 0;        // documents loaded since the first
  std::vector<Child> children;
  bool expired = false;
  bool closed = false;
  bool inControllerCallback = false;  // the controller's creation is being reported
  bool crashed = false;       // the browser process failed (mode browser-crash)
  ULONGLONG closeAsked = 0;   // when the stand-in closed the window
};

// KAVRIN_STANDIN_MODE: empty for the page's whole part, or one short scene:
// "close-during-creation", "unresponsive", "browser-crash".
const std::wstring& mode() {
  static const std::wstring m = env(L"KAVRIN_STANDIN_MODE");
  return m;
}

State& st() {
  static State s;
  return s;
}

// A resource response as the shell made it through the environment.
struct Response {
  const ICoreWebView2WebResourceResponseVtbl* lpVtbl;
  int status;
  std::string reason, headers;
  std::size_t bytes;
};

// ---- one resource request ---------------------------------------------------

struct RequestData {
  std::wstring uri, method, origin;
  Response* response = nullptr;
};
RequestData* currentRequest = nullptr;  // while the shell's handler runs

// A plain object: its vtable only (QueryInterface is never asked of it).
struct Plain {
  const void* vtbl;
};

std::string runRequest(const std::wstring& uri, const std::wstring& method,
                       const std::wstring& origin) {
  static auto* headersVtbl = [] {
    auto* v = newVtbl<ICoreWebView2HttpRequestHeadersVtbl>();
    v->Contains = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR name, BOOL* out) -> HRESULT {
      *out = (_wcsicmp(name, L"Origin") == 0 && !currentRequest->origin.empty()) ? TRUE : FALSE;
      return S_OK;
    };
    v->GetHeader = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR name, LPWSTR* out) -> HRESULT {
      if (_wcsicmp(name, L"Origin") != 0 || currentRequest->origin.empty()) return E_INVALIDARG;
      *out = coString(currentRequest->origin);
      return S_OK;
    };
    return v;
  }();
  static Plain headers{headersVtbl};
  static auto* requestVtbl = [] {
    auto* v = newVtbl<ICoreWebView2WebResourceRequestVtbl>();
    v->get_Uri = [](ICoreWebView2WebResourceRequest*, LPWSTR* out) -> HRESULT {
      *out = coString(currentRequest->uri);
      return S_OK;
    };
    v->get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* out) -> HRESULT {
      *out = coString(currentRequest->method);
      return S_OK;
    };
    v->get_Headers = [](ICoreWebView2WebResourceRequest*,
                        ICoreWebView2HttpRequestHeaders** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(&headers);
      return S_OK;
    };
    return v;
  }();
  static Plain request{requestVtbl};
  static auto* argsVtbl = [] {
    auto* v = newVtbl<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    v->get_Request = [](ICoreWebView2WebResourceRequestedEventArgs*,
                        ICoreWebView2WebResourceRequest** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(&request);
      return S_OK;
    };
    v->put_Response = [](ICoreWebView2WebResourceRequestedEventArgs*,
                         ICoreWebView2WebResourceResponse* r) -> HRESULT {
      currentRequest->response = reinterpret_cast<Response*>(r);
      return S_OK;
    };
    return v;
  }();
  static Plain args{argsVtbl};

  RequestData data{uri, method, origin};
  currentRequest = &data;
  st().onResource->lpVtbl->Invoke(st().onResource, reinterpret_cast<ICoreWebView2*>(st().view),
                                  reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(&args));
  currentRequest = nullptr;
  if (data.response == nullptr) return "none";
  const Response& r = *data.response;
  std::string headersText;
  for (char c : r.headers) {
    if (c == '\r') continue;
    headersText += c == '\n' ? '|' : c;
  }
  return std::to_string(r.status) + " bytes=" + std::to_string(r.bytes) + " headers=" + headersText;
}

// ---- child processes ----------------------------------------------------------

const char* kindName(COREWEBVIEW2_PROCESS_KIND k) {
  return k == COREWEBVIEW2_PROCESS_KIND_RENDERER ? "renderer"
         : k == COREWEBVIEW2_PROCESS_KIND_GPU    ? "gpu"
                                                 : "other";
}

void spawn(COREWEBVIEW2_PROCESS_KIND kind, bool main) {
  wchar_t system[MAX_PATH], self[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&spawn), &module);
  GetModuleFileNameW(module, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\rundll32.exe\" \"" + self +
                         L"\",KavrinStandInProcess";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    log(std::string("process ") + kindName(kind) + " could not start");
    return;
  }
  CloseHandle(pi.hThread);
  st().children.push_back(Child{pi.hProcess, pi.dwProcessId, kind, main, false});
  log(std::string("process ") + kindName(kind) + (main ? " (main)" : "") + " started pid=" +
      std::to_string(pi.dwProcessId));
}

Child* mainRenderer() {
  for (Child& c : st().children)
    if (c.main && !c.ended) return &c;
  return nullptr;
}

void reportFailure(int exitCode, COREWEBVIEW2_PROCESS_FAILED_KIND failed =
                                       COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
  static COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  kind = failed;
  static auto* vtbl = [] {
    auto* v = newVtbl<ICoreWebView2ProcessFailedEventArgs2Vtbl>();
    v->get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs2*,
                                  COREWEBVIEW2_PROCESS_FAILED_KIND* k) -> HRESULT {
      *k = kind;
      return S_OK;
    };
    return v;
  }();
  static int code = 0;
  code = exitCode;
  vtbl->get_ExitCode = [](ICoreWebView2ProcessFailedEventArgs2*, int* out) -> HRESULT {
    *out = code;
    return S_OK;
  };
  vtbl->get_Reason = [](ICoreWebView2ProcessFailedEventArgs2*,
                        COREWEBVIEW2_PROCESS_FAILED_REASON* r) -> HRESULT {
    *r = code == static_cast<int>(0xC0000005) ? COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED
                                              : COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED;
    return S_OK;
  };
  static auto* args = make<ICoreWebView2ProcessFailedEventArgs2>(
      vtbl, {__uuidof(ICoreWebView2ProcessFailedEventArgs),
             __uuidof(ICoreWebView2ProcessFailedEventArgs2)});
  st().onFailed->lpVtbl->Invoke(st().onFailed, reinterpret_cast<ICoreWebView2*>(st().view),
                                reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
}

// As the browser process does: notes the end of its children, and reports
// the end of the page's renderer to the view.
void watchChildren() {
  if (st().closed) return;
  for (Child& c : st().children) {
    if (c.ended || WaitForSingleObject(c.handle, 0) != WAIT_OBJECT_0) continue;
    c.ended = true;
    DWORD code = 0;
    GetExitCodeProcess(c.handle, &code);
    log(std::string("process ") + kindName(c.kind) + (c.main ? " (main)" : "") + " ended pid=" +
        std::to_string(c.pid) + " exit=" + std::to_string(code));
    if (c.main && st().onFailed != nullptr) reportFailure(static_cast<int>(code));
  }
  later(50, &watchChildren);
}

void endChildren() {
  for (Child& c : st().children) {
    if (!c.ended && WaitForSingleObject(c.handle, 0) != WAIT_OBJECT_0) {
      log(std::string("process ") + kindName(c.kind) + " still running at the end");
      TerminateProcess(c.handle, 0);
    }
    c.ended = true;
  }
}

void sourceChanged(bool newDocument) {
  static auto* vtbl = newVtbl<ICoreWebView2SourceChangedEventArgsVtbl>();
  static BOOL isNew = FALSE;
  isNew = newDocument ? TRUE : FALSE;
  vtbl->get_IsNewDocument = [](ICoreWebView2SourceChangedEventArgs*, BOOL* out) -> HRESULT {
    *out = isNew;
    return S_OK;
  };
  Plain args{vtbl};
  if (st().onSource != nullptr)
    st().onSource->lpVtbl->Invoke(st().onSource, reinterpret_cast<ICoreWebView2*>(st().view),
                                  reinterpret_cast<ICoreWebView2SourceChangedEventArgs*>(&args));
}

// The page writes its status into its address (location.replace("#…")).
void pageWrites(const std::wstring& fragment) {
  st().source = L"kavrin://app/#" + fragment;
  log("page address " + utf8(st().source.c_str()));
  sourceChanged(false);
}

// ---- the page's part ---------------------------------------------------------

void post(const std::wstring& source, const std::string& json) {
  static auto* vtbl = newVtbl<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  static std::wstring currentSource, currentJson;
  currentSource = source;
  const int n = MultiByteToWideChar(CP_UTF8, 0, json.c_str(), -1, nullptr, 0);
  currentJson.assign(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, json.c_str(), -1, currentJson.data(), n);
  vtbl->get_Source = [](ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* out) -> HRESULT {
    *out = coString(currentSource);
    return S_OK;
  };
  vtbl->get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs*,
                                  LPWSTR* out) -> HRESULT {
    *out = coString(currentJson);
    return S_OK;
  };
  Plain m{vtbl};
  st().onMessage->lpVtbl->Invoke(st().onMessage, reinterpret_cast<ICoreWebView2*>(st().view),
                                 reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(&m));
}

void navigate(const std::wstring& uri) {
  static auto* vtbl = newVtbl<ICoreWebView2NavigationStartingEventArgsVtbl>();
  static std::wstring current;
  static BOOL cancelled = FALSE;
  current = uri;
  cancelled = FALSE;
  vtbl->get_Uri = [](ICoreWebView2NavigationStartingEventArgs*, LPWSTR* out) -> HRESULT {
    *out = coString(current);
    return S_OK;
  };
  vtbl->put_Cancel = [](ICoreWebView2NavigationStartingEventArgs*, BOOL c) -> HRESULT {
    cancelled = c;
    return S_OK;
  };
  Plain args{vtbl};
  st().onNavigation->lpVtbl->Invoke(
      st().onNavigation, reinterpret_cast<ICoreWebView2*>(st().view),
      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(&args));
  log("navigation " + utf8(uri.c_str()) + (cancelled ? " cancelled" : " allowed"));
}

void newWindow() {
  static auto* vtbl = newVtbl<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  static BOOL handled = FALSE;
  vtbl->put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs*, BOOL h) -> HRESULT {
    handled = h;
    return S_OK;
  };
  vtbl->put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2*) -> HRESULT {
    log("new window given");
    return S_OK;
  };
  Plain args{vtbl};
  st().onNewWindow->lpVtbl->Invoke(st().onNewWindow, reinterpret_cast<ICoreWebView2*>(st().view),
                                   reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(&args));
  log(std::string("new window ") + (handled ? "refused" : "opened"));
}

std::string decryptMessage(int id, bool rightPassword);
void closeWhileShown();

void playThePage() {
  struct Req {
    const wchar_t *uri, *method, *origin;
  };
  const Req table[] = {
      {L"kavrin://app/", L"GET", L""},
      {L"kavrin://app/styles.css", L"GET", L"kavrin://app"},
      {L"kavrin://app/app.js", L"GET", L"kavrin://app"},
      {L"kavrin://app/index.html", L"GET", L""},
      {L"kavrin://app/missing.js", L"GET", L""},
      {L"kavrin://app/app.js?x=1", L"GET", L""},
      {L"kavrin://app/app.js#top", L"GET", L""},
      {L"kavrin://app/", L"POST", L""},
      {L"kavrin://app/app.js", L"GET", L"https://example.com"},
      {L"kavrin://other/", L"GET", L""},
      {L"kavrin://app:81/", L"GET", L""},
      {L"https://example.com/x.js", L"GET", L"kavrin://app"},
      {L"file:///C:/Windows/win.ini", L"GET", L""},
  };
  for (const Req& r : table)
    log("resource " + utf8(r.method) + " " + utf8(r.uri) + " origin=" + utf8(r.origin) + " -> " +
        runRequest(r.uri, r.method, r.origin));
  navigate(L"https://example.com/");
  navigate(L"file:///C:/");
  navigate(L"kavrin://app/");
  newWindow();

  // From another document: ignored, no answer.
  post(L"https://example.com/", "{\"id\":1,\"call\":\"WipeNow\",\"args\":[]}");
  post(L"kavrin://app/", "{\"id\":2,\"call\":\"Nope\",\"args\":[]}");
  post(L"kavrin://app/", "not json");
  post(L"kavrin://app/", decryptMessage(3, false));
  post(L"kavrin://app/", "{\"id\":4,\"call\":\"SetDarkTheme\",\"args\":[false]}");
  // The wrong password's cool-down passes before the right one is sent.
  later(2500, [] { post(L"kavrin://app/", decryptMessage(5, true)); });
}

// After "vault:expired": WipeNow, then a new plaintext, and the window is
// closed while that one is shown.
std::string decryptMessage(int id, bool rightPassword) {
  const std::string ciphertext = readFile(env(L"KAVRIN_STANDIN_CIPHERTEXT"));
  const std::string hex = utf8(env(L"KAVRIN_STANDIN_PASSWORD_HEX").c_str());
  std::string password;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    password += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  if (!rightPassword) password += "x";
  return "{\"id\":" + std::to_string(id) + ",\"call\":\"Decrypt\",\"args\":[{\"b64\":\"" +
         base64(ciphertext) + "\"},{\"b64\":\"" + base64(password) + "\"}]}";
}

// A document loaded again (after a renewal, or after the renderer failed):
// the runtime's request for it, fragment and all, and a renderer to show it
// in, the old one where it still runs.
void loadDocument() {
  log("document " + utf8(st().source.c_str()) + " -> " + runRequest(st().source, L"GET", L""));
  if (Child* c = mainRenderer()) {
    log("renderer kept pid=" + std::to_string(c->pid));
  } else {
    spawn(COREWEBVIEW2_PROCESS_KIND_RENDERER, true);
  }
  if (!mode().empty()) return closeWhileShown();
  sourceChanged(true);
  switch (++st().loads) {
    case 1:  // after the expiry: a new plaintext, then the wipe button
      post(L"kavrin://app/", decryptMessage(6, true));
      break;
    case 2:  // after the wipe: a new plaintext, then the renderer fails
      post(L"kavrin://app/", decryptMessage(8, true));
      break;
    default:  // after the failure: the plaintext shown then must not expire
      later(11000, [] { post(L"kavrin://app/", decryptMessage(9, true)); });
      break;
  }
}

void closeWindow() {
  log("closing the window");
  st().closeAsked = GetTickCount64();
  PostMessageW(st().parent, WM_CLOSE, 0, 0);
}

void closeWhileShown() { later(100, &closeWindow); }

void browserExited() {
  const DWORD attrs = GetFileAttributesW(st().dataFolder.c_str());
  log(std::string("browser process exited; data folder ") +
      (attrs != INVALID_FILE_ATTRIBUTES ? "still there" : "gone"));
  if (st().closeAsked != 0)
    log("browser process exited " + std::to_string(GetTickCount64() - st().closeAsked) +
        " ms after the close");
  // A shell whose wait for this event ran out has removed its handler.
  auto* h = st().onBrowserExit;
  log(h != nullptr ? "browser exit reported to the shell" : "browser exit reported to no one");
  if (h != nullptr)
    h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2Environment*>(st().env), nullptr);
}

// A renderer hung for good: the runtime reports it again and again, and the
// shell is to end it only after several reports in a row.
void reportUnresponsive(int n) {
  log("renderer unresponsive report " + std::to_string(n));
  reportFailure(0, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  log("unresponsive handler returned");
  if (n < 3) later(400, [n] { reportUnresponsive(n + 1); });
}

// The browser process fails; its children end only a while later, and the
// environment reports the end of them all after that.
void browserCrashes() {
  st().crashed = true;
  log("browser process fails");
  reportFailure(static_cast<int>(0xC0000005), COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  later(1500, [] {
    endChildren();
    log("every child process ended");
    browserExited();
  });
}

// The first document of a short scene.
void playTheScene() {
  if (mode() == L"unresponsive") later(200, [] { reportUnresponsive(1); });
  if (mode() == L"browser-crash") later(200, &browserCrashes);
}

// ---- the view, its settings, profile and controller --------------------------

ICoreWebView2_13* makeView() {
  auto* v = newVtbl<ICoreWebView2_13Vtbl>();
  v->get_Settings = [](ICoreWebView2_13*, ICoreWebView2Settings** out) -> HRESULT {
    static auto* sv = [] {
      auto* s = newVtbl<ICoreWebView2Settings5Vtbl>();
#define KAVRIN_LOG_SETTING(name)                                        \
  s->put_##name = [](ICoreWebView2Settings5*, BOOL on) -> HRESULT {     \
    log(std::string("setting " #name "=") + (on ? "1" : "0"));         \
    return S_OK;                                                        \
  };
      KAVRIN_LOG_SETTING(IsScriptEnabled)
      KAVRIN_LOG_SETTING(IsWebMessageEnabled)
      KAVRIN_LOG_SETTING(AreDefaultScriptDialogsEnabled)
      KAVRIN_LOG_SETTING(IsStatusBarEnabled)
      KAVRIN_LOG_SETTING(AreDevToolsEnabled)
      KAVRIN_LOG_SETTING(AreDefaultContextMenusEnabled)
      KAVRIN_LOG_SETTING(AreHostObjectsAllowed)
      KAVRIN_LOG_SETTING(IsZoomControlEnabled)
      KAVRIN_LOG_SETTING(IsBuiltInErrorPageEnabled)
      KAVRIN_LOG_SETTING(IsPinchZoomEnabled)
#undef KAVRIN_LOG_SETTING
      return s;
    }();
    static auto* settings = make<ICoreWebView2Settings5>(
        sv, {__uuidof(ICoreWebView2Settings), __uuidof(ICoreWebView2Settings2),
             __uuidof(ICoreWebView2Settings3), __uuidof(ICoreWebView2Settings4),
             __uuidof(ICoreWebView2Settings5)});
    *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
    return S_OK;
  };
  v->get_Profile = [](ICoreWebView2_13*, ICoreWebView2Profile** out) -> HRESULT {
    static auto* pv = [] {
      auto* p = newVtbl<ICoreWebView2ProfileVtbl>();
      p->put_PreferredColorScheme = [](ICoreWebView2Profile*,
                                       COREWEBVIEW2_PREFERRED_COLOR_SCHEME s) -> HRESULT {
        log("colour scheme " + std::string(s == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "dark"
                                           : s == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                                                                                            : "auto"));
        return S_OK;
      };
      return p;
    }();
    static auto* profile = make<ICoreWebView2Profile>(pv, {__uuidof(ICoreWebView2Profile)});
    *out = profile;
    return S_OK;
  };
  v->get_BrowserProcessId = [](ICoreWebView2_13*, UINT32* pid) -> HRESULT {
    *pid = 0;  // no separate process: the shell waits for the event alone
    return S_OK;
  };
  v->AddWebResourceRequestedFilter = [](ICoreWebView2_13*, LPCWSTR uri,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) -> HRESULT {
    log("filter " + utf8(uri) + " context=" + std::to_string(static_cast<int>(c)));
    return S_OK;
  };
  // The shell's handlers, kept for the page's part.
#define KAVRIN_KEEP_HANDLER(Event, field)                                                 \
  v->add_##Event = [](ICoreWebView2_13*, ICoreWebView2##Event##EventHandler* h,           \
                      EventRegistrationToken*) -> HRESULT {                               \
    h->lpVtbl->AddRef(h);                                                                 \
    st().field = h;                                                                       \
    return S_OK;                                                                          \
  };
  KAVRIN_KEEP_HANDLER(WebResourceRequested, onResource)
  KAVRIN_KEEP_HANDLER(NavigationStarting, onNavigation)
  KAVRIN_KEEP_HANDLER(NewWindowRequested, onNewWindow)
  KAVRIN_KEEP_HANDLER(WebMessageReceived, onMessage)
  v->AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2_13*, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) -> HRESULT {
    const std::string text = utf8(script);
    log("script " + std::string(text.find("chrome.webview") != std::string::npos ? "bindings" : "other") +
        (text.find("\"kavrin\", [\"Decrypt\",\"WipeNow\",\"SetDarkTheme\",\"CopyPlaintext\"], \"kavrin://app/\", "
                   "// The part of the page's bindings that both shells share") != std::string::npos
             ? " for kavrin"
             : " with other arguments"));
    h->lpVtbl->AddRef(h);
    later(0, [h] { h->lpVtbl->Invoke(h, S_OK, L"script-1"); });
    return S_OK;
  };
  v->Navigate = [](ICoreWebView2_13*, LPCWSTR uri) -> HRESULT {
    log("navigate " + utf8(uri));
    const bool first = st().source.empty();
    st().source = uri;
    if (first) {
      later(0, [] {
        sourceChanged(true);
        if (mode().empty()) {
          playThePage();
        } else {
          playTheScene();
        }
      });
    } else {
      later(0, &loadDocument);
    }
    return S_OK;
  };
  v->Reload = [](ICoreWebView2_13*) -> HRESULT {
    log("reload " + utf8(st().source.c_str()));
    later(0, &loadDocument);
    return S_OK;
  };
  v->get_Source = [](ICoreWebView2_13*, LPWSTR* out) -> HRESULT {
    *out = coString(st().source);
    return S_OK;
  };
  KAVRIN_KEEP_HANDLER(SourceChanged, onSource)
  KAVRIN_KEEP_HANDLER(ProcessFailed, onFailed)
#undef KAVRIN_KEEP_HANDLER
  v->PostWebMessageAsJson = [](ICoreWebView2_13*, LPCWSTR json) -> HRESULT {
    const std::string text = utf8(json);
    log("message " + text);
    if (text.find("\"event\":\"vault:expired\"") != std::string::npos && !st().expired) {
      st().expired = true;
      later(100, [] { pageWrites(L"lang=en&scheme=light&status=expired&n=1"); });
    }
    if (text.starts_with("{\"id\":6,"))  // the wipe button
      later(100, [] { post(L"kavrin://app/", "{\"id\":7,\"call\":\"WipeNow\",\"args\":[]}"); });
    if (text.starts_with("{\"id\":7,"))
      later(100, [] { pageWrites(L"lang=en&scheme=light&status=wiped&n=2"); });
    if (text.starts_with("{\"id\":8,")) {
      later(100, [] {
        Child* c = mainRenderer();
        log("renderer fails unasked pid=" + std::to_string(c != nullptr ? c->pid : 0));
        if (c != nullptr) TerminateProcess(c->handle, 0xC0000005);
      });
    }
    if (text.starts_with("{\"id\":9,")) closeWhileShown();
    return S_OK;
  };
  return make<ICoreWebView2_13>(
      v, {__uuidof(ICoreWebView2), __uuidof(ICoreWebView2_2), __uuidof(ICoreWebView2_3),
          __uuidof(ICoreWebView2_4), __uuidof(ICoreWebView2_5), __uuidof(ICoreWebView2_6),
          __uuidof(ICoreWebView2_7), __uuidof(ICoreWebView2_8), __uuidof(ICoreWebView2_9),
          __uuidof(ICoreWebView2_10), __uuidof(ICoreWebView2_11), __uuidof(ICoreWebView2_12),
          __uuidof(ICoreWebView2_13)});
}

ICoreWebView2Controller* makeController() {
  auto* v = newVtbl<ICoreWebView2ControllerVtbl>();
  v->get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** out) -> HRESULT {
    *out = reinterpret_cast<ICoreWebView2*>(st().view);
    return S_OK;
  };
  v->put_IsVisible = [](ICoreWebView2Controller*, BOOL on) -> HRESULT {
    log(std::string("visible ") + (on ? "1" : "0"));
    return S_OK;
  };
  v->put_Bounds = [](ICoreWebView2Controller*, RECT) -> HRESULT { return S_OK; };
  v->MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
    return S_OK;
  };
  v->NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT { return S_OK; };
  v->Close = [](ICoreWebView2Controller*) -> HRESULT {
    st().closed = true;
    log(st().inControllerCallback ? "controller closed in its creation callback"
                                  : "controller closed");
    if (st().crashed) return S_OK;  // the browser process is gone already
    // The browser process ends a little later, on the UI thread's queue.
    later(300, [] {
      endChildren();
      browserExited();
    });
    return S_OK;
  };
  return make<ICoreWebView2Controller>(v, {__uuidof(ICoreWebView2Controller)});
}

ICoreWebView2Environment8* makeEnvironment() {
  auto* v = newVtbl<ICoreWebView2Environment8Vtbl>();
  v->CreateCoreWebView2Controller =
      [](ICoreWebView2Environment8*, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    st().parent = parent;
    wchar_t title[256] = {};
    GetWindowTextW(parent, title, 256);
    RECT r{};
    GetClientRect(parent, &r);
    log("controller for window \"" + utf8(title) + "\" visible=" +
        (IsWindowVisible(parent) ? "1" : "0"));
    h->lpVtbl->AddRef(h);
    // The real runtime may take seconds to make the view; its window may be
    // closed, or destroyed, meanwhile.
    const bool slow = mode() == L"close-during-creation";
    if (slow) later(200, &closeWindow);
    later(slow ? 1500 : 0, [h] {
      if (!IsWindow(st().parent)) {
        log("controller aborted: its window is gone");
        h->lpVtbl->Invoke(h, E_ABORT, nullptr);
        return;
      }
      st().view = makeView();
      st().controller = makeController();
      log("controller created");
      st().inControllerCallback = true;
      h->lpVtbl->Invoke(h, S_OK, st().controller);
      st().inControllerCallback = false;
    });
    return S_OK;
  };
  v->get_BrowserVersionString = [](ICoreWebView2Environment8*, LPWSTR* out) -> HRESULT {
    const std::wstring asked = env(L"KAVRIN_STANDIN_VERSION");
    *out = coString(asked.empty() ? L"131.0.2903.70" : asked);
    return S_OK;
  };
  // The folder the runtime uses: ours, unless a policy names another.
  v->get_UserDataFolder = [](ICoreWebView2Environment8*, LPWSTR* out) -> HRESULT {
    std::wstring used = env(L"KAVRIN_STANDIN_USER_DATA_FOLDER");
    if (used.empty()) used = st().dataFolder;
    if (used == L"short-name") {  // ours, by its 8.3 name, as a runtime may give it
      wchar_t shortName[MAX_PATH];
      const DWORD n = GetShortPathNameW(st().dataFolder.c_str(), shortName, MAX_PATH);
      used = n > 0 && n < MAX_PATH ? std::wstring(shortName, n) + L"\\" : st().dataFolder;
    }
    log("user data folder " + utf8(used.c_str()));
    *out = coString(used);
    return S_OK;
  };
  v->remove_BrowserProcessExited = [](ICoreWebView2Environment8*,
                                      EventRegistrationToken) -> HRESULT {
    log("browser exit handler removed");
    st().onBrowserExit = nullptr;
    return S_OK;
  };
  v->CreateWebResourceResponse = [](ICoreWebView2Environment8*, IStream* content, int status,
                                    LPCWSTR reason, LPCWSTR headers,
                                    ICoreWebView2WebResourceResponse** out) -> HRESULT {
    static auto* rv = newVtbl<ICoreWebView2WebResourceResponseVtbl>();
    std::size_t bytes = 0;
    if (content != nullptr) {
      char buf[4096];
      ULONG n = 0;
      while (SUCCEEDED(IStream_Read(content, buf, sizeof buf, &n)) && n > 0) bytes += n;
    }
    auto* r = new Response{rv, status, utf8(reason), utf8(headers), bytes};
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
    return S_OK;
  };
  v->add_BrowserProcessExited = [](ICoreWebView2Environment8*,
                                   ICoreWebView2BrowserProcessExitedEventHandler* h,
                                   EventRegistrationToken*) -> HRESULT {
    h->lpVtbl->AddRef(h);
    st().onBrowserExit = h;
    return S_OK;
  };
  // The browser process (this one), and the children still running.
  v->GetProcessInfos = [](ICoreWebView2Environment8*,
                          ICoreWebView2ProcessInfoCollection** out) -> HRESULT {
    struct Info {
      const ICoreWebView2ProcessInfoVtbl* lpVtbl;
      INT32 pid;
      COREWEBVIEW2_PROCESS_KIND kind;
    };
    struct List {
      const ICoreWebView2ProcessInfoCollectionVtbl* lpVtbl;
      std::vector<Info*> infos;
    };
    static auto* infoVtbl = [] {
      auto* iv = newVtbl<ICoreWebView2ProcessInfoVtbl>();
      iv->get_ProcessId = [](ICoreWebView2ProcessInfo* self, INT32* pid) -> HRESULT {
        *pid = reinterpret_cast<Info*>(self)->pid;
        return S_OK;
      };
      iv->get_Kind = [](ICoreWebView2ProcessInfo* self, COREWEBVIEW2_PROCESS_KIND* k) -> HRESULT {
        *k = reinterpret_cast<Info*>(self)->kind;
        return S_OK;
      };
      return iv;
    }();
    static auto* listVtbl = [] {
      auto* lv = newVtbl<ICoreWebView2ProcessInfoCollectionVtbl>();
      lv->get_Count = [](ICoreWebView2ProcessInfoCollection* self, UINT32* n) -> HRESULT {
        *n = static_cast<UINT32>(reinterpret_cast<List*>(self)->infos.size());
        return S_OK;
      };
      lv->GetValueAtIndex = [](ICoreWebView2ProcessInfoCollection* self, UINT32 i,
                               ICoreWebView2ProcessInfo** value) -> HRESULT {
        auto& infos = reinterpret_cast<List*>(self)->infos;
        if (i >= infos.size()) return E_INVALIDARG;
        *value = reinterpret_cast<ICoreWebView2ProcessInfo*>(infos[i]);
        return S_OK;
      };
      return lv;
    }();
    auto* list = new List{listVtbl, {}};
    list->infos.push_back(new Info{infoVtbl, static_cast<INT32>(GetCurrentProcessId()),
                                   COREWEBVIEW2_PROCESS_KIND_BROWSER});
    std::string line = "process list asked:";
    for (const Child& c : st().children) {
      if (c.ended) continue;
      list->infos.push_back(new Info{infoVtbl, static_cast<INT32>(c.pid), c.kind});
      line += std::string(" ") + kindName(c.kind) + "=" + std::to_string(c.pid);
    }
    log(line);
    *out = reinterpret_cast<ICoreWebView2ProcessInfoCollection*>(list);
    return S_OK;
  };
  return make<ICoreWebView2Environment8>(
      v, {__uuidof(ICoreWebView2Environment), __uuidof(ICoreWebView2Environment2),
          __uuidof(ICoreWebView2Environment3), __uuidof(ICoreWebView2Environment4),
          __uuidof(ICoreWebView2Environment5), __uuidof(ICoreWebView2Environment6),
          __uuidof(ICoreWebView2Environment7), __uuidof(ICoreWebView2Environment8)});
}

void logOptions(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) {
    log("options none");
    return;
  }
  LPWSTR text = nullptr;
  if (SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &text)))
    log("options arguments " + utf8(text));
  CoTaskMemFree(text);
  BOOL sso = TRUE;
  options->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &sso);
  log(std::string("options single sign-on ") + (sso ? "1" : "0"));
  ICoreWebView2EnvironmentOptions2* o2 = nullptr;
  if (SUCCEEDED(options->lpVtbl->QueryInterface(options, __uuidof(ICoreWebView2EnvironmentOptions2),
                                                reinterpret_cast<void**>(&o2)))) {
    BOOL exclusive = FALSE;
    o2->lpVtbl->get_ExclusiveUserDataFolderAccess(o2, &exclusive);
    log(std::string("options exclusive folder ") + (exclusive ? "1" : "0"));
    o2->lpVtbl->Release(o2);
  }
  ICoreWebView2EnvironmentOptions3* o3 = nullptr;
  if (SUCCEEDED(options->lpVtbl->QueryInterface(options, __uuidof(ICoreWebView2EnvironmentOptions3),
                                                reinterpret_cast<void**>(&o3)))) {
    BOOL custom = FALSE;
    o3->lpVtbl->get_IsCustomCrashReportingEnabled(o3, &custom);
    log(std::string("options custom crash reporting ") + (custom ? "1" : "0"));
    o3->lpVtbl->Release(o3);
  }
  ICoreWebView2EnvironmentOptions4* o4 = nullptr;
  if (SUCCEEDED(options->lpVtbl->QueryInterface(options, __uuidof(ICoreWebView2EnvironmentOptions4),
                                                reinterpret_cast<void**>(&o4)))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** regs = nullptr;
    o4->lpVtbl->GetCustomSchemeRegistrations(o4, &count, &regs);
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* r = regs[i];
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 n = 0;
      LPWSTR* origins = nullptr;
      r->lpVtbl->get_SchemeName(r, &name);
      r->lpVtbl->get_TreatAsSecure(r, &secure);
      r->lpVtbl->get_HasAuthorityComponent(r, &authority);
      r->lpVtbl->GetAllowedOrigins(r, &n, &origins);
      std::string line = "options scheme " + utf8(name) + " secure=" + (secure ? "1" : "0") +
                         " authority=" + (authority ? "1" : "0") + " origins=";
      for (UINT32 k = 0; k < n; ++k) {
        line += utf8(origins[k]) + (k + 1 < n ? "," : "");
        CoTaskMemFree(origins[k]);
      }
      CoTaskMemFree(origins);
      CoTaskMemFree(name);
      r->lpVtbl->Release(r);
      log(line);
    }
    CoTaskMemFree(regs);
    o4->lpVtbl->Release(o4);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  st().dataFolder = userDataFolder != nullptr ? userDataFolder : L"";
  const DWORD attrs = GetFileAttributesW(st().dataFolder.c_str());
  log("environment browser=" + std::string(browserFolder == nullptr ? "default" : utf8(browserFolder)) +
      " data folder exists=" + (attrs != INVALID_FILE_ATTRIBUTES ? "1" : "0") + " path=" +
      utf8(st().dataFolder.c_str()));
  log("background " + utf8(env(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR").c_str()));
  logOptions(options);
  if (env(L"KAVRIN_STANDIN_NO_RUNTIME") == L"1") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  handler->lpVtbl->AddRef(handler);
  later(0, [handler] {
    st().env = makeEnvironment();
    // The page's renderer, a spare one, and the GPU process, which the shell
    // must leave alone.
    spawn(COREWEBVIEW2_PROCESS_KIND_RENDERER, true);
    spawn(COREWEBVIEW2_PROCESS_KIND_RENDERER, false);
    spawn(COREWEBVIEW2_PROCESS_KIND_GPU, false);
    watchChildren();
    handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(st().env));
  });
  return S_OK;
}

// As the loader compares versions: the SDK's own loader where the test put
// it beside this one (sdk\WebView2Loader.dll), else the four numbers, a
// channel name after them ignored.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b,
                                                                              int* result) {
  using CompareFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);
  wchar_t self[MAX_PATH];
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CompareBrowserVersions), &module);
  GetModuleFileNameW(module, self, MAX_PATH);
  std::wstring sdk(self);
  sdk = sdk.substr(0, sdk.find_last_of(L'\\') + 1) + L"sdk\\WebView2Loader.dll";
  HRESULT hr = E_FAIL;
  std::string via = "standin";
  if (HMODULE real = LoadLibraryExW(sdk.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    auto fn = reinterpret_cast<CompareFn>(
        reinterpret_cast<void*>(GetProcAddress(real, "CompareBrowserVersions")));
    if (fn != nullptr) {
      hr = fn(a, b, result);
      via = "sdk";
    }
  } else {
    unsigned x[4] = {}, y[4] = {};
    if (swscanf(a, L"%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]) == 4 &&
        swscanf(b, L"%u.%u.%u.%u", &y[0], &y[1], &y[2], &y[3]) == 4) {
      *result = 0;
      for (int i = 0; i < 4 && *result == 0; ++i) *result = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
      hr = S_OK;
    } else {
      hr = E_INVALIDARG;
    }
  }
  log("compare " + utf8(a) + " with " + utf8(b) + " via " + via + " -> " +
      (SUCCEEDED(hr) ? std::to_string(*result) : "failed"));
  return hr;
}

// The body of the stand-in's child processes (rundll32 runs it): it waits to
// be ended, and ends itself after five minutes should nobody do so.
extern "C" __declspec(dllexport) void CALLBACK KavrinStandInProcess(HWND, HINSTANCE, LPSTR, int) {
  Sleep(300000);
}
