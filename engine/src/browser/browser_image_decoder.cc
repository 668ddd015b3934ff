/*
 * Turns base64 text into bytes, and encoded picture bytes into pixel rows; the two steps do not
 * call each other. ImageDecoder needs a successful Init before Decode, which fails without the
 * factory. Each Decode builds a chain of stream, decoder and frame, adds a converter unless the
 * frame is already 24-bit BGR, and copies the pixels from the last link. ComRef releases the chain
 * on every way out.
 */
#include "src/browser/browser_image_decoder.h"

#include <objbase.h>
#include <wincodec.h>

#include <fmt/format.h>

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

}  // namespace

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
  // From here hr carries the first failure down, and the later steps are skipped.
  HRESULT hr = factory_->CreateStream(stream.out());
  // The stream reads the caller's memory without copying it, so |data| must stay valid until
  // Decode returns.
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
  // The limit also keeps the sizes below in range: 16384 * 4 * 16384 is 1073741824 bytes, which
  // fits a 32-bit integer.
  if (SUCCEEDED(hr) && (w == 0 || h == 0 || w > 16384 || h > 16384))
    hr = E_INVALIDARG;
  WICPixelFormatGUID format = {};
  if (SUCCEEDED(hr))
    hr = frame->GetPixelFormat(&format);
  // JPEG frames come as 24-bit BGR, which GDI takes as it is; the rest is converted.
  const bool direct = SUCCEEDED(hr) && IsEqualGUID(format, kPixelFormat24bppBGR);
  IWICBitmapSource* source = frame.get();
  if (SUCCEEDED(hr) && !direct) {
    hr = factory_->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr)) {
      hr = converter->Initialize(frame.get(), kPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    source = converter.get();
  }
  if (SUCCEEDED(hr)) {
    picture->bits_per_pixel = direct ? 24 : 32;
    // Rows are padded to 4 bytes: a 24-bit row 5 pixels wide takes 15 bytes, and (15 + 3) & ~3
    // gives 16. Rows of 32-bit pixels need no padding.
    picture->stride = direct ? static_cast<int>((w * 3 + 3) & ~3u) : static_cast<int>(w * 4);
    picture->bytes.resize(static_cast<size_t>(picture->stride) * h);
    hr = source->CopyPixels(nullptr, picture->stride, picture->stride * h, picture->bytes.data());
  }
  if (FAILED(hr)) {
    LogDebug(fmt::format("browser: a page picture of {} bytes could not be decoded (0x{:08x})",
                         size, static_cast<unsigned>(hr)));
    return false;
  }
  // Set only after the copy has succeeded, so |picture| is to be used only after a true result.
  picture->width = static_cast<int>(w);
  picture->height = static_cast<int>(h);
  return true;
}

}  // namespace dzengine
