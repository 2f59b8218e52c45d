// Edge-preserving range filters: a neighbour counts the more the closer its value is to the
// centre's. BayerDenoise and Denoise serve the frame readers of the older families (strength
// DYNAMIC_NR, 0 = off); the others are library services with a progress callback and an abort flag.
//
// Images use the layouts of ImgImprove.h (ImproveLayout): rows back to back, one 8- or 16-bit
// sample a pixel for grey, B G R (or A R G B for depth 32) for colour. Every spatial filter copies
// the whole source into the destination, so pixels outside its interior keep their values.
// Source and destination are different buffers of the same size. A sigma of 0 or below gives the
// limit of a vanishing sigma: only neighbours of equal value (after the filter's shift) count.
#pragma once

#include <cstdint>

// 3x3 range filter of a raw frame (16-bit samples for bits above 8); with bayer set only samples of
// the same colour-filter plane (distance 2) are averaged. Copies src to dst first.
void BayerDenoise(const void* src, void* dst, int width, int height, int sigma, int bits, int bayer);
// 5x5 range filter of a converted image (mono, or colour with 8- or 16-bit channels by bits);
// rows and columns from border to size - 1 - border are filtered (border at least 2).
void Denoise(const void* src, void* dst, int width, int height, int border, int sigma, int bits);

// Luma/chroma range filter of a colour image (depth 17 and above) over a (2 windowRadius + 1)^2
// window; luma only from within lumaRadius. At most 12 bits a channel: deeper images (and grey
// ones) are only copied. Returns what the callback returned at the end, 0 without a callback.
int DenoiseYUV(const void* src, void* dst, int width, int height, int bits, int lumaRadius, int lumaSigma,
               int windowRadius, int chromaSigma);
// (2 radius + 1)^2 range filter of a grey image (at most 12 bits, else only copied). Result as
// DenoiseYUV.
int DenoiseMono(const void* src, void* dst, int width, int height, int bits, int radius, int sigma);
// Temporal range filter: every sample of dst is the range-weighted mean of the same sample in
// frames[0 .. 2 centre], weighted by the distance to frames[centre]. At most 12 bits a channel.
void NoiseKiller(void* dst, const void* const* frames, int width, int height, int bits, int centre, int sigma);

// Progress of DenoiseYUV and DenoiseMono: (user, pixels done, interior pixels) after every pixel,
// and (user, 0, interior pixels) at the end, whose result the filter returns. One process-wide pair.
using ImgProcessingCallback = int (*)(void* user, int done, int total);
void SetImgProcessingCallback(ImgProcessingCallback fn, void* user);
// Asks a running DenoiseYUV or DenoiseMono (on any thread) to stop: at the next pixel with a
// callback set, else within a few rows (its rows then run on the read-out threads); it then
// leaves its destination equal to the source.
void ImgProcessAbort();
// Calls the stored callback with the stored user pointer; 0 when none is set.
int DoCallback(int done, int total);
