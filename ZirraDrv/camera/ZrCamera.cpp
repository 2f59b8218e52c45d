// Construction and destruction of the camera object. Close releases what Open
// allocated; the destructor releases nothing of that (the C interface closes first).
#include "ZrCamera.h"

CKvnCamera::CKvnCamera()
{
    // Image-processing fields that calibration replaces for a while and restores.
    static const uint32_t kSaved[15] = {2, 24, 0, 0, 0, 655370, 0x400200, 25, 10, 180, 10,
                                        0x10000, 0x10000, 0x10000, 255};
    for (unsigned i = 0; i < 15; ++i)
        m_anSavedFields[i] = kSaved[i];
    for (auto& w : m_anWeights)
        w = 1;
    m_bDotCorrection = 1;
    m_nLastClockSpeed = 100;
    m_nLastAeEnable = -1;
    m_nLastDacCheck = -1;
    m_nState = ZR_STATE_CLOSED;
}

CKvnCamera::~CKvnCamera() = default;
