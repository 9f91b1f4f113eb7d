#pragma once
// Small COM helpers for the WebView2 shell: an owning interface pointer, the
// completion and event handler objects WebView2 calls back, and UTF-8 <->
// UTF-16 conversions. Windows only; main thread unless said.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvarn::win {

// Owns one reference of a COM interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  // Takes a reference the caller already holds (a new object's first one).
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static Com share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }

  // The interface `iid` of the same object, or null.
  template <class U>
  Com<U> query(REFIID iid) const {
    Com<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// The reference count and IUnknown of an object implementing the interface
// `I` (identified by `iid`), for WebView2's handler interfaces and our own
// option objects. Thread-safe counting: WebView2 may release on any thread.
template <class I>
class ComObject : public I {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// A WebView2 handler (any interface with one `Invoke`) calling `fn`.
template <class I, class Invoke = decltype(&I::Invoke)>
class Handler;

template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public ComObject<I> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : ComObject<I>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::function<HRESULT(A...)> fn_;
};

// A new handler object with one reference, owned by the returned pointer.
template <class I, class Fn>
Com<I> handler(const IID& iid, Fn&& fn) {
  return Com<I>::adopt(new Handler<I>(iid, std::forward<Fn>(fn)));
}

// UTF-8 -> UTF-16; invalid bytes become U+FFFD.
inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A string WebView2 allocated with CoTaskMemAlloc, as UTF-8; frees it.
inline std::string take_string(LPWSTR text) {
  std::string out = text ? utf8(text) : std::string();
  if (text) ::CoTaskMemFree(text);
  return out;
}

// A copy of `text` in memory from CoTaskMemAlloc, for WebView2's getters.
inline HRESULT give_string(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* p = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = L'\0';
  *out = p;
  return S_OK;
}

// "0x80070002 (The system cannot find the file specified.)"
std::string hresult_text(HRESULT hr);

}  // namespace qelvarn::win
