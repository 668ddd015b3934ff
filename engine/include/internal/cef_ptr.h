// CefRefPtr: the smart pointer that holds one reference to a counted object.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

// Keeps a counted object alive by pairing AddRef on acquiring a pointer with Release on letting it
// go. Copies add a reference, while moves hand over the existing one and leave the source null.
// The object carries its own count, so a raw pointer can be wrapped again at any time.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Adds a reference of its own. A pointer obtained from release() still carries one, so wrapping
  // it here makes two.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
  CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  // Goes through release() because CefRefPtr<U> is a different class whose ptr_ is private.
  template <class U>
  CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.release()) {}
  ~CefRefPtr() {
    if (ptr_)
      ptr_->Release();
  }

  CefRefPtr& operator=(T* p) {
    // AddRef comes before Release so that assigning the same pointer works: a count of 1 goes to 2
    // and back to 1, never to 0.
    if (p)
      p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old)
      old->Release();
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& r) { return *this = r.ptr_; }
  template <class U>
  CefRefPtr& operator=(const CefRefPtr<U>& r) {
    return *this = r.get();
  }
  CefRefPtr& operator=(CefRefPtr&& r) noexcept {
    // Without this test a self-move would null ptr_ and release the object.
    if (this != &r) {
      T* old = ptr_;
      ptr_ = r.ptr_;
      r.ptr_ = nullptr;
      if (old)
        old->Release();
    }
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  // Adds no reference, so the raw pointer is good only while some reference remains.
  operator T*() const { return ptr_; }

  void reset() {
    T* old = ptr_;
    // Cleared before Release, since that call may destroy the object and run code that looks at
    // this pointer again.
    ptr_ = nullptr;
    if (old)
      old->Release();
  }
  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() != b.get();
}
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T>
bool operator!=(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}
