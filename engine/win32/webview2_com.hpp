// The small COM plumbing the browser backend needs: an owning reference to a runtime object, the
// runtime's task-memory strings, and handler objects of ours built from a callable.
#pragma once

#include "engine/win32/utf.hpp"
#include "engine/win32/webview2_abi.hpp"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vz::win32::wv2 {

// Holds one reference; releases it when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes a reference that is already ours (an out-parameter's).
  static ComRef adopt(T* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return adopt(pointer);
  }
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out-parameter: drops what it holds and gives the slot.
  T** put() {
    *this = nullptr;
    return &pointer_;
  }
  // Another interface of the same object, or none when the runtime does not have it.
  template <class U>
  ComRef<U> query(const GUID& iid) const {
    ComRef<U> result;
    if (pointer_ != nullptr &&
        FAILED(pointer_->QueryInterface(iid, reinterpret_cast<void**>(result.put())))) {
      return nullptr;
    }
    return result;
  }

 private:
  T* pointer_ = nullptr;
};

// A string the runtime handed over (task memory), as UTF-8; none when the call failed or gave
// nothing.
inline std::optional<std::string> takeString(HRESULT result, LPWSTR text) {
  std::optional<std::string> value;
  if (SUCCEEDED(result) && text != nullptr) value = toUtf8(text);
  if (text != nullptr) ::CoTaskMemFree(text);
  return value;
}

// Task memory with a copy of `text`, for getters the runtime calls on our objects.
inline HRESULT giveString(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  auto bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// Reference counting and QueryInterface for an object of ours that answers one interface.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const GUID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  GUID iid_;
  std::atomic<ULONG> references_{1};
};

// A handler object whose Invoke calls `callback`; the runtime's failures never reach it as
// exceptions, and an exception of ours never crosses back into the runtime.
template <class Interface, class First, class Second>
class CallbackHandler final : public ComObject<Interface> {
 public:
  using Callback = std::function<void(First, Second)>;
  CallbackHandler(const GUID& iid, Callback callback)
      : ComObject<Interface>(iid), callback_(std::move(callback)) {}

  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
    try {
      if (callback_) callback_(first, second);
    } catch (...) {
      // Reported by the callback's own guard; nothing may unwind into the runtime.
    }
    return S_OK;
  }

 private:
  Callback callback_;
};

template <class Args>
ComRef<EventHandler<Args>> eventHandler(const GUID& iid,
                                        std::function<void(ICoreWebView2*, Args*)> callback) {
  return ComRef<EventHandler<Args>>::adopt(
      new CallbackHandler<EventHandler<Args>, ICoreWebView2*, Args*>(iid, std::move(callback)));
}

template <class Value>
ComRef<CompletedHandler<Value>> completedHandler(const GUID& iid,
                                                 std::function<void(HRESULT, Value)> callback) {
  return ComRef<CompletedHandler<Value>>::adopt(
      new CallbackHandler<CompletedHandler<Value>, HRESULT, Value>(iid, std::move(callback)));
}

}  // namespace vz::win32::wv2
