// NOT YET BUILT: row and shutter-line repairs of the older sensors. Each body repairs nothing,
// so readers deliver the frame as read. Replaced by the real repairs.
#include "ZrCamera.h"

int CKvnCamera::FindKbShutterLinePos(const uint8_t*, uint32_t, uint32_t, uint32_t& row, int corrections[2])
{
    row = 0;
    corrections[0] = corrections[1] = 0;
    return 0;
}
int CKvnCamera::CameraRemoveKPcRow(uint16_t*, uint32_t, uint32_t, int) { return 0; }
int CKvnCamera::CameraRemoveKdeRow(uint16_t*, uint32_t, uint32_t, int) { return 0; }
