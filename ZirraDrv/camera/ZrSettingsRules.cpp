// Consistency rules of the settings block: mode flag words, tone-word repair and the
// compression value.
#include "ZrSettingsRules.h"

#include <cmath>

#include "CamModels.h"

// Keeps the flag words of a settings block in step with its mode fields, reads modes back from
// those words, and repairs or computes the tone and compression values. ApplyModeFlags runs the
// recording, trigger and exposure rules together, while the sync input has its own pair of writer
// and reader. The functions keep no state: they change the block passed in or return a new word.
void ApplyRecModeFlags(_CAMERA_SETTINGS* s, uint32_t type)
{
    const bool textProtocol = IsTextProtocolType(type);
    if (s->RecMode != 0) {
        s->AcqFlags |= ZR_ACQ_CIRCULAR;
        if (!textProtocol)
            s->TrigFlags |= ZR_TRIG_CIRCULAR;
    } else {
        s->AcqFlags &= ~ZR_ACQ_CIRCULAR;
        if (!textProtocol)
            s->TrigFlags &= ~ZR_TRIG_CIRCULAR;
    }
}

void ApplyTrigInFlags(_CAMERA_SETTINGS* s, uint32_t type)
{
    const uint32_t cfg = s->TrigInCfg;
    // Here ZR_TRIG_CIRCULAR follows the trigger mode, which is why ApplyRecModeFlags leaves
    // TrigFlags alone on these types.
    if (IsTextProtocolType(type)) {
        if (cfg == 0)
            s->TrigFlags = (s->TrigFlags | ZR_TRIG_CIRCULAR) & ~(ZR_TRIG_BIT2 | ZR_TRIG_BIT3);
        else if (cfg == 1 || cfg == 2)
            s->TrigFlags = (s->TrigFlags | ZR_TRIG_CIRCULAR | ZR_TRIG_BIT2) & ~ZR_TRIG_BIT3;
        else
            s->TrigFlags &= ~ZR_TRIG_CIRCULAR;
        return;
    }
    // A mode above 2 leaves both bits as they were.
    if (cfg == 0)
        s->TrigFlags &= ~(ZR_TRIG_BIT2 | ZR_TRIG_BIT3);
    else if (cfg == 1 || cfg == 2)
        s->TrigFlags = (s->TrigFlags | ZR_TRIG_BIT2) & ~ZR_TRIG_BIT3;
}

void ApplyExpModeFlags(_CAMERA_SETTINGS* s)
{
    if (s->ExpMode == 1 || s->ExpMode == 3)
        s->AcqFlags |= ZR_ACQ_TWO_EXP;
    else
        s->AcqFlags &= ~ZR_ACQ_TWO_EXP;
}

void ApplyModeFlags(_CAMERA_SETTINGS* s, uint32_t type)
{
    ApplyRecModeFlags(s, type);
    ApplyTrigInFlags(s, type);
    ApplyExpModeFlags(s);
}

void ApplySyncInFlags(_CAMERA_SETTINGS* s, uint32_t v)
{
    if (v >= 1 && v <= 4) {
        s->AcqFlags |= ZR_ACQ_EXT_SYNC;
        if (v >= 3)
            s->AcqFlags |= ZR_ACQ_PULSE_SYNC;
        else
            s->AcqFlags &= ~ZR_ACQ_PULSE_SYNC;
        if (v == 2 || v == 4)
            s->AcqFlags |= ZR_ACQ_LOW_EDGE;
        else
            s->AcqFlags &= ~ZR_ACQ_LOW_EDGE;
    } else {
        // The pulse and edge bits may stay set; SyncInCfgFromFlags tests ZR_ACQ_EXT_SYNC first and
        // still returns 0.
        s->AcqFlags &= ~ZR_ACQ_EXT_SYNC;
    }
}

uint32_t SyncInCfgFromFlags(uint32_t f)
{
    if (!(f & ZR_ACQ_EXT_SYNC))
        return 0;
    const bool pulse = f & ZR_ACQ_PULSE_SYNC, low = f & ZR_ACQ_LOW_EDGE;
    if (pulse && low)
        return 4;
    if (pulse)
        return 3;
    if (low)
        return 2;
    return 1;
}

// Not an exact inverse of ApplyTrigInFlags: modes 1 and 2 set the same bits, so 2 reads back as 1.
uint32_t TrigInCfgFromFlags(uint32_t f, uint32_t type)
{
    if (IsTextProtocolType(type)) {
        if (!(f & ZR_TRIG_CIRCULAR))
            return 5;
        return (f & ZR_TRIG_BIT2) ? 1 : 0;
    }
    return (f & ZR_TRIG_BIT2) ? 1 : 0;
}

uint32_t RecModeFromFlags(uint32_t f) { return (f & ZR_ACQ_CIRCULAR_B5) ? 1 : 0; }

uint32_t RepairGammaWord(uint32_t w)
{
    uint32_t lo = w & 0xFFFF, hi = w >> 16;
    if (lo < 1 || lo > 40)
        lo = 10;
    if (hi < 1 || hi > 40)
        hi = 10;
    return (hi << 16) | lo;
}

uint32_t RepairKneeWord(uint32_t w)
{
    uint32_t lo = w & 0xFFFF, hi = w >> 16;
    if (lo >= 1 && lo <= 1023) {
        // With low 100, a high half of 200 becomes 50, while 100 stays.
        if (hi > lo)
            hi = lo / 2;
        return (hi << 16) | lo;
    }
    return (64u << 16) | 512u;
}

bool RepairToneWords(_CAMERA_SETTINGS* s)
{
    const uint32_t g = RepairGammaWord(s->GammaWord), k = RepairKneeWord(s->KneeWord);
    const bool changed = g != s->GammaWord || k != s->KneeWord;
    s->GammaWord = g;
    s->KneeWord = k;
    return changed;
}

uint32_t ComputeCmpQuant(uint32_t gain, uint32_t cmpRatio)
{
    const float ratio = cmpRatio ? static_cast<float>(cmpRatio) : 100.0f;
    const float q = 256.0f / ratio;
    const double v = gain * 16.0 + std::exp(static_cast<double>(q)) + 60.0;
    // Converting a double beyond the uint32_t range is undefined, so large results are capped.
    // Ratio 10 gives exp(25.6), about 1.3e11, and hits the cap; gain 10 at ratio 100 gives 160 +
    // 12.9 + 60, stored as 232.
    if (!(v < 4294967295.0))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}
