/*
 * Turns an image resource of a module into a GDI+ bitmap and keeps the memory behind it alive for
 * as long as the bitmap. Load empties the object first, copies the resource into a global block,
 * decodes it through a stream over that block, and stores bitmap and block only once nothing can
 * fail any more. An earlier exit therefore leaves the object empty, while the local LockedBlock
 * frees the memory.
 */
#include "ui/gdiplus_bitmap.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/string_convert.h"
#include "log/logger.h"

namespace dz {

namespace {

// A resource name can be a number packed into the pointer, as MAKEINTRESOURCEW does it, and must
// then not be read as a string. The number 105 comes out as "105".
std::string ResourceName(const wchar_t* name) {
  if (IS_INTRESOURCE(name))
    return std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return WideToAnsi(name);
}

// A movable global block, locked for as long as the object holds it.
class LockedBlock {
 public:
  explicit LockedBlock(SIZE_T size) : block_(::GlobalAlloc(GMEM_MOVEABLE, size)) {
    // Stays null when either the allocation or the lock fails, so a caller needs to test only
    // data().
    data_ = block_ ? ::GlobalLock(block_) : nullptr;
  }
  ~LockedBlock() {
    if (!block_)
      return;
    if (data_)
      ::GlobalUnlock(block_);
    ::GlobalFree(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  void* data() const { return data_; }
  HGLOBAL get() const { return block_; }
  // Hands the block, still locked, to the caller.
  HGLOBAL release() {
    // With the members cleared the destructor leaves the block alone; unlocking and freeing it is
    // now up to the caller.
    HGLOBAL block = block_;
    block_ = nullptr;
    data_ = nullptr;
    return block;
  }

 private:
  HGLOBAL block_;
  void* data_;
};

}  // namespace

// --- CGdiPlusBitmap ----------------------------------------------------------------------------

CGdiPlusBitmap::~CGdiPlusBitmap() {
  CGdiPlusBitmap::Empty();
}

void CGdiPlusBitmap::Empty() {
  bitmap_.reset();
}

UINT CGdiPlusBitmap::width() const {
  UINT value = 0;
  if (bitmap_)
    Gdiplus::DllExports::GdipGetImageWidth(bitmap_.get(), &value);
  return value;
}

UINT CGdiPlusBitmap::height() const {
  UINT value = 0;
  if (bitmap_)
    Gdiplus::DllExports::GdipGetImageHeight(bitmap_.get(), &value);
  return value;
}

// Takes ownership of the bitmap; the one held before is disposed of by Deleter.
void CGdiPlusBitmap::Reset(Gdiplus::GpBitmap* bitmap) {
  bitmap_.reset(bitmap);
}

void CGdiPlusBitmap::Deleter::operator()(Gdiplus::GpBitmap* bitmap) const {
  Gdiplus::DllExports::GdipDisposeImage(bitmap);
}

// --- CGdiPlusBitmapResource --------------------------------------------------------------------

CGdiPlusBitmapResource::~CGdiPlusBitmapResource() {
  // The block has to be freed here: the base destructor runs next and can reach only its own
  // Empty.
  CGdiPlusBitmapResource::Empty();
}

void CGdiPlusBitmapResource::Empty() {
  CGdiPlusBitmap::Empty();  // the bitmap reads from the block: it goes first
  if (buffer_) {
    ::GlobalUnlock(buffer_);
    ::GlobalFree(buffer_);
    buffer_ = nullptr;
  }
}

bool CGdiPlusBitmapResource::Load(const wchar_t* name, const wchar_t* type, HMODULE module) {
  Empty();
  // Logs and returns false, so a failing step can leave with a single return statement.
  auto fail = [&](const char* why) {
    riveve::log::Logger::get("")->error(
        fmt::format("CGdiPlusBitmapResource::Load {} of type {}: {}", ResourceName(name),
                    ResourceName(type), why));
    return false;
  };

  HRSRC resource = ::FindResourceW(module, name, type);
  if (!resource)
    return fail("resource not found");
  DWORD size = ::SizeofResource(module, resource);
  if (size == 0)
    return fail("resource is empty");
  HGLOBAL loaded = ::LoadResource(module, resource);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes)
    return fail("resource cannot be loaded");

  // CreateStreamOnHGlobal needs a movable block from GlobalAlloc, which resource memory is not,
  // hence the copy.
  LockedBlock block(size);
  if (!block.data())
    return fail("out of memory");
  std::memcpy(block.data(), bytes, size);

  IStream* stream = nullptr;
  // FALSE keeps the stream from freeing the block with its last reference; the block's owner does
  // that.
  if (FAILED(::CreateStreamOnHGlobal(block.get(), FALSE, &stream)) || !stream)
    return fail("cannot create a stream");
  Gdiplus::GpBitmap* bitmap = nullptr;
  Gdiplus::Status status = Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap);
  stream->Release();  // the bitmap keeps its own reference
  if (status != Gdiplus::Ok || !bitmap) {
    if (bitmap)
      Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return fail(fmt::format("GDI+ cannot decode it, status {}", static_cast<int>(status)).c_str());
  }
  Reset(bitmap);
  // Empty has already cleared buffer_ at the top of Load, so no older block is lost here.
  buffer_ = block.release();
  return true;
}

}  // namespace dz
