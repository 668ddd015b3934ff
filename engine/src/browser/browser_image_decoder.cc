#include "src/browser/browser_image_decoder.h"

#include <objbase.h>
#include <wincodec.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

// {cacaf262-9370-4615-a13b-9f5539da4c0a}
constexpr GUID kWicImagingFactoryClass = {0xcacaf262,
                                          0x9370,
                                          0x4615,
                                          {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
// {6fddc324-4e03-4bfe-b185-3d77768dc90e}
constexpr GUID kPixelFormat32bppBGR = {0x6fddc324,
                                       0x4e03,
                                       0x4bfe,
                                       {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0e}};
// {6fddc324-4e03-4bfe-b185-3d77768dc90c}
constexpr GUID kPixelFormat24bppBGR = {0x6fddc324,
                                       0x4e03,
                                       0x4bfe,
                                       {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (ptr_)
      ptr_->Release();
  }
  // A copy would release the same reference a second time.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // For calls that store a new reference. The pointer must still be null, because an old one would
  // be overwritten without being released.
  T** out() { return &ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

// 0-63 for the base64 alphabet, 64 for whitespace and padding, 255 for anything else.
struct Base64Table {
  // Indexed by an unsigned byte, so every possible character has an entry and the lookup needs no
  // range check.
  uint8_t value[256];
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i)
      value[i] = 255;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      value[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    value[static_cast<uint8_t>('=')] = 64;
    value[static_cast<uint8_t>(' ')] = 64;
    value[static_cast<uint8_t>('\n')] = 64;
    value[static_cast<uint8_t>('\r')] = 64;
    value[static_cast<uint8_t>('\t')] = 64;
  }
};
constexpr Base64Table kBase64;

// Rows of 24-bit pixels read from the decoder at a time, expanded to 32 bits while they are
// still in the cache.
constexpr UINT kRowsPerChunk = 16;

// 24-bit BGR pixels to 32-bit BGRx ones (what GDI copies to the screen as they are).
void ExpandRow(const uint8_t* from, uint8_t* to, UINT width) {
  for (UINT x = 0; x < width; ++x) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0;
    from += 3;
    to += 4;
  }
}

}  // namespace

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data && size >= sizeof(kSignature) && memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out) {
  // Room for the whole groups and a partial one, cut to size at the end. Ten characters reserve 10
  // / 4 * 3 + 3 = 9 bytes and fill 7.
  out->resize(text.size() / 4 * 3 + 3);
  uint8_t* write = out->data();
  uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    const uint8_t v = kBase64.value[c];
    // Padding carries no bits, so text without it decodes to the same bytes.
    if (v == 64)
      continue;
    if (v == 255)
      return false;
    // Four characters of 6 bits make 3 bytes: TWFu has the values 19, 22, 5 and 46, which join to
    // 0x4D616E, the text Man.
    group = (group << 6) | v;
    if (++count == 4) {
      *write++ = static_cast<uint8_t>(group >> 16);
      *write++ = static_cast<uint8_t>(group >> 8);
      *write++ = static_cast<uint8_t>(group);
      group = 0;
      count = 0;
    }
  }
  // A single leftover character holds 6 bits, too few for a byte.
  if (count == 1)
    return false;
  // Two leftover characters hold 12 bits and give one byte, dropping the low 4. Three hold 18 bits
  // and give two bytes, dropping the low 2.
  if (count == 2) {
    *write++ = static_cast<uint8_t>(group >> 4);
  } else if (count == 3) {
    *write++ = static_cast<uint8_t>(group >> 10);
    *write++ = static_cast<uint8_t>(group >> 2);
  }
  out->resize(write - out->data());
  return true;
}

ImageDecoder::~ImageDecoder() {
  // The factory must be released while COM is still initialised, so this comes before
  // CoUninitialize.
  if (factory_)
    factory_->Release();
  if (com_initialized_)
    CoUninitialize();
}

bool ImageDecoder::Init() {
  if (factory_)
    return true;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Each successful CoInitializeEx, S_FALSE included, needs a matching CoUninitialize, and a
  // failed one must have none. Failure does not end Init, because the thread may already run COM
  // in another mode.
  com_initialized_ = SUCCEEDED(init);
  const HRESULT hr =
      CoCreateInstance(kWicImagingFactoryClass, nullptr, CLSCTX_INPROC_SERVER,
                       __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory_));
  if (FAILED(hr)) {
    factory_ = nullptr;
    LogDebug(fmt::format("browser: the imaging component is unavailable (0x{:08x})",
                         static_cast<unsigned>(hr)));
    return false;
  }
  return true;
}

bool ImageDecoder::Decode(const uint8_t* data, size_t size, Picture* picture) {
  if (!factory_ || !data || size == 0 || size > 0x7fffffff)
    return false;
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICFormatConverter> converter;
  HRESULT hr = factory_->CreateStream(stream.out());
  if (SUCCEEDED(hr))
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  if (SUCCEEDED(hr)) {
    hr = factory_->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                           decoder.out());
  }
  if (SUCCEEDED(hr))
    hr = decoder->GetFrame(0, frame.out());
  UINT w = 0;
  UINT h = 0;
  if (SUCCEEDED(hr))
    hr = frame->GetSize(&w, &h);
  if (SUCCEEDED(hr) && (w == 0 || h == 0 || w > 16384 || h > 16384))
    hr = E_INVALIDARG;
  WICPixelFormatGUID format = {};
  if (SUCCEEDED(hr))
    hr = frame->GetPixelFormat(&format);
  // Pictures become 32-bit rows, which GDI copies without a conversion of its own. Chromium's
  // PNG and JPEG frames come as 24-bit BGR, expanded here a few rows at a time (faster than the
  // imaging component's converter); anything else is converted.
  const bool expand = SUCCEEDED(hr) && IsEqualGUID(format, kPixelFormat24bppBGR);
  const UINT stride = w * 4;
  if (SUCCEEDED(hr)) {
    picture->bits_per_pixel = 32;
    picture->stride = static_cast<int>(stride);
    picture->bytes.resize(static_cast<size_t>(stride) * h);
  }
  if (SUCCEEDED(hr) && expand) {
    const UINT row_bytes = (w * 3 + 3) & ~3u;
    rows_.resize(static_cast<size_t>(row_bytes) * kRowsPerChunk);
    for (UINT top = 0; top < h && SUCCEEDED(hr); top += kRowsPerChunk) {
      const UINT rows = std::min(kRowsPerChunk, h - top);
      const WICRect rect = {0, static_cast<INT>(top), static_cast<INT>(w), static_cast<INT>(rows)};
      hr = frame->CopyPixels(&rect, row_bytes, row_bytes * rows, rows_.data());
      for (UINT row = 0; SUCCEEDED(hr) && row < rows; ++row) {
        ExpandRow(rows_.data() + static_cast<size_t>(row) * row_bytes,
                  picture->bytes.data() + static_cast<size_t>(top + row) * stride, w);
      }
    }
  } else if (SUCCEEDED(hr)) {
    hr = factory_->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr)) {
      hr = converter->Initialize(frame.get(), kPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    if (SUCCEEDED(hr))
      hr = converter->CopyPixels(nullptr, stride, stride * h, picture->bytes.data());
  }
  if (FAILED(hr)) {
    LogDebug(fmt::format("browser: a page picture of {} bytes could not be decoded (0x{:08x})",
                         size, static_cast<unsigned>(hr)));
    return false;
  }
  picture->width = static_cast<int>(w);
  picture->height = static_cast<int>(h);
  picture->lossless = IsPng(data, size);
  return true;
}

}  // namespace dzengine
