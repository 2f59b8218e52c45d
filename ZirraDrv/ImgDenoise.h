// Edge-preserving range filters: a neighbour counts the more the closer its value is to the
// centre's. BayerDenoise and Denoise serve the frame readers of the older families (strength
// DYNAMIC_NR, 0 = off); the others are library services with a progress callback and an abort flag.
#pragma once

#include <cstdint>

// 3x3 range filter of a raw frame (16-bit samples for bits above 8); with bayer set only samples of
// the same colour-filter plane are averaged. Copies src to dst first.
void BayerDenoise(const void* src, void* dst, int width, int height, int sigma, int bits, int bayer);
// 5x5 range filter of a converted image (mono, or B G R with 8- or 16-bit channels by bits).
void Denoise(const void* src, void* dst, int width, int height, int border, int sigma, int bits);
void DenoiseYUV(const void* src, void* dst, int width, int height, int bits, int lumaRadius, int lumaSigma,
                int windowRadius, int chromaSigma);
void DenoiseMono(const void* src, void* dst, int width, int height, int bits, int radius, int sigma);
void NoiseKiller(void* dst, const void* const* frames, int width, int height, int bits, int centre, int sigma);

using ImgProcessingCallback = void (*)(void* user, int done, int total);
void SetImgProcessingCallback(ImgProcessingCallback fn, void* user);
void ImgProcessAbort();
void DoCallback(int done, int total);
