/* Three-by-three filters of libPicwell: an integer convolution kernel with divisor applied in
 * place to a grey or colour image, using the camera slot's working buffer as the unfiltered
 * copy. For grey images the record pointer values 0 and 1 select a 2x2 mean and a five-point
 * mean instead of a kernel. */
#ifndef PICWELL_FILTER3X3_H
#define PICWELL_FILTER3X3_H

#include <stdint.h>

#include "zr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel record: divisor, then the nine coefficients row by row (top-left .. bottom-right). */
typedef struct _FLT_3X3 {
  int32_t divisor;
  int32_t coef[9];
} _FLT_3X3;

/* Record pointer values of the grey filters. */
#define IMG_FILTER_MEAN2X2 ((_FLT_3X3*)0)
#define IMG_FILTER_MEAN5 ((_FLT_3X3*)1)

/* Filters image (width x height pixels, rows packed) in place. Layout by fmt: 0 and 5 one byte,
 * 1 and 6 one 16-bit sample, 2 three bytes, 7 three 16-bit samples, 3, 4 and every other value
 * four bytes per pixel. Returns 1 when filtered (also when the image is too small to change),
 * 0 when refused: unknown camera, no working buffer or one smaller than the image, a divisor
 * of 0, or a mean selector (0 or 1) for a colour format. */
ZR_EXPORT int ImgFilter(uint32_t cameraId, const _FLT_3X3* filter, uint32_t fmt, uint32_t width,
                        uint32_t height, void* image);

/* Workers by layout; slot is the camera's slot index. Each leaves the image unchanged when
 * ImgFilter would refuse the request. */
ZR_EXPORT void ImgFilterGray8(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                              uint8_t* image);
ZR_EXPORT void ImgFilterGray16(uint32_t slot, const _FLT_3X3* filter, uint32_t width,
                               uint32_t height, uint16_t* image);
ZR_EXPORT void ImgFilterRGB3(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                             uint8_t* image);
ZR_EXPORT void ImgFilterRGB4(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                             uint8_t* image);
/* Three 16-bit samples per pixel: not reached through a format code of ImgFilter. */
ZR_EXPORT void ImgFilterBGR48(uint32_t slot, const _FLT_3X3* filter, uint32_t width,
                              uint32_t height, uint16_t* image);

#ifdef __cplusplus
}
#endif

#endif /* PICWELL_FILTER3X3_H */
