// The Windows build's PNG and JPEG decoding: the system's Windows Imaging Component, with the
// codec chosen by the file's signature (nothing else may claim the bytes), the size refused from
// the frame's header before any pixel is decoded, and the pixels fetched row by row and turned
// grey by our own conversion, so memory stays the grey image plus one row.
#include "app/services/printer_service/image_decoder.hpp"

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

namespace vz::app {
namespace {

// Releases a COM interface when the decode ends, however it ends.
template <class Interface>
class ComHandle {
 public:
  ComHandle() = default;
  ComHandle(const ComHandle&) = delete;
  ComHandle& operator=(const ComHandle&) = delete;
  ~ComHandle() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface** out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// COM for the decoding thread, for the length of one decode.
class ComOnThisThread {
 public:
  ComOnThisThread() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComOnThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  HRESULT result_;
};

std::string wicResultText(HRESULT result) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

void requireWic(HRESULT result, const char* format, const char* step) {
  if (FAILED(result)) {
    throw ImageRefusedError(std::string("Image refused: the ") + format + " file is damaged or truncated (" + step +
                            " failed with " + wicResultText(result) + ")");
  }
}

GreyImage decodeWithWic(std::span<const std::uint8_t> file, const GUID& container, const char* format) {
  if (file.size() > 0x7FFFFFFFu) throw ImageTooLargeError("Image too large to print");
  ComOnThisThread com;
  ComHandle<IWICImagingFactory> factory;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out()));
  if (FAILED(result)) {
    throw ImageRefusedError("Image refused: the Windows Imaging Component is not available (" + wicResultText(result) + ")");
  }
  ComHandle<IWICStream> stream;
  requireWic(factory->CreateStream(stream.out()), format, "opening the file");
  requireWic(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size())), format,
             "opening the file");
  ComHandle<IWICBitmapDecoder> decoder;
  requireWic(factory->CreateDecoder(container, nullptr, decoder.out()), format, "creating the decoder");
  requireWic(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), format, "reading the header");
  ComHandle<IWICBitmapFrameDecode> frame;
  requireWic(decoder->GetFrame(0, frame.out()), format, "reading the image");
  UINT width = 0;
  UINT height = 0;
  requireWic(frame->GetSize(&width, &height), format, "reading the size");
  checkPrintableSize(width, height);

  ComHandle<IWICFormatConverter> converter;
  requireWic(factory->CreateFormatConverter(converter.out()), format, "converting the pixels");
  requireWic(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom),
             format, "converting the pixels");
  GreyImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (UINT y = 0; y < height; ++y) {
    WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    requireWic(converter->CopyPixels(&rect, width * 4, static_cast<UINT>(row.size()), row.data()), format,
               "decoding the pixels");
    // Blue, green, red, alpha as Windows orders them; our conversion takes red first.
    for (std::size_t x = 0; x < width; ++x) std::swap(row[4 * x], row[4 * x + 2]);
    greyFromColour(row.data(), 4, width, image.pixels.data() + static_cast<std::size_t>(y) * width);
  }
  return image;
}

}  // namespace

GreyImage decodePngFile(std::span<const std::uint8_t> file) { return decodeWithWic(file, GUID_ContainerFormatPng, "PNG"); }

GreyImage decodeJpegFile(std::span<const std::uint8_t> file) {
  return decodeWithWic(file, GUID_ContainerFormatJpeg, "JPEG");
}

}  // namespace vz::app
