/* libPicwell: conversion of raw sensor frames (8-bit samples, or up to 16 bits in 16-bit
 * containers; Bayer mosaic, monochrome, or colour already interpolated by the camera) into grey,
 * B G R or A R G B images with binning, gain shift or look-up table and demosaicing.
 *
 * Every conversion call returns 1 when it was carried out and 0 when it was refused (nothing is
 * written to the destination then). ImgLoadDriver returns the imaging kit's status (0 = ok).
 * Set-up calls must not overlap any other call, and conversions of one camera run one at a time
 * (they share its working buffer); conversions of different cameras may run from several
 * threads at once. A demosaic conversion runs in strips of rows on a pool of conversion threads
 * that the library starts on first use (as many as the processor has hardware threads; a
 * conversion that finds the pool busy converts in its caller's thread alone); the result is the
 * same for any number of threads. */
#ifndef PICWELL_H
#define PICWELL_H

#include <stdint.h>

#include "zr_export.h"

#ifdef __cplusplus
extern "C" {
#define PW_DEFAULT0 = 0
#else
#define PW_DEFAULT0
#endif

/* Per-camera slot table. */
#define IMG_SLOT_COUNT 128
#define IMG_FREE_SLOT 0xFFFFFFFFu
#define IMG_USER_LUT_ENTRIES 4096

/* Output formats (argument fmt). */
enum {
  IMG_FMT_GRAY8 = 0,      /* grey, 8 bits */
  IMG_FMT_GRAY16 = 1,     /* grey in 16-bit containers, outBits significant (16-bit only) */
  IMG_FMT_BGR24 = 2,      /* B, G, R bytes */
  IMG_FMT_ARGB32 = 3,     /* A, R, G, B bytes in memory order; A is not written */
  IMG_FMT_ARGB32_B = 4,   /* the same as 3 */
  IMG_FMT_LUMA8 = 5,      /* grey 8 bits from colour: 0.299 R + 0.587 G + 0.114 B */
  IMG_FMT_LUMA16 = 6,     /* grey 16-bit container from colour (16-bit only) */
  IMG_FMT_BGR48 = 7       /* B, G, R in 16-bit containers, outBits / 3 bits each (16-bit only) */
};

/* Demosaic methods (bits 0-7 of the method word; bits 8-15 carry the threshold of method 1). */
enum {
  IMG_DM_BILINEAR = 0,
  IMG_DM_ADAPTIVE_THRESHOLD = 1,
  IMG_DM_NEAREST = 2,
  IMG_DM_GRADIENT_LAROCHE = 3,
  IMG_DM_GRADIENT_HAMILTON = 4,
  IMG_DM_VARIABLE_GRADIENTS = 5,
  IMG_DM_HUE_COK = 6,
  IMG_DM_HUE_KIMMEL = 7,
  IMG_DM_PIXEL_GROUPING = 8
};
#define IMG_ALGO(method, threshold) ((((uint32_t)(threshold) & 0xFFu) << 8) | ((uint32_t)(method) & 0xFFu))

/* Slot tables, process-wide: owner camera id (IMG_FREE_SLOT = free), working buffer, user
 * look-up table (4096 entries). Owned by the library. */
ZR_EXPORT extern uint32_t g_anIDs[IMG_SLOT_COUNT];
ZR_EXPORT extern uint16_t* g_pwBGRBuff[IMG_SLOT_COUNT];
ZR_EXPORT extern uint16_t* g_pwUserLUT[IMG_SLOT_COUNT];

/* Empties the slot tables (freeing what an earlier load left) and starts the imaging kit;
 * returns the kit's status, 0 = success. Must run before any other call. */
ZR_EXPORT int ImgLoadDriver(void);
/* Frees every working buffer and user table; camera ids stay registered. */
ZR_EXPORT void ImgUnloadDriver(void);
/* Claims (or reuses) the camera's slot and (re)allocates its working buffer for frames of up
 * to width x height pixels. reserved is not read. 1 ok, 0 no free slot or no memory. */
ZR_EXPORT int ImgInitialize(uint32_t cameraId, uint32_t width, uint32_t height,
                            uint32_t reserved PW_DEFAULT0);
/* Copies min(count, 4096) entries into the camera's user look-up table (created zero-filled
 * on first use). 1 ok, 0 unknown camera, null table or no memory. */
ZR_EXPORT int ImgLoadLookupTable(uint32_t cameraId, const uint16_t* table, uint32_t count);

/* Converts one frame of 8-bit samples.
 * fmt 0-5 (1 refused), algo method word, bayer colour-filter code 0-3 of frame row 0 column 0,
 * bin 0-3 (1x1 .. 4x4), width = source row pitch in samples, height = source rows,
 * (x, y) window origin in output pixels, outW x outH output pixels, bits not read,
 * isColor: src already holds packed B, G, R pixels (no demosaic). */
ZR_EXPORT int ImgConvert8(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                          uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t outW,
                          uint32_t outH, const uint8_t* src, uint8_t* dst, uint32_t bits,
                          uint32_t isColor);
/* Converts one frame of samples in 16-bit containers (srcBits significant bits, at most 16).
 * outBits: significant output bits (grey width for 1, 5, 6; 3 x channel bits for 2, 3, 4, 7);
 * lutMode: 0-2 gain shift, 3-7 predefined tone curve, 10 the camera's user table.
 * dst receives bytes for formats 0 and 2-5, u16 samples for 1, 6 and 7. */
ZR_EXPORT int ImgConvert16(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                           uint32_t outBits, uint32_t lutMode, uint32_t width, uint32_t height,
                           uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint16_t* src,
                           void* dst, uint32_t srcBits, uint32_t isColor);

/* ImgConvert16 of the window (x, y, outW x outH) to B, G, R (formats 2 and 7), with only the
 * cutW x cutH output pixels from (cutX, cutY) of it stored, in rows of cutW pixels: the pixels
 * of the whole window converted and then cut. 0 where ImgConvert16 would refuse the window,
 * for other formats, or a cut not inside the window. */
ZR_EXPORT int ImgConvert16Cut(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                              uint32_t outBits, uint32_t lutMode, uint32_t width, uint32_t height,
                              uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t cutX,
                              uint32_t cutY, uint32_t cutW, uint32_t cutH, const uint16_t* src, void* dst,
                              uint32_t srcBits);

/* Calls the imaging kit's processor dispatch set-up; returns its status. */
ZR_EXPORT int InitIPPStaticLibraries(void);
/* First slot holding cameraId, IMG_SLOT_COUNT when none. */
ZR_EXPORT uint32_t ID2Index(uint32_t cameraId);
/* The slot of cameraId, claiming the first free one when it has none; -1 when all are taken. */
ZR_EXPORT int NewIndex(uint32_t cameraId);

#ifdef __cplusplus
}
#endif

/* The exported 3x3 filters. */
#include "Filter3x3.h"

#endif /* PICWELL_H */
