// Reference counting for every object that crosses into the engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "include/internal/cef_ptr.h"

// Interface of every reference-counted engine object.
class CefBaseRefCounted {
 public:
  // Const, like the other three, so that a pointer to a const object can hold a reference too.
  virtual void AddRef() const = 0;
  // Returns true when this call dropped the last reference and deleted the object, so the caller
  // must not touch it afterwards.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected so that outside code cannot delete an object through this interface while others
  // still hold references.
  virtual ~CefBaseRefCounted() = default;
};

// Atomic counter used by IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  CefRefCount() = default;
  // A copied count would claim references that were only ever taken on the original object.
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  // Relaxed order is enough because a caller adding a reference already has the object alive; the
  // ordering needed before deletion is in Release.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the last reference went away.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // The acquire load pairs with Release in other threads, so a sole owner sees what they wrote
  // before letting go.
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  // Starts at 0, so a new object belongs to nobody until the first AddRef. After two AddRefs it is
  // 2; the first Release reads 2 and returns false, the second reads 1 and returns true.
  mutable std::atomic<int> count_{0};
};

// Implements CefBaseRefCounted for a class; the object deletes itself with its last reference.
#define IMPLEMENT_REFCOUNTING(ClassName)          \
 public:                                          \
  void AddRef() const override {                  \
    ref_count_.AddRef();                          \
  }                                               \
  bool Release() const override {                 \
    if (ref_count_.Release()) {                   \
      delete static_cast<const ClassName*>(this); \
      return true;                                \
    }                                             \
    return false;                                 \
  }                                               \
  bool HasOneRef() const override {               \
    return ref_count_.HasOneRef();                \
  }                                               \
  bool HasAtLeastOneRef() const override {        \
    return ref_count_.HasAtLeastOneRef();         \
  }                                               \
                                                  \
 private:                                         \
  CefRefCount ref_count_

#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  TypeName& operator=(const TypeName&) = delete
