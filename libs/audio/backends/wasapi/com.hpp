#pragma once
// Small COM helpers for the WASAPI backend: an owning interface pointer and a per-call apartment.
#include <objbase.h>
#include <windows.h>

#include <string>
#include <utility>

namespace audio::wasapi {

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): an endpoint id that no longer exists.
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) {
      ptr_->AddRef();
    }
  }
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      if (ptr_ != nullptr) {
        ptr_->AddRef();
      }
    }
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  void reset() {
    if (ptr_ != nullptr) {
      ptr_->Release();
      ptr_ = nullptr;
    }
  }
  [[nodiscard]] T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: releases what is held.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* ptr_ = nullptr;
};

// Joins the multi-threaded apartment for the caller's scope (every thread that touches the
// endpoint objects). A thread already in another apartment keeps it; COM still works there.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) {
      CoUninitialize();
    }
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// "AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)", or the system's text, or the bare code.
std::string describe_hresult(HRESULT hr);
// The cause text for the error relay (takes the HRESULT as an int).
std::string describe_code(int code);
std::string utf8_from_wide(const wchar_t* text);

}  // namespace audio::wasapi
