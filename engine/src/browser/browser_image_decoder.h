// Decoding of the page pictures Chromium sends (JPEG or PNG, base64 in the protocol) into
// device-independent pixel rows that GDI blits as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IWICImagingFactory;

namespace dzengine {

// Top-down rows of BGR (24 bits) or BGRx (32 bits) pixels, each row |stride| bytes (a multiple
// of 4, as DIBs have them).
struct Picture {
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
  int stride = 0;
  int bits_per_pixel = 32;
  bool lossless = false;  // decoded from a lossless encoding (PNG): exactly what Chromium drew
};

// Whether |data| is a PNG file (by its signature).
bool IsPng(const uint8_t* data, size_t size);

// Decodes standard base64 (whitespace is skipped) into |out|, reusing its storage. False on a
// character outside the alphabet or a truncated group.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out);

// One decoder per thread: it uses Windows Imaging Component objects of the thread that called
// Init. Not thread safe.
class ImageDecoder {
 public:
  ImageDecoder() = default;
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // Initialises COM for this thread and creates the imaging factory. False when unavailable.
  bool Init();
  // Decodes an encoded picture into 32-bit rows of |picture|, reusing its storage. False (and a
  // logged reason) when the data is not a picture.
  bool Decode(const uint8_t* data, size_t size, Picture* picture);

 private:
  IWICImagingFactory* factory_ = nullptr;
  bool com_initialized_ = false;
  std::vector<uint8_t> rows_;  // a few 24-bit rows on their way to 32 bits
};

}  // namespace dzengine
