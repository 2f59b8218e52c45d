// The range filters' per-pixel reference (denoise_reference.cpp), with the arguments of ImgDenoise.h.
#pragma once

namespace reference {

void BayerDenoise(const void* src, void* dst, int width, int height, int sigma, int bits, int bayer);
void Denoise(const void* src, void* dst, int width, int height, int border, int sigma, int bits);
int DenoiseYUV(const void* src, void* dst, int width, int height, int bits, int lumaRadius, int lumaSigma,
               int windowRadius, int chromaSigma);
int DenoiseMono(const void* src, void* dst, int width, int height, int bits, int radius, int sigma);

}  // namespace reference
