// GDI+ bitmaps owned by C++ objects; one of them read from a module resource.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <memory>

namespace dz {

// Owns at most one GDI+ bitmap, deleted with the object or by Empty. GDI+ must be running
// whenever a bitmap is made or deleted.
class CGdiPlusBitmap {
 public:
  CGdiPlusBitmap() = default;
  virtual ~CGdiPlusBitmap();
  CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
  CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

  // Deletes the bitmap, if any.
  virtual void Empty();

  bool IsLoaded() const { return bitmap_ != nullptr; }
  Gdiplus::GpBitmap* bitmap() const { return bitmap_.get(); }
  // Size in pixels; 0 without a bitmap.
  UINT width() const;
  UINT height() const;

 protected:
  void Reset(Gdiplus::GpBitmap* bitmap);

 private:
  struct Deleter {
    void operator()(Gdiplus::GpBitmap* bitmap) const;
  };
  std::unique_ptr<Gdiplus::GpBitmap, Deleter> bitmap_;
};

// A bitmap decoded from an image resource (PNG, JPEG, ...). The bitmap reads from a movable
// global memory block holding a copy of the resource; block and bitmap live and go together.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
 public:
  CGdiPlusBitmapResource() = default;
  ~CGdiPlusBitmapResource() override;

  // Replaces what the object holds by resource `name` of `type` in `module`. True on success;
  // a missing, empty or undecodable resource (or GDI+ not running) gives false, logged, and
  // leaves the object empty.
  bool Load(const wchar_t* name, const wchar_t* type, HMODULE module);
  bool Load(UINT id, const wchar_t* type, HMODULE module) {
    return Load(MAKEINTRESOURCEW(id), type, module);
  }

  // Deletes the bitmap, then unlocks and frees its memory block.
  void Empty() override;

 private:
  HGLOBAL buffer_ = nullptr;  // locked while held
};

}  // namespace dz
