/* The camera settings block and the camera file record.
 *
 * _ZR_SETTINGS is the 1024-byte block every settings call of the C interface
 * exchanges; the driver uses the same layout under the name _CAMERA_SETTINGS. It is
 * a format as much as a structure: applications keep copies, RAW recordings store
 * it, the newer cameras receive it whole as a wire image. _CAMERA_FILE (1348 bytes)
 * is the active settings followed by the camera's constants; it is stored in RAW
 * recordings. All fields are little-endian; every offset is checked below.
 *
 * Plain C: the public header of the driver includes this file. */
#ifndef ZR_SETTINGS_H
#define ZR_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* A failed check stops the build and a passed one emits no code or data, so checks can stand at
   file scope in a header. The message must be a string literal. ZrFrame.h uses the same macro for
   ZR_FRAME. */
#define ZR_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
/* C11 keyword, so the header needs no assert.h; an older C dialect may reject it. */
#define ZR_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The size check below compares with the literal 1024 and not with this macro, so the two have to
   be changed together. */
#define ZR_SETTINGS_SIZE 1024u            /* value of Size in every valid block */
/* All four bytes are equal, so the word reads the same in either byte order; a match therefore
   says nothing about whether the other fields were stored little-endian. */
#define ZR_SETTINGS_SIGNATURE 0x5A5A5A5Au /* Signature of a block the driver filled or validated */
/* 1024 bytes of settings plus 324 bytes of camera constants. */
#define ZR_CAMERA_FILE_SIZE 1348u

/* Every member is a 32-bit word at a 4-byte offset, so packing to 4 gives the exact
 * wire layout with no padding and keeps the u32 members addressable. */
#pragma pack(push, 4)

typedef struct _ZR_SETTINGS {
  uint32_t Size;           /*   0 always 1024 */
  uint32_t ExposureSteps;  /*   4 exposure in sensor-clock steps */
  /* Several independent facts share this word, so change one with a mask and keep the other bits. */
  uint32_t AcqFlags;       /*   8 acquisition flag word (ZR_ACQ_*) */
  uint32_t TrigFlags;      /*  12 trigger flag word (ZR_TRIG_*) */
  uint32_t RoiX;           /*  16 */
  uint32_t RoiY;           /*  20 */
  uint32_t RoiWidth;       /*  24 */
  uint32_t RoiHeight;      /*  28 */
  uint32_t ImgFormat;      /*  32 output image format 0-7 */
  uint32_t Binning;        /*  36 0 none, 1 2x2, 2 3x3, 3 4x4 */
  /* Stored product, not computed on reading: code that changes RoiWidth or RoiHeight has to renew
     it. A 1920 x 1080 region gives 2073600. */
  uint32_t RoiPixels;      /*  40 RoiWidth x RoiHeight */
  uint32_t PixDepth;       /*  44 output bits per pixel */
  uint32_t MaxWidth;       /*  48 largest ROI width for the binning */
  uint32_t MaxHeight;      /*  52 */
  uint32_t PixGain;        /*  56 */
  /* One set per gain step, each 20 x 4 = 80 bytes, which is why the sets start at 60, 140, 220 and
     300 and NoiseRed follows at 380. They are four separate members, so a set is chosen by name
     and not by indexing past the end of this one. */
  uint32_t DacSet0[20];    /*  60 sensor DAC words, gain step 0 */
  uint32_t DacSet1[20];    /* 140 */
  uint32_t DacSet2[20];    /* 220 */
  uint32_t DacSet3[20];    /* 300 */
  uint32_t NoiseRed;       /* 380 */
  uint32_t CiMode;         /* 384 */
  uint32_t PeriodSteps;    /* 388 */
  /* The step number matches the digit in DacSet0-3 and GainExtra0-3: step 2 belongs to DacSet2 and
     GainExtra2. A value above 3 has no set. */
  uint32_t Gain;           /* 392 analog gain step 0-3 */
  uint32_t NoiseDkCol;     /* 396 */
  uint32_t NoiseSens;      /* 400 */
  uint32_t NoiseAuto;      /* 404 */
  uint32_t VideoMode;      /* 408 */
  uint32_t Plus;           /* 412 */
  uint32_t RecOption;      /* 416 record command word of the older families */
  /* Holds the place of one word. Without it NetPerform and everything after it would move down by
     4 bytes and stored blocks would be misread. */
  uint8_t Reserved420[4];  /* 420 */
  uint32_t NetPerform;     /* 424 */
  uint32_t RecMode;        /* 428 */
  uint32_t BrocLen;        /* 432 */
  /* Only the diagonal of the 3 x 3 matrix lies here; the other six coefficients start at offset
     512, so the matrix cannot be copied as nine consecutive words. In 16.16 the value 1.0 is 65536
     (0x10000) and 1.5 is 98304 (0x18000). */
  uint32_t Wb11;           /* 436 colour matrix, 16.16 */
  uint32_t Wb22;           /* 440 */
  uint32_t Wb33;           /* 444 */
  /* Two parameters in one word, so setting one must preserve the other half. GAMMA 2.2 is stored
     as 22 and GAMMA2 1.0 as 10, giving (10 << 16) | 22 = 0x000A0016. */
  uint32_t GammaWord;      /* 448 low half GAMMA, high half GAMMA2 (x10) */
  uint32_t Frames;         /* 452 */
  uint32_t PreTrig;        /* 456 */
  uint32_t TrigInCfg;      /* 460 */
  uint32_t ExpMode;        /* 464 */
  uint32_t Irig;           /* 468 */
  uint32_t SyncInCfg;      /* 472 */
  uint32_t SyncOutCfg;     /* 476 */
  /* A nanosecond value in 32 bits ends at 4294967295, about 4.29 s; convert longer times in 64
     bits and check the range before storing. The same limit holds for the other ns fields. */
  uint32_t TrigInDeb;      /* 480 ns */
  uint32_t TrigInDel;      /* 484 ns */
  uint32_t SyncOutWid;     /* 488 ns */
  uint32_t SyncOutDel;     /* 492 ns */
  uint32_t SyncInDeb;      /* 496 ns */
  uint32_t SyncInDel;      /* 500 ns */
  uint32_t HdmiMode;       /* 504 */
  uint32_t PrevMode;       /* 508 */
  /* The off-diagonal coefficients, row by row, in the same 16.16 scale as the diagonal at 436. */
  uint32_t Wb12;           /* 512 */
  uint32_t Wb13;           /* 516 */
  uint32_t Wb21;           /* 520 */
  uint32_t Wb23;           /* 524 */
  uint32_t Wb31;           /* 528 */
  uint32_t Wb32;           /* 532 */
  uint32_t FirstFrameIdx;  /* 536 */
  /* Low half of a 64-bit camera memory address, kept as two words so that no member needs 8-byte
     alignment. Widen the high half before shifting, because shifting a 32-bit value by 32 is
     undefined in C: high 1 and low 0x1000 give 0x100001000. */
  uint32_t StartAddrLo;    /* 540 */
  uint32_t StartAddrHi;    /* 544 */
  uint32_t Frames2;        /* 548 */
  uint32_t NoiseApsc;      /* 552 */
  uint32_t Brightness;     /* 556 0-50 */
  uint32_t Contrast;       /* 560 0-20 */
  uint32_t Hue;            /* 564 0-360 */
  uint32_t Saturation;     /* 568 0-20 */
  uint32_t CmpRatio;       /* 572 percent */
  /* Goes stale when Gain or CmpRatio changes, so it has to be derived again after either. */
  uint32_t CmpQuant;       /* 576 derived from Gain and CmpRatio */
  /* Same scheme as the DAC sets with 8 words each: 32 bytes per step, hence 580, 612, 644 and 676,
     and XdrContrast at 708. */
  uint32_t GainExtra0[8];  /* 580 extra sensor words, gain step 0 */
  uint32_t GainExtra1[8];  /* 612 */
  uint32_t GainExtra2[8];  /* 644 */
  uint32_t GainExtra3[8];  /* 676 */
  uint32_t XdrContrast;    /* 708 */
  uint32_t XdrRatio;       /* 712 */
  uint32_t Sharpen;        /* 716 */
  uint32_t DynamicNr;      /* 720 */
  /* A packed word: set or clear single ZR_CAMOPT_* bits and leave the rest as they were, since the
     named masks do not cover every bit. */
  uint32_t CameraOptions;  /* 724 option word of new-design cameras (ZR_CAMOPT_*) */
  uint32_t MtCfg;          /* 728 */
  uint32_t MtThreshold;    /* 732 */
  uint32_t MtRoiX;         /* 736 */
  uint32_t MtRoiY;         /* 740 */
  uint32_t MtRoiWidth;     /* 744 */
  uint32_t MtRoiHeight;    /* 748 */
  uint32_t DgrSize;        /* 752 datagram size in bytes */
  uint32_t AeEnable;       /* 756 */
  uint32_t AeRoiX;         /* 760 */
  uint32_t AeRoiY;         /* 764 */
  uint32_t AeRoiWidth;     /* 768 */
  uint32_t AeRoiHeight;    /* 772 */
  uint32_t AeReference;    /* 776 */
  uint32_t AeSpeed;        /* 780 */
  uint32_t Prop;           /* 784 */
  /* Being one word, it cannot hold a value for both parameters (86 and 87) at once; storing one
     replaces the other. */
  uint32_t PropWrBlk;      /* 788 shared by PROP_WR_BLK and PROP_ABORT */
  uint32_t SyncOutAlign;   /* 792 */
  uint32_t MarkerCfg;      /* 796 */
  uint32_t CiThr;          /* 800 */
  uint32_t ClockSpeed;     /* 804 */
  uint32_t HdRoi;          /* 808 */
  uint32_t GaussFlt;       /* 812 */
  uint32_t SharpenThr;     /* 816 */
  /* The exposure in time units, beside ExposureSteps at offset 4 in clock steps. The step count
     depends on the sensor clock, so the two words agree only for the clock they were computed
     with. */
  uint32_t ExposureNs;     /* 820 */
  uint32_t PeriodNs;       /* 824 */
  uint32_t RotAngle;       /* 828 */
  uint32_t Flip;           /* 832 */
  uint32_t Lut;            /* 836 */
  uint32_t LutChnMask;     /* 840 */
  uint32_t HdmiOverlay;    /* 844 */
  uint32_t WbTblTemp;      /* 848 */
  uint32_t ReqRoiWidth;    /* 852 */
  uint32_t ReqRoiHeight;   /* 856 */
  uint32_t HdZoom;         /* 860 */
  uint32_t HdZoomX;        /* 864 */
  uint32_t HdZoomY;        /* 868 */
  uint32_t AuxMode;        /* 872 second option word of new-design cameras */
  uint32_t ReqPixDepth;    /* 876 */
  uint32_t EdrRawMode;     /* 880 */
  uint32_t SyncInInv;      /* 884 */
  uint32_t DynamicNr2;     /* 888 */
  uint32_t Jpeg;           /* 892 */
  /* Four words, 896 to 911, which puts ResizePct at 912. */
  uint32_t JpegGeometry[4];/* 896 */
  /* A percentage: with RoiWidth 1920 and a value of 50, the width reported in ZR_FRAME is 960.
     Buffers are sized by that output image and not by the region of interest. */
  uint32_t ResizePct;      /* 912 */
  uint32_t FreeRoi;        /* 916 */
  /* A plain word that travels with every copy of the block and is not cleared when a caller edits
     another field, so it marks where the block came from and does not prove that its present
     values are in range. */
  uint32_t Signature;      /* 920 ZR_SETTINGS_SIGNATURE once filled or validated */
  /* Here Lo and Hi are two separate limits, each a complete value in ns, unlike StartAddrLo and
     StartAddrHi, which are halves of one number. */
  uint32_t ExpLimitLo;     /* 924 ns */
  uint32_t ExpLimitHi;     /* 928 ns */
  uint32_t FrameBytes;     /* 932 */
  uint32_t Level120;       /* 936 */
  /* Packed like GammaWord: knee 1 of 30 and knee 2 of 200 give (200 << 16) | 30 = 0x00C8001E.
     Changing one must keep the other half. */
  uint32_t KneeWord;       /* 940 low half GAMMA_KNEE1, high half GAMMA_KNEE2 */
  /* Fills the block up to 1024. A new field has to be taken from here, with the array shortened to
     match: one added word at 944 leaves 76 bytes at 948. Because driver-built blocks carry zeros
     here, 0 in such a field should mean "not set". */
  uint8_t Reserved944[80]; /* 944 zero in driver-built blocks */
} _ZR_SETTINGS;

/* The driver's name for the same block. */
typedef _ZR_SETTINGS _CAMERA_SETTINGS;

/* The settings are embedded by value as the first member, so the address of a camera file is also
   the address of its settings block. Unlike that block, this record mixes in 16-bit members, and
   the Unused arrays spell out the gaps they leave. */
typedef struct _CAMERA_FILE {
  _CAMERA_SETTINGS Settings;     /*    0 the active settings */
  uint32_t SensorWidth;          /* 1024 */
  uint32_t SensorHeight;         /* 1028 */
  /* Stored product of the two fields above, for the whole sensor and not for the region of
     interest, which has RoiPixels. */
  uint32_t SensorPixels;         /* 1032 width x height */
  /* The replacement value means a reader never finds 0 here in a filled record: vendor word 0 is
     stored as 4, while 6 stays 6. */
  uint16_t VendorCount;          /* 1036 vendor word 8, or 4 when that is 0 */
  uint16_t DacCount;             /* 1038 number of sensor DACs */
  uint16_t DacFullScale;         /* 1040 DAC maximum */
  /* Three 16-bit members end at 1042 and the next 32-bit word needs 1044. The compiler would pad
     here anyway, but a named member can be cleared and is copied by assignment, whereas padding
     bytes may hold anything when the record is written out. */
  uint8_t Unused1042[2];         /* 1042 */
  uint32_t SensorClock;          /* 1044 Hz */
  /* These rows cost readout time besides the image rows, so a frame time worked out from RoiHeight
     alone comes out too short. */
  uint32_t ExtraRows;            /* 1048 extra rows read per frame */
  uint32_t RowClocks;            /* 1052 clock periods per row */
  /* Together with SensorClock this converts steps to time: ns = steps x StepClocks x 1000000000 /
     SensorClock. With 100 clocks per step at 50 MHz a step lasts 2000 ns, so 10000 ns is 5 steps.
     The product needs 64-bit arithmetic, since a single step already exceeds 32 bits here. */
  uint32_t StepClocks;           /* 1056 clock periods per exposure/period step */
  uint32_t MinExposureNs;        /* 1060 shortest exposure in ns */
  /* The lower limit in the unit of ExposureSteps; compare steps with this one and nanoseconds with
     MinExposureNs. The upper limit is kept in steps only. */
  uint32_t MinExposureSteps;     /* 1064 */
  uint32_t MaxExposureSteps;     /* 1068 */
  uint32_t IntReg0;              /* 1072 internal register values */
  uint32_t IntReg1;              /* 1076 */
  uint32_t IntReg2;              /* 1080 */
  uint16_t SensorConfig;         /* 1084 290, 306 or 802 by type */
  uint8_t Unused1086[2];         /* 1086 */
  /* A snapshot from the last write, so it can differ from Settings.ExposureSteps once the settings
     have been changed without being written. */
  uint32_t WrittenExposureSteps; /* 1088 exposure steps computed at the last settings write */
  uint16_t VendorByte211;        /* 1092 */
  uint8_t Unused1094[2];         /* 1094 */
  uint32_t PortParam46;          /* 1096 */
  uint32_t PortParam47;          /* 1100 */
  uint32_t NoiseCalLoaded;       /* 1104 calibration data loaded */
  uint32_t CfaOffset;            /* 1108 colour filter offset code 0-3 */
  uint32_t VendorOption;         /* 1112 vendor record word 7 (model option word) */
  uint32_t IrigSyncPeriod;       /* 1116 */
  uint32_t VendorWord113;        /* 1120 */
  /* Entry i holds vendor record word 159 + i: entry 0 is word 159 and entry 39 is word 198. The
     160 bytes end at 1284, where IrigSyncOffset starts. */
  uint32_t VendorTable[40];      /* 1124 vendor record words 159-198 */
  uint32_t IrigSyncOffset;       /* 1284 */
  uint16_t OpenYear;             /* 1288 year the camera was opened */
  uint8_t Unused1290[2];         /* 1290 */
  uint32_t LineWord;             /* 1292 line word sent in register 712 */
  /* Unlike the two-byte gaps, this one is not alignment padding: removing it would move
     FwInfo18Bit19 and all later fields down by 12 bytes. */
  uint8_t Unused1296[12];        /* 1296 */
  uint32_t FwInfo18Bit19;        /* 1308 */
  uint32_t FwInfo19Bit4;         /* 1312 */
  uint32_t TnrAvailable;         /* 1316 firmware-information word 19 bit 5 */
  uint8_t Unused1320[4];         /* 1320 */
  uint32_t Super1024;            /* 1324 super-1024 line mode */
  uint32_t TotRecFrames;         /* 1328 */
  /* 0 is a valid index, so the unknown mark has to be tested before any arithmetic: adding 1 to it
     wraps to 0. It must not be passed on as an index either, because ZrReadToVideo takes
     0xFFFFFFFF as a request for the live image. */
  uint32_t LatestFrameIndex;     /* 1332 0xFFFFFFFF when unknown */
  uint32_t CalibrationMode;      /* 1336 */
  uint32_t GrabMode;             /* 1340 */
  uint32_t MemoryClockCode;      /* 1344 */
} _CAMERA_FILE;

#pragma pack(pop)

/* AcqFlags bits. */
#define ZR_ACQ_EXT_SYNC 0x01u     /* external sync (SYNCIN_CFG 1-4) */
/* The sync bits add up by configuration: SYNCIN_CFG 1 gives 0x01, 2 gives 0x05, 3 gives 0x03 and 4
   gives 0x07. */
#define ZR_ACQ_PULSE_SYNC 0x02u   /* SYNCIN_CFG 3, 4 */
#define ZR_ACQ_LOW_EDGE 0x04u     /* SYNCIN_CFG 2, 4 */
/* Does not tell modes 1 and 3 apart; ExpMode holds the exact mode. */
#define ZR_ACQ_TWO_EXP 0x08u      /* EXP_MODE 1 or 3 */
#define ZR_ACQ_FRAME_COUNT 0x10u  /* recording with a frame count (older types) */
/* A two-bit mask. A test for non-zero accepts either bit, while a comparison with the whole mask
   needs both; with only bit 5 set, the first succeeds and the second fails. */
#define ZR_ACQ_CIRCULAR 0x60u     /* bits 5 and 6: circular recording */
/* The lower bit of ZR_ACQ_CIRCULAR; clearing that mask clears this one as well. */
#define ZR_ACQ_CIRCULAR_B5 0x20u
#define ZR_ACQ_PLUS_LINES 0x80u   /* Plus line table sent (types 6-8) */

/* TrigFlags bits. */
#define ZR_TRIG_CIRCULAR 0x01u    /* other than 12-17: circular recording; 12-17: trigger enabled */
/* The camera type decides what this bit says, so the type has to be known before the bit is read
   or set; the same holds for bit 0. */
#define ZR_TRIG_BIT2 0x04u        /* TRIGIN_CFG 1 or 2; 12-17: falling edge */
#define ZR_TRIG_BIT3 0x08u
/* Same value as ZR_ACQ_CIRCULAR_B5 but for the other word. Both are plain unsigned constants, so
   the compiler does not notice a mask used on the wrong flag word. */
#define ZR_TRIG_IRIG 0x20u        /* IRIG on, types 1-5 */

/* CameraOptions bits the driver touches. */
#define ZR_CAMOPT_RAW_COLOUR 0x00000004u
/* Two bits, 0x2000 and 0x4000. Clearing this mask also clears ZR_CAMOPT_CI_BIT13, which names the
   lower one alone. */
#define ZR_CAMOPT_CI_OFF 0x00006000u      /* bits 13, 14 */
#define ZR_CAMOPT_CI_BIT13 0x00002000u
#define ZR_CAMOPT_DARK_COLUMNS 0x00008000u /* bit 15 */
/* 0x10000 + 0x20000 + 0x400000. Bit 19, the resizer bit, lies between them and is not part of the
   mask. */
#define ZR_CAMOPT_KD_DEFAULTS 0x00430000u  /* bits 16, 17, 22 */
#define ZR_CAMOPT_RESIZER 0x00080000u      /* bit 19 */
#define ZR_CAMOPT_COLOUR_FW 0x10000000u    /* bit 28 */
/* The default word 0x800000FC has this bit and bits 2 to 7, so it includes ZR_CAMOPT_RAW_COLOUR
   but none of the other named options. */
#define ZR_CAMOPT_VALID 0x80000000u        /* bit 31 */
#define ZR_CAMOPT_DEFAULT 0x800000FCu

/* Takes a bare member name and yields a compile-time constant, as the checks require. */
#define ZR_SETTINGS_OFFSET(f) offsetof(_ZR_SETTINGS, f)
/* Catches what the offset checks cannot: growth or shrinkage of the last member, which moves no
   other field. */
ZR_LAYOUT_ASSERT(sizeof(_ZR_SETTINGS) == 1024, "settings block is 1024 bytes");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Size) == 0, "Size");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ExposureSteps) == 4, "ExposureSteps");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AcqFlags) == 8, "AcqFlags");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(TrigFlags) == 12, "TrigFlags");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RoiX) == 16, "RoiX");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RoiY) == 20, "RoiY");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RoiWidth) == 24, "RoiWidth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RoiHeight) == 28, "RoiHeight");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ImgFormat) == 32, "ImgFormat");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Binning) == 36, "Binning");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RoiPixels) == 40, "RoiPixels");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PixDepth) == 44, "PixDepth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MaxWidth) == 48, "MaxWidth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MaxHeight) == 52, "MaxHeight");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PixGain) == 56, "PixGain");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DacSet0) == 60, "DacSet0");
/* Each check after an array also fixes that array's length: 140 - 60 = 80 bytes, so DacSet0 has 20
   words. */
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DacSet1) == 140, "DacSet1");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DacSet2) == 220, "DacSet2");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DacSet3) == 300, "DacSet3");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NoiseRed) == 380, "NoiseRed");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(CiMode) == 384, "CiMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PeriodSteps) == 388, "PeriodSteps");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Gain) == 392, "Gain");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NoiseDkCol) == 396, "NoiseDkCol");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NoiseSens) == 400, "NoiseSens");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NoiseAuto) == 404, "NoiseAuto");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(VideoMode) == 408, "VideoMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Plus) == 412, "Plus");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RecOption) == 416, "RecOption");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Reserved420) == 420, "Reserved420");
/* Confirms that the reserved word before it is still 4 bytes long. */
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NetPerform) == 424, "NetPerform");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RecMode) == 428, "RecMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(BrocLen) == 432, "BrocLen");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb11) == 436, "Wb11");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb22) == 440, "Wb22");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb33) == 444, "Wb33");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GammaWord) == 448, "GammaWord");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Frames) == 452, "Frames");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PreTrig) == 456, "PreTrig");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(TrigInCfg) == 460, "TrigInCfg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ExpMode) == 464, "ExpMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Irig) == 468, "Irig");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncInCfg) == 472, "SyncInCfg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncOutCfg) == 476, "SyncOutCfg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(TrigInDeb) == 480, "TrigInDeb");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(TrigInDel) == 484, "TrigInDel");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncOutWid) == 488, "SyncOutWid");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncOutDel) == 492, "SyncOutDel");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncInDeb) == 496, "SyncInDeb");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncInDel) == 500, "SyncInDel");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdmiMode) == 504, "HdmiMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PrevMode) == 508, "PrevMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb12) == 512, "Wb12");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb13) == 516, "Wb13");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb21) == 520, "Wb21");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb23) == 524, "Wb23");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb31) == 528, "Wb31");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Wb32) == 532, "Wb32");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(FirstFrameIdx) == 536, "FirstFrameIdx");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(StartAddrLo) == 540, "StartAddrLo");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(StartAddrHi) == 544, "StartAddrHi");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Frames2) == 548, "Frames2");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(NoiseApsc) == 552, "NoiseApsc");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Brightness) == 556, "Brightness");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Contrast) == 560, "Contrast");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Hue) == 564, "Hue");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Saturation) == 568, "Saturation");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(CmpRatio) == 572, "CmpRatio");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(CmpQuant) == 576, "CmpQuant");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GainExtra0) == 580, "GainExtra0");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GainExtra1) == 612, "GainExtra1");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GainExtra2) == 644, "GainExtra2");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GainExtra3) == 676, "GainExtra3");
/* Closes the four GainExtra arrays: 676 + 32 = 708. */
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(XdrContrast) == 708, "XdrContrast");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(XdrRatio) == 712, "XdrRatio");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Sharpen) == 716, "Sharpen");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DynamicNr) == 720, "DynamicNr");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(CameraOptions) == 724, "CameraOptions");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtCfg) == 728, "MtCfg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtThreshold) == 732, "MtThreshold");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtRoiX) == 736, "MtRoiX");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtRoiY) == 740, "MtRoiY");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtRoiWidth) == 744, "MtRoiWidth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MtRoiHeight) == 748, "MtRoiHeight");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DgrSize) == 752, "DgrSize");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeEnable) == 756, "AeEnable");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeRoiX) == 760, "AeRoiX");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeRoiY) == 764, "AeRoiY");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeRoiWidth) == 768, "AeRoiWidth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeRoiHeight) == 772, "AeRoiHeight");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeReference) == 776, "AeReference");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AeSpeed) == 780, "AeSpeed");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Prop) == 784, "Prop");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PropWrBlk) == 788, "PropWrBlk");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncOutAlign) == 792, "SyncOutAlign");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(MarkerCfg) == 796, "MarkerCfg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(CiThr) == 800, "CiThr");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ClockSpeed) == 804, "ClockSpeed");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdRoi) == 808, "HdRoi");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(GaussFlt) == 812, "GaussFlt");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SharpenThr) == 816, "SharpenThr");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ExposureNs) == 820, "ExposureNs");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(PeriodNs) == 824, "PeriodNs");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(RotAngle) == 828, "RotAngle");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Flip) == 832, "Flip");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Lut) == 836, "Lut");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(LutChnMask) == 840, "LutChnMask");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdmiOverlay) == 844, "HdmiOverlay");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(WbTblTemp) == 848, "WbTblTemp");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ReqRoiWidth) == 852, "ReqRoiWidth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ReqRoiHeight) == 856, "ReqRoiHeight");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdZoom) == 860, "HdZoom");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdZoomX) == 864, "HdZoomX");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(HdZoomY) == 868, "HdZoomY");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(AuxMode) == 872, "AuxMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ReqPixDepth) == 876, "ReqPixDepth");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(EdrRawMode) == 880, "EdrRawMode");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(SyncInInv) == 884, "SyncInInv");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(DynamicNr2) == 888, "DynamicNr2");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Jpeg) == 892, "Jpeg");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(JpegGeometry) == 896, "JpegGeometry");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ResizePct) == 912, "ResizePct");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(FreeRoi) == 916, "FreeRoi");
/* Code that reads a stored block as raw bytes finds the signature at this offset, so fields added
   before it may not push it along. */
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Signature) == 920, "Signature");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ExpLimitLo) == 924, "ExpLimitLo");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(ExpLimitHi) == 928, "ExpLimitHi");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(FrameBytes) == 932, "FrameBytes");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Level120) == 936, "Level120");
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(KneeWord) == 940, "KneeWord");
/* With the size check above, this fixes the reserved tail at 1024 - 944 = 80 bytes. A field carved
   out of it needs its own check and a new offset here. */
ZR_LAYOUT_ASSERT(ZR_SETTINGS_OFFSET(Reserved944) == 944, "Reserved944");

/* The Unused members have no checks of their own; a wrong length among the larger ones shows up in
   the check of the field that follows. */
#define ZR_CAMFILE_OFFSET(f) offsetof(_CAMERA_FILE, f)
ZR_LAYOUT_ASSERT(sizeof(_CAMERA_FILE) == 1348, "camera file is 1348 bytes");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(Settings) == 0, "Settings");
/* The first constant directly follows the settings, so this fails as well if the embedded block
   changes its size. */
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(SensorWidth) == 1024, "SensorWidth");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(SensorHeight) == 1028, "SensorHeight");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(SensorPixels) == 1032, "SensorPixels");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(VendorCount) == 1036, "VendorCount");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(DacCount) == 1038, "DacCount");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(DacFullScale) == 1040, "DacFullScale");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(SensorClock) == 1044, "SensorClock");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(ExtraRows) == 1048, "ExtraRows");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(RowClocks) == 1052, "RowClocks");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(StepClocks) == 1056, "StepClocks");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(MinExposureNs) == 1060, "MinExposureNs");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(MinExposureSteps) == 1064, "MinExposureSteps");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(MaxExposureSteps) == 1068, "MaxExposureSteps");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(IntReg0) == 1072, "IntReg0");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(IntReg1) == 1076, "IntReg1");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(IntReg2) == 1080, "IntReg2");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(SensorConfig) == 1084, "SensorConfig");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(WrittenExposureSteps) == 1088, "WrittenExposureSteps");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(VendorByte211) == 1092, "VendorByte211");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(PortParam46) == 1096, "PortParam46");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(PortParam47) == 1100, "PortParam47");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(NoiseCalLoaded) == 1104, "NoiseCalLoaded");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(CfaOffset) == 1108, "CfaOffset");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(VendorOption) == 1112, "VendorOption");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(IrigSyncPeriod) == 1116, "IrigSyncPeriod");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(VendorWord113) == 1120, "VendorWord113");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(VendorTable) == 1124, "VendorTable");
/* Confirms the 40 words of VendorTable: 1124 + 160 = 1284. */
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(IrigSyncOffset) == 1284, "IrigSyncOffset");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(OpenYear) == 1288, "OpenYear");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(LineWord) == 1292, "LineWord");
/* Guards the 12 unused bytes after LineWord: 1296 + 12 = 1308. */
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(FwInfo18Bit19) == 1308, "FwInfo18Bit19");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(FwInfo19Bit4) == 1312, "FwInfo19Bit4");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(TnrAvailable) == 1316, "TnrAvailable");
/* Guards the unused word at 1320. */
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(Super1024) == 1324, "Super1024");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(TotRecFrames) == 1328, "TotRecFrames");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(LatestFrameIndex) == 1332, "LatestFrameIndex");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(CalibrationMode) == 1336, "CalibrationMode");
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(GrabMode) == 1340, "GrabMode");
/* Last field: 1344 + 4 gives the 1348 bytes of the record. A field appended after it changes the
   size, and with it the format of stored recordings. */
ZR_LAYOUT_ASSERT(ZR_CAMFILE_OFFSET(MemoryClockCode) == 1344, "MemoryClockCode");

#endif /* ZR_SETTINGS_H */
