// Small COM helpers for the WebView2 shell: an owning interface pointer, a
// checked QueryInterface, and callback objects made from lambdas for the
// SDK's one-method handler interfaces. Windows only.
#pragma once

#include <windows.h>
// after windows.h
#include <objidl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "WebView2.h"
#include "WebView2Uuids.h"
#include "securemem/wipe.h"

namespace desktop::wv2 {

// Owns one reference.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops the current reference first.
  T** put() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// The interface I of p, or empty when the object (an older runtime) lacks it.
template <class I, class T>
Com<I> as(const Com<T>& p) {
  Com<I> out;
  if (p) p->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out.put()));
  return out;
}

// IUnknown for an object of ours implementing the interfaces First and
// Rest: one reference count from 1, deleted at 0; QueryInterface answers
// IUnknown (as First) and each interface.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(First))) {
      *out = static_cast<First*>(this);
    }
    ((*out == nullptr && IsEqualIID(riid, __uuidof(Rest)) ? (*out = static_cast<Rest*>(this))
                                                           : nullptr),
     ...);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class I, class... Args>
class CallbackImpl final : public ComObject<I> {
 public:
  explicit CallbackImpl(std::function<HRESULT(Args...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

 private:
  std::function<HRESULT(Args...)> f_;
};

template <class M>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  template <class I>
  using Impl = CallbackImpl<I, Args...>;
};

// A handler object of interface I whose Invoke calls f.
template <class I, class F>
Com<I> callback(F f) {
  using Impl = typename InvokeOf<decltype(&I::Invoke)>::template Impl<I>;
  return Com<I>(new Impl(std::move(f)));
}

// A string the runtime allocated; zeroed before it is freed, as it may hold
// secret text.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { reset(); }
  LPWSTR* put() {
    reset();
    return &p_;
  }
  const wchar_t* get() const { return p_ != nullptr ? p_ : L""; }
  std::wstring_view view() const { return get(); }
  void reset() {
    if (p_ == nullptr) return;
    securemem::wipe(p_, wcslen(p_) * sizeof(wchar_t));
    CoTaskMemFree(p_);
    p_ = nullptr;
  }

 private:
  LPWSTR p_ = nullptr;
};

// A copy of text in memory the runtime frees (out parameters of our own
// COM objects).
inline HRESULT coCopy(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

}  // namespace desktop::wv2
