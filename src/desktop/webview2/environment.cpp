#include "desktop/webview2/environment.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>
#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/webview2/origin.h"

namespace desktop::webview2 {

using wv2::callback;
using wv2::Com;

namespace {

// The runtime's "not found" when no WebView2 runtime is installed.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::wstring hexColour(const Rgba& c) {  // AARRGGBB
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  for (uint8_t v : {c.a, c.r, c.g, c.b}) {
    text += kHex[v >> 4];
    text += kHex[v & 15];
  }
  return text;
}

// The one custom scheme: kavrin://app, secure, with an authority, and
// reachable only from its own origin.
class SchemeRegistration final : public wv2::ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return wv2::coCopy(std::wstring(kScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = wv2::coCopy(std::wstring(kOrigin), *origins);
    if (FAILED(hr)) {
      CoTaskMemFree(*origins);
      *origins = nullptr;
      return hr;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

// What the environment is created with: the browser arguments, the SDK's
// target version, no single sign-on, exclusive use of the data folder, crash
// reports kept on this machine (a dump of a process that held a password is
// never uploaded) and the custom scheme.
class EnvironmentOptions final
    : public wv2::ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions2,
                            ICoreWebView2EnvironmentOptions3, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return wv2::coCopy(arguments_, v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return wv2::coCopy(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return wv2::coCopy(KAVRIN_WEBVIEW2_TARGET_VERSION, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
    if (count == nullptr || out == nullptr) return E_POINTER;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    (*out)[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring arguments_;
};

}  // namespace

std::wstring wide(std::string_view utf8) {
  auto w = decapp::platform::toWide(utf8);
  return w ? std::move(*w) : std::wstring();
}

namespace {

errs::Error noLoader() {
  return errs::Error::plain(
      "无法打开桌面窗口：kavrin-dec.exe 所在的文件夹中缺少 WebView2Loader.dll "
      "(请将它与程序放在一起，或改用 --cli / -f 文件)");
}

errs::Error oldRuntime(std::wstring_view installed) {
  return errs::Error::plain("无法打开桌面窗口：此系统的 Microsoft Edge WebView2 运行时版本为 " +
                            decapp::platform::toUtf8(std::wstring(installed).c_str()) +
                            "，本程序至少需要 " +
                            decapp::platform::toUtf8(std::wstring(kNeededRuntimeVersion).c_str()) +
                            " (请更新运行时，或改用 --cli / -f 文件)");
}

errs::Error otherDataFolder() {
  return errs::Error::plain(
      "无法打开桌面窗口：WebView2 运行时未使用本程序的临时数据目录 "
      "(可能是系统策略指定了其他目录；请改用 --cli / -f 文件)");
}

// Run from a network share, the loader is not loaded: this program loads
// no code from a remote place (its NoRemoteImages mitigation).
errs::Error loaderOnShare() {
  return errs::Error::plain(
      "无法打开桌面窗口：程序是从网络位置启动的，出于安全考虑本程序不从网络位置加载 "
      "WebView2Loader.dll (请将程序文件夹复制到本机后再运行，或改用 --cli / -f 文件)");
}

bool onNetwork(std::wstring_view folder) {
  if (folder.starts_with(L"\\\\?\\UNC\\")) return true;
  if (folder.starts_with(L"\\\\?\\")) folder.remove_prefix(4);  // \\?\C:\…
  if (folder.starts_with(L"\\\\")) return true;                  // \\server\share\…
  if (folder.size() < 3 || folder[1] != L':') return false;
  return GetDriveTypeW(std::wstring(folder.substr(0, 3)).c_str()) == DRIVE_REMOTE;  // a mapped drive
}

errs::Error noRuntime() {
  return errs::Error::plain(
      "无法打开桌面窗口：此系统未安装 Microsoft Edge WebView2 运行时 "
      "(请安装 Evergreen 版运行时，或改用 --cli / -f 文件)");
}

}  // namespace

errs::Error hresultError(std::string_view what, HRESULT hr) {
  if (hr == kNoRuntime) return noRuntime();
  return decapp::platform::windowsError(what, static_cast<DWORD>(hr));
}

namespace {

std::wstring exeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

std::wstring systemFolder() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\";
}

namespace {

// The refusal of a runtime older than kNeededRuntimeVersion (compared by
// the loader), or no error.
errs::Error checkRuntimeVersion(CompareVersionsFn compare, std::wstring_view installed) {
  const std::wstring version(installed);
  const std::wstring needed(kNeededRuntimeVersion);
  int order = -1;
  if (version.empty() || compare == nullptr ||
      FAILED(compare(version.c_str(), needed.c_str(), &order)) || order < 0)
    return oldRuntime(version.empty() ? L"?" : version);
  return {};
}

std::wstring backslashed(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// The data folder as Windows names it: backslashes, no trailing one.
std::wstring nativeFolder(std::string_view utf8) { return backslashed(wide(utf8)); }

}  // namespace

// The loader's entry points, from WebView2Loader.dll beside the .exe only.
errs::Result<Loader> loadLoader() {
  const std::wstring folder = exeFolder();
  if (folder.empty()) return errs::fail(noLoader());
  const std::wstring path = folder + L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) {
    const bool present = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return errs::fail(present && onNetwork(folder) ? loaderOnShare() : noLoader());
  }
  Loader fns;
  fns.create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  fns.compare = reinterpret_cast<CompareVersionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CompareBrowserVersions")));
  if (fns.create == nullptr || fns.compare == nullptr) return errs::fail(noLoader());
  return fns;  // the loader stays loaded for the rest of the process
}

namespace {

// The volume and file index of an existing folder: the same for every name
// of it (short 8.3 names, other letter case, a junction on the way).
std::optional<std::tuple<DWORD, DWORD, DWORD>> folderIdentity(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return std::tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

// Whether the environment works in folder (ours, which exists): it names
// the folder it uses.
bool usesFolder(const Com<ICoreWebView2Environment>& env, const std::wstring& folder) {
  auto env7 = wv2::as<ICoreWebView2Environment7>(env);
  if (!env7) return true;  // a runtime too old to say has been refused already
  wv2::CoString used;
  if (FAILED(env7->get_UserDataFolder(used.put()))) return false;
  const std::wstring path = backslashed(std::wstring(used.view()));
  if (CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL)
    return true;
  const auto ours = folderIdentity(folder);
  return ours && ours == folderIdentity(path);
}

}  // namespace

errs::Result<Com<ICoreWebView2Environment>> createEnvironment(const Loader& loader,
                                                              const ShellSettings& settings) {
  // Variables that would open a debugging port or swap the data folder are
  // not ours to honour; the runtime's own background shows until the page
  // paints, so it takes the page's colour.
  for (const wchar_t* name : {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_USER_DATA_FOLDER",
                              L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
                              L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"})
    SetEnvironmentVariableW(name, nullptr);
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", hexColour(settings.background).c_str());

  // The environment first: without a runtime no window appears at all.
  std::wstring arguments = L"--disable-background-networking --disable-component-update";
  if (!settings.fraudulentWebsiteDetection) arguments += L" --disable-features=msSmartScreenProtection";
  Com<EnvironmentOptions> options(new EnvironmentOptions(arguments));
  const std::wstring folder = nativeFolder(settings.dataFolder);
  bool created = false;
  HRESULT result = E_FAIL;
  Com<ICoreWebView2Environment> environment;
  HRESULT hr = loader.create(
      nullptr, folder.c_str(), options.get(),
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&created, &result, &environment](HRESULT r, ICoreWebView2Environment* env) {
            created = true;
            result = r;
            if (SUCCEEDED(r) && env != nullptr) {
              env->AddRef();
              environment = Com<ICoreWebView2Environment>(env);
            }
            return S_OK;
          })
          .get());
  if (FAILED(hr)) return errs::fail(hresultError("无法启动 WebView2", hr));
  MSG msg;
  while (!created && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!environment) return errs::fail(hresultError("无法启动 WebView2", FAILED(result) ? result : E_FAIL));
  wv2::CoString version;
  environment->get_BrowserVersionString(version.put());
  if (errs::Error e = checkRuntimeVersion(loader.compare, version.view()); !e.ok())
    return errs::fail(std::move(e));
  if (!usesFolder(environment, folder)) return errs::fail(otherDataFolder());
  return environment;
}

}  // namespace desktop::webview2
