// ReadJPGFileData over libjpeg-turbo, with library errors turned into result codes.
#include "zrjpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// Decodes an in-memory JPEG straight into the caller's rows, checking the size from the header
// before any pixel is written. A fatal library error jumps from OnFatal back to the setjmp in
// Decode, which then returns a result code. The Decoder lives in ReadJPGFileData, so its
// destructor releases the library's memory on either way out.
struct ErrorTrap {
  // Must stay the first member: OnFatal casts the library's pointer to mgr back to the whole trap.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnFatal(j_common_ptr info) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  longjmp(trap->jump, 1);
}

void OnMessage(j_common_ptr) {}  // warnings are not traced

// Everything that must survive a longjmp lives outside the function that calls setjmp.
struct Decoder {
  jpeg_decompress_struct info{};
  ErrorTrap trap{};
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

int Decode(Decoder& d, const uint8_t* jpeg, uint32_t length, uint32_t rowBytes, uint32_t rows,
           uint8_t* out) {
  d.info.err = jpeg_std_error(&d.trap.mgr);
  d.trap.mgr.error_exit = OnFatal;
  d.trap.mgr.output_message = OnMessage;
  // Armed before jpeg_create_decompress, which can itself fail through error_exit.
  if (setjmp(d.trap.jump)) return kJpgCorrupt;
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, jpeg, length);
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return kJpgCorrupt;
  d.info.out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&d.info);
  // Computed in 64 bits so the product cannot wrap; 640 pixels need 1920 bytes.
  const uint64_t needRow = uint64_t{d.info.output_width} * 3u;
  if (needRow > rowBytes || d.info.output_height > rows) return kJpgTooLarge;
  jpeg_start_decompress(&d.info);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = out + uint64_t{d.info.output_scanline} * rowBytes;
    if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return kJpgCorrupt;
  }
  jpeg_finish_decompress(&d.info);
  return kJpgOk;
}

}  // namespace

int ReadJPGFileData(const uint8_t* jpeg, uint32_t length, uint32_t rowBytes, uint32_t rows,
                    uint8_t* out) {
  if (!jpeg || !out || length == 0 || rowBytes == 0 || rows == 0) return kJpgBadArgument;
  Decoder d;
  return Decode(d, jpeg, length, rowBytes, rows, out);
}
