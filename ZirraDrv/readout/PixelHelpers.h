// Pixel data helpers of the frame readers and frame requests: cutting the image out of a
// read-out row layout, scaling (through the imaging kit), Plus and extended-dynamic-range
// rebuilds, sensor artefact repairs, colour conversions, histograms, sums, the IRIG time
// text and millisecond time stamps.
//
// Images are row-major without padding. Sample widths follow the bits per pixel: up to 8
// one byte, 9-16 one u16, 17-24 three bytes, above 24 three u16. Functions that take an
// image format use the settings' ImgFormat: 1 and 6 one u16, 2 three bytes, 7 three u16,
// others one byte per pixel.
//
// The buffers belong to the callers, which size them for the stated geometry; the functions
// read and write only inside that geometry.
#pragma once

#include <cstdint>

// Bytes per pixel of an ImgFormat value.
uint32_t FormatPixelBytes(uint32_t format);
// Bytes per pixel of a bit count (1, 2, 3 or 6).
uint32_t BitsPixelBytes(uint32_t bits);

// Channel index (0-2) that Bayer pattern 0-3 gives at (row parity, column parity).
uint32_t BayerChannel(uint32_t pattern, uint32_t row, uint32_t column);

// ---- Read-out extraction: rows rows of width pixels into a packed image ----
void ExtractPipelineImageKd(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows,
                            uint32_t bits, uint32_t darkCols);
void ExtractPipelineImageKc(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows,
                            uint32_t format);
void ExtractPipelineImageKb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows,
                            uint32_t format, int noMargin, int noPad);
void ExtractPipelineImageKbEx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows,
                              uint32_t format, uint32_t extra, uint32_t firstColumn, uint32_t firstRow);
void ExtractPipelineImageKbSuper(const uint8_t* src, uint8_t* dst, int noShift, uint32_t width,
                                 uint32_t rows, uint32_t format, uint32_t shift, uint32_t extra,
                                 uint32_t firstRow, int centred);
void ExtractPipelineImageGeneric(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows,
                                 uint32_t format, uint32_t extra, uint32_t firstColumn, uint32_t firstRow);
void ExtractPipelineImageKaS(const uint8_t* src, uint8_t* dst, int fixed, uint32_t width, uint32_t rows,
                             uint32_t format, uint32_t extra, uint32_t firstRow, int centred, uint32_t column);
// Source row length (pixels) and first copied pixel of the Kb layout, for callers that
// check their buffer sizes.
uint32_t KbSourceRowPixels(uint32_t width, int noMargin, int noPad);

// ---- Unpacking ----
// 10-bit samples, 5 bytes for 4, least significant bits first: groups groups of in (5 x groups
// bytes, nothing read beyond them) into 4 x groups u16 samples of out. The buffers must not
// overlap. Wide frames are split across the read-out threads.
void UnpackTenBit(const uint8_t* in, uint16_t* out, uint64_t groups);
// The byte-by-byte form of the same unpacking.
void UnpackTenBitScalar(const uint8_t* in, uint16_t* out, uint64_t groups);
// 12-bit pairs, 3 bytes b0 b1 b2 for 2 samples: b0 + (b1 & 15) x 256 and b2 x 16 + b1 / 16;
// groups pairs of in (3 x groups bytes, nothing read beyond them) into 2 x groups samples, on
// the read-out threads as above.
void UnpackTwelveBit(const uint8_t* in, uint16_t* out, uint64_t groups);
void UnpackTwelveBitScalar(const uint8_t* in, uint16_t* out, uint64_t groups);

// ---- Scaling ----
// Scales the whole source to dstWidth x dstHeight with cubic interpolation through the
// imaging kit. 9-16 bits per channel are shifted up to 16 bits in src first (src keeps the
// shifted samples) and the results shifted down again. 0 done, -1 refused (nothing written).
int Resize(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bits, uint8_t* src, uint8_t* dst);

// ---- Plus and extended-dynamic-range rebuilds (single-channel, up to 16 bits) ----
// image, work and temp each hold width x rows samples.
void BuildPlusImage(uint8_t* image, uint8_t* work, uint8_t* temp, int width, int rows, int bits,
                    int plus, int edr);
// Splits an interleaved exposure pair into first (exposure one) and image/second (exposure
// two), or widens a single image to targetBits. Returns 1 done, 0 when its temporary buffer
// could not be had (nothing changed).
int PrepareImagesForEDR(uint8_t* image, uint8_t* first, uint8_t* second, int width, int rows, int bits,
                        int targetBits, int plus, int edr);

// ---- Sensor artefacts ----
void RemoveTailEffect(uint16_t* image, uint16_t* work, uint32_t width, uint32_t rows,
                      const uint32_t* coefficients, int count);
// Evens out the rows at the electronic-shutter line. Rows line - 4 ... line + 7 must all lie
// in the image; otherwise nothing is changed.
void RemoveKbShutterLine(uint8_t* image, uint32_t width, uint32_t height, int bits, int line,
                         int* direction, int rowsOnly);
void KdPostFiltering(uint16_t* image, uint16_t* work, uint32_t width, uint32_t height, int horizontalOnly);

// ---- Colour ----
void RGBToBayer(int width, int height, int bits, int pattern, const uint8_t* rgb, uint8_t* bayer);
// Chroma-subsampled frame (even rows Y0 Cb Cr Y1 per pixel pair, odd rows one luma byte per
// pixel) to B, G, R pixels: bytes when the channel bits are a multiple of 8, else u16 shifted
// up by bits mod 8.
void ChromaSubToRGB(const uint8_t* src, uint8_t* dst, int width, int height, int bits);

// ---- Histograms and sums ----
// 8-bit samples when bins is 256, else u16 samples used as bin indexes; a sample at or above
// bins counts in the last bin. clear != 0 zeroes the bins first.
void HistogramColor(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* h00, uint32_t* h01,
                    uint32_t* h10, uint32_t* h11, uint32_t bins, int clear);
void Histogram(const uint8_t* image, uint32_t count, uint32_t* hist, uint32_t bins, int clear);
uint32_t Checksum(const uint8_t* data, uint32_t len);
uint32_t AverageValue(const uint16_t* values, uint32_t count);
void AverageValuesColor(const uint16_t* values, uint32_t width, uint32_t height, uint32_t& s00, uint32_t& s01,
                        uint32_t& s10, uint32_t& s11);
int ValidateRange(uint32_t& value, uint32_t min, uint32_t max);
int ValidateValue(uint32_t& value, uint32_t expected);

// ---- IRIG time text ----
// code: 11 ASCII digits (hhmmss, day of year or day and month, year) and a little-endian u32
// sub-second counter at 11. Writes "KVN01 20yy ddd hh:mm:ss:mmm:uuu" (at most textLen bytes,
// terminated). A rate of 0 or a correction at or above the rate gives sub-second 0.
void ExtractIRIGBits(const uint8_t* code, char* text, int textLen, int offset, int rate, int correction,
                     uint16_t year, int dayFromMonth);

// ---- Older families' data scrambling ----
void UnscrambleData(uint8_t* data, uint32_t len, uint32_t offset);

// ---- Time stamps and diagnostics ----
uint32_t msTime();
int msTimeDiff(uint32_t start);
// Writes a "KVN-QRW" diagnostic image file; 0 done, -1 failed.
int SaveRawDataForTest(const char* path, const uint8_t* data, int width, int height, int bits);

// Grey values repeated into B, G and R (three bytes, or three 16-bit samples, a pixel) or into
// A R G B with the alpha byte opaque, for n pixels; grey and out do not overlap.
void RepeatGrey3(const uint8_t* grey, uint8_t* out, uint64_t n);
void RepeatGrey3(const uint16_t* grey, uint16_t* out, uint64_t n);
void RepeatGreyArgb(const uint8_t* grey, uint8_t* out, uint64_t n);
