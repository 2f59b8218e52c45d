/* Frame requests of the driver's C interface: the frame request record ZR_FRAME, the live
 * switch ZR_LIVE and the exports that grab live frames, preview a running recording, read
 * recorded frames into the caller's buffer, show frames on the camera's video output and
 * load user look-up tables.
 *
 * Plain C; the public header ZirraDrv.h includes it. */
#ifndef ZR_FRAME_H
#define ZR_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "ZrTypes.h"
#include "ZrSettings.h" /* ZR_LAYOUT_ASSERT */

#ifdef __cplusplus
extern "C" {
#endif

/* Frame request record: filled by the caller (buffer, bufferBytes, frameCount), completed by
 * the driver (format, size after digital zoom, depth and the read's result). Frames are
 * stored one after the other, each one output image size apart; bufferBytes must be at
 * least frameCount x the output image size (13 otherwise; a negative value never passes). */
typedef struct ZR_FRAME {
  uint8_t* buffer;      /* destination of the frames */
  int32_t bufferBytes;  /* room in buffer */
  uint32_t frameCount;  /* frames to deliver (2 for the two images of an EDR pair) */
  uint32_t imageFormat; /* driver: the active ImgFormat */
  uint32_t width;       /* driver: RoiWidth scaled by ResizePct */
  uint32_t height;      /* driver: RoiHeight scaled by ResizePct */
  uint32_t pixelDepth;  /* driver: the active PixDepth */
  uint32_t error;       /* driver: the ZR_ERROR of the read */
} ZR_FRAME;

ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, buffer) == 0, "buffer");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, bufferBytes) == sizeof(void*), "bufferBytes");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, frameCount) == sizeof(void*) + 4, "frameCount");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, imageFormat) == sizeof(void*) + 8, "imageFormat");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, width) == sizeof(void*) + 12, "width");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, height) == sizeof(void*) + 16, "height");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, pixelDepth) == sizeof(void*) + 20, "pixelDepth");
ZR_LAYOUT_ASSERT(offsetof(ZR_FRAME, error) == sizeof(void*) + 24, "error");

/* Live switch of ZrLive: 0 stops live streaming, 1 starts it; other values are refused (7). */
typedef uint32_t ZR_LIVE;
enum { ZR_LIVE_OFF = 0, ZR_LIVE_ON = 1 };

/* ---- Frame requests ---- */
/* Grabs frame->frameCount live frames now; tries the camera's availability timeoutMs / 100
 * times (11 when it stays busy). */
ZR_ERROR ZrSynchGrab(ZR_HANDLE camera, ZR_FRAME* frame, uint32_t timeoutMs);
/* The most recent frame(s) of a running or ended recording and/or its latest frame index;
 * either pointer may be null, not both (7). */
ZR_ERROR ZrMemoryPreview(ZR_HANDLE camera, ZR_FRAME* frame, uint32_t* latestIndex);
/* Reads recorded frame index of the recording at (addrHigh:addrLow) into buffer, which must
 * hold one output image (two in exposure mode 3; ZrGetParameter IMAGE_BYTES gives the size). */
ZR_ERROR ZrMemoryReadFrame(ZR_HANDLE camera, uint32_t addrLow, uint32_t addrHigh, uint32_t index,
                           uint8_t* buffer);
/* Shows recorded frame index (0xFFFFFFFF: live) on the camera's video output. */
ZR_ERROR ZrReadToVideo(ZR_HANDLE camera, uint32_t addrLow, uint32_t addrHigh, uint32_t index);
/* Starts (mode 1 or 2) or stops (mode 0) playback of recorded frames on the video output. */
ZR_ERROR ZrVideoPlayback(ZR_HANDLE camera, uint32_t mode, uint32_t addrLow, uint32_t addrHigh,
                         uint32_t frames, uint32_t from, uint32_t to);
/* Installs a user look-up table of entries 16-bit values (7 for a null table or 0 entries). */
ZR_ERROR ZrLoadLookupTable(ZR_HANDLE camera, uint16_t* table, uint32_t entries);

#ifdef __cplusplus
}
#endif

#endif /* ZR_FRAME_H */
