// The image library's entry points as the driver uses them (see ImgService.h).
#include "ImgService.h"

#include "Picwell.h"

namespace {

int LibInitialize(uint32_t cameraId, uint32_t width, uint32_t height, uint32_t reserved) {
  return ImgInitialize(cameraId, width, height, reserved);
}

constexpr ZR_IMG_SERVICE kLibrary = {ImgLoadDriver, ImgUnloadDriver, LibInitialize,
                                     ImgLoadLookupTable, ImgConvert8, ImgConvert16};

ZR_IMG_SERVICE g_Service = kLibrary;

}  // namespace

const ZR_IMG_SERVICE& ImgService() { return g_Service; }

void ImgServiceSet(const ZR_IMG_SERVICE* service) { g_Service = service ? *service : kLibrary; }
