// Image improvement of the driver's frame readers: dot correction of raw frames, 3x3 smoothing,
// Laplacian sharpening, the tone and colour step GBCHS, quarter-turn rotation, mirroring and
// the colour-correction matrices of the known light sources.
//
// All functions are free functions without state; the caller owns every buffer. Images are
// interleaved pixels with rows back to back (row stride = width x bytes per pixel); the pixel
// layout follows the output bit depth `bits` (see ImproveLayout). Source and destination of one
// call are different buffers of the same size. Nothing is reported: sizes too small to have an
// interior leave the image (or the plain copy) unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel layout of an image of output bit depth `bits`:
//   1-8    one 8-bit sample                              1 byte
//   9-16   one 16-bit sample (value in the low bits)      2 bytes
//   17-24  three 8-bit samples B, G, R                    3 bytes
//   32     four 8-bit samples A, R, G, B (alpha kept)     4 bytes
//   25-31, 33 and more: three 16-bit samples B, G, R      6 bytes
// channelBits is the value range of one sample (2^channelBits - 1 at most): `bits` for grey,
// `bits` / 3 for colour (8 for the four-byte layout, at most 16). Depths 25 and 26 therefore
// keep 16-bit containers with 8-bit values, the same for every filter.
struct IMG_LAYOUT {
  int channels;     // 1 grey, 3 B G R, 4 A R G B
  int sampleBytes;  // 1 or 2
  int pixelBytes;   // channels x sampleBytes; 0 for a depth below 1 (nothing is done)
  int channelBits;  // bits per sample value
  int iB, iG, iR;   // sample index of blue, green and red in a colour pixel
};
IMG_LAYOUT ImproveLayout(int bits);
// Bytes of a width x height image of depth bits (0 for a bad size or depth).
size_t ImproveImageBytes(int width, int height, int bits);

// Rotation in degrees per ROT_ANGLE setting 0-4.
extern const int g_anRotDeg[5];

// Colour-correction matrices (3 x 3, row-major, rows producing R, G, B from R, G, B).
extern const double g_QF_UNIT[3][3];
extern const double g_QF_CCM_Default[3][3];
extern const double g_QF_CCM_ARRI[3][3];
extern const double g_QF_CCM_MoleCool[3][3];
extern const double g_QF_CCM_Xenon[3][3];

// White-balance signature of a known light source: the diagonal of the white-balance matrix
// (bounds inclusive) and the correction matrix that replaces it.
struct WB_SIGNATURE {
  const char* name;
  double lo[3];
  double hi[3];
  const double (*ccm)[3];
};
// The first signature that the diagonal (m11, m22, m33) fits, or null.
const WB_SIGNATURE* FindWhiteBalanceSignature(double m11, double m22, double m33);

// destination = source turned clockwise by 90, 180 or 270 degrees (90 and 270: destination is
// height wide and width high); any other value writes nothing.
void ImageRotate(int width, int height, int bits, const void* src, void* dst, int degrees);

// Mirrors the image in place: left-right about the vertical axis, upside-down about the
// horizontal one, both about both. Both flags 0: nothing is done.
void ImageFlip(int width, int height, int bits, void* image, int leftRight, int upsideDown);

// 3x3 smoothing, centre weight from strength 0-16, of the region from (1, 1) of size
// (width - 4) x (height - 4) into dst; the rest of dst is not written. Frames smaller than
// 5 x 5 are left unchanged.
void GaussianFilter(const void* src, void* dst, int width, int height, int bits, int strength);
// dst = src smoothed, whole: the region GaussianFilter filters from src, every other pixel a copy
// of src's (a copy of the image followed by GaussianFilter from src gives the same). src and
// dst must not overlap.
void GaussianFilterInto(const void* src, void* dst, int width, int height, int bits, int strength);

// Laplacian sharpening of src into dst (amount 0-10, threshold 0-255, shift of the Laplacian).
void Sharpen(int width, int height, int bits, int amount, int threshold, const void* src, void* dst,
             int shift);

// Replaces isolated extreme pixels of a raw one-sample frame (16-bit samples when bits > 8):
// a pixel strictly below (above) all eight neighbours of its colour plane becomes the smallest
// (largest) of them. Neighbours at distance 1, or 2 with the Bayer flag. work receives a copy
// of the uncorrected image and must be as large as it.
void CorrectImageDots(void* image, void* work, int width, int height, int bayer, int bits);

// CorrectImageDots of a frame of 16-bit samples whose rows reach their final values in order, on
// one thread: Ready(n) says rows [0, n) hold them and corrects every row whose neighbours are
// all among them, while those rows are still in cache. Once Ready(height) has been called the
// frame is the image CorrectImageDots gives. No work buffer: the uncorrected rows a row reads
// above it and its own are kept in a ring of rows.
class DotsInOrder16 {
 public:
  DotsInOrder16(uint16_t* image, int width, int height, int bayer);
  void Ready(uint32_t rows);
  // Every row has been corrected (Ready(height) was called), or the frame is too small to be.
  bool Done() const { return m_done; }

 private:
  uint16_t* Ring(uint32_t y) { return m_ring.data() + (y % (m_d + 1)) * m_w; }
  uint16_t* m_img;
  std::vector<uint16_t> m_ring;  // uncorrected rows y - d .. y, row r in slot r % (d + 1)
  size_t m_w = 0;
  uint32_t m_h = 0, m_d = 0;
  uint32_t m_next = 0;  // the next row to correct
  bool m_on = false, m_done = false;
};

// CorrectImageDots of a frame of 16-bit samples followed by a scaling of every sample, v' = v x
// factor / 1024 limited to top (factor and top at most 65535), in the same pass.
void CorrectImageDotsScaled(uint16_t* image, uint16_t* work, int width, int height, int bayer, uint32_t factor,
                            uint32_t top);

// CorrectImageDots of the frame src (16-bit samples), written to dst (which must not overlap
// it), scaled as by CorrectImageDotsScaled unless factor is 0. src is only read.
void CorrectImageDotsInto(const uint16_t* src, uint16_t* dst, int width, int height, int bayer, uint32_t factor,
                          uint32_t top);
// The rows [y0, y1) of CorrectImageDotsInto's dst alone, from the source rows [y0 - d, y1 + d)
// (d = 2 on a colour sensor, else 1; within the frame), on the calling thread.
void CorrectImageDotsIntoRows(const uint16_t* src, uint16_t* dst, int width, int height, int bayer, uint32_t factor,
                              uint32_t top, uint32_t y0, uint32_t y1);

// Rank-order variant: the 25 samples of the pixel's 5 x 5 window of its colour plane (centre
// included) are sorted; a pixel equal to the lowest or second-lowest sorted value becomes the
// third lowest, one equal to the highest or second-highest becomes the third highest.
void CorrectImageDots2(void* image, void* work, int width, int height, int bayer, int bits);

// Replaces a white-balance matrix (nine signed 16.16 words) by the correction matrix of the
// light source it matches, or by g_QF_CCM_Default x matrix.
void CorrectWhiteBalanceMatrix(uint32_t m[9]);

// Applies a white-balance matrix to a colour image in place (bits 24 and more; identity and
// all-zero matrices do nothing).
void ColorBalance(void* image, int width, int height, int bits, const uint32_t m[9]);

// Corrects the green samples of a raw Bayer frame from their right neighbours m:
// value + m x (c3 + c4 x m) on rows where phase + y is even (columns phase/2, +2, ...), value +
// m x (c1 + c2 x m) on the others (the other column parity); columns stop before width - 2.
void BayerGreenBalance(const void* src, void* dst, int width, int height, int bits, int phase, float c1,
                       float c2, float c3, float c4);

// Tone and colour correction in place: two gammas blended between two knees, brightness and
// contrast into a tone table; for colour images the white-balance matrix and the hue/saturation
// matrix before the table. Neutral settings leave the image untouched. Depths whose channel
// bits exceed 12 (the tone table holds 4096 entries) are left untouched.
void GBCHS(void* image, int width, int height, int bits, const uint32_t wb[9], uint32_t gammaWord,
           uint32_t kneeWord, int brightness, int contrast, int hue, int saturation);
