// What the window does for a shown plaintext on Windows: the clipboard's
// copy carries the formats that keep it out of monitors, history and the
// cloud clipboard beside the text, and the window leaves screen captures
// and comes back. Where the system (Wine) lacks a call, the test says so and
// skips; the check list covers real Windows.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desktop/webview2/capture_exclusion.h"
#include "desktop/webview2/secret_clipboard.h"

namespace {

using namespace desktop::webview2;

class SecretWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"secret window test", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                              100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Under Wine without a display no window can be made (scripts/test-windows.sh
    // runs these again inside Xvfb).
    if (window_ == nullptr) GTEST_SKIP() << "no window without a display";
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

// A DWORD under a registered format, or -1 when the format is not there.
long long dwordUnder(const wchar_t* name) {
  HANDLE h = GetClipboardData(RegisterClipboardFormatW(name));
  if (h == nullptr) return -1;
  const auto* p = static_cast<const DWORD*>(GlobalLock(h));
  const long long v = p != nullptr && GlobalSize(h) >= sizeof(DWORD) ? *p : -1;
  GlobalUnlock(h);
  return v;
}

TEST_F(SecretWindow, TheCopyCarriesTheExclusionFormatsBesideTheText) {
  const std::string text = "第一行 secret\r\nzweite Zeile";
  ASSERT_TRUE(copySecretText(window_, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  ASSERT_TRUE(OpenClipboard(window_));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  const std::wstring got(static_cast<const wchar_t*>(GlobalLock(h)));
  GlobalUnlock(h);
  EXPECT_EQ(got, L"第一行 secret\r\nzweite Zeile");
  EXPECT_EQ(dwordUnder(kHistoryFormat), 0);
  EXPECT_EQ(dwordUnder(kCloudFormat), 0);
  EXPECT_NE(GetClipboardData(RegisterClipboardFormatW(kExcludeFromMonitoringFormat)), nullptr);
  CloseClipboard();

  // An empty text is copied as an empty one, with the same marks.
  ASSERT_TRUE(copySecretText(window_, {}));
  ASSERT_TRUE(OpenClipboard(window_));
  h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(h))), L"");
  GlobalUnlock(h);
  EXPECT_EQ(dwordUnder(kHistoryFormat), 0);
  CloseClipboard();
}

TEST_F(SecretWindow, TheWindowLeavesCapturesAndComesBack) {
  DWORD affinity = 0xffff;
  if (!GetWindowDisplayAffinity(window_, &affinity))
    GTEST_SKIP() << "GetWindowDisplayAffinity is not implemented here";
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
  if (!setCaptureExcluded(window_, true)) GTEST_SKIP() << "no display affinity here";
  ASSERT_TRUE(GetWindowDisplayAffinity(window_, &affinity));
  EXPECT_TRUE(affinity == kWdaExcludeFromCapture || affinity == static_cast<DWORD>(WDA_MONITOR))
      << affinity;
  EXPECT_TRUE(setCaptureExcluded(window_, false));
  ASSERT_TRUE(GetWindowDisplayAffinity(window_, &affinity));
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
  EXPECT_FALSE(setCaptureExcluded(nullptr, true));
}

}  // namespace
