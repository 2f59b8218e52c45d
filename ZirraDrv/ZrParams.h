/* Parameter numbers, attribute selectors, camera information keys and camera states
 * of the driver's C interface, and the camera's own parameter numbers that the port
 * plug-ins send in their set-parameter command.
 *
 * Plain C: the public header of the driver includes this file. The long lists are
 * X-macros so that the driver's name tables are generated from the same source. */
#ifndef ZR_PARAMS_H
#define ZR_PARAMS_H

#include <stdint.h>

/* The interface's enumerations are 32-bit words that a caller's C code may fill with any
   value. In C++ they take that word as their fixed type, so that every value a caller passes
   is one the driver may load and refuse, as C allows. */
#ifdef __cplusplus
#define ZR_ENUM_WORD : unsigned int
#else
#define ZR_ENUM_WORD
#endif

/* ---- ZR_PARAM: parameter numbers of ZrGetParameter / ZrSetParameter ----------
 * The same numbers select the port-side parameters (PoGetPortParameter); a few
 * numbers exist only on the port side and are unknown to the parameter functions
 * (ZR_PARAM_PORT_ONLY_LIST). */
#define ZR_PARAM_LIST(X)                                                            \
  X(GAIN, 0) X(EXPOSURE, 1) X(IMG_FORMAT, 2) X(PIX_DEPTH, 3) X(PIX_GAIN, 4)          \
  X(SYNCIN_CFG, 5) X(REC_MODE, 6) X(EXP_MODE, 7) X(BINNING, 8) X(CI_MODE, 9)         \
  X(TRIGIN_CFG, 10) X(MAX_WIDTH, 11) X(MAX_HEIGHT, 12) X(ROIX, 13) X(ROIY, 14)       \
  X(ROIWIDTH, 15) X(ROIHEIGHT, 16) X(PERIOD, 17) X(PERIOD_MIN, 18) X(IRIG, 19)       \
  X(SYNCOUT_CFG, 20) X(TRIGIN_DEB, 21) X(TRIGIN_DEL, 22) X(SYNCOUT_WID, 23)          \
  X(SYNCOUT_DEL, 24) X(SYNCIN_DEB, 25) X(SYNCIN_DEL, 26) X(HDMI_MODE, 27)            \
  X(PREV_MODE, 28) X(NOISE_RED, 30) X(NOISE_SENS, 31) X(NOISE_DKCOL, 32)             \
  X(NOISE_AUTO, 33) X(VIDEO_MODE, 34) X(NET_PERFORM, 35) X(PLUS, 36) X(GAMMA, 37)    \
  X(FRAMES, 38) X(PRE_TRIG, 39) X(BROC_LEN, 40) X(FRAME_CAP, 41) X(1ST_FRM_IDX, 42)  \
  X(STARTADDRLO, 43) X(STARTADDRHI, 44) X(NOISE_APSC, 45) X(EXT_PERIOD, 46)          \
  X(EXT_PULSE_WIDTH, 47) X(CMP_RATIO, 48) X(FRAME_SIZE, 49) X(EXPOSURE_MAX, 50)      \
  X(EXPOSURE_DBL, 51) X(XDR_RATIO, 52) X(XDR_CONTRAST, 53) X(DYNAMIC_NR, 54)         \
  X(SHARPEN, 55) X(BRIGHTNESS, 56) X(CONTRAST, 57) X(HUE, 58) X(SATURATION, 59)      \
  X(WB_11, 60) X(WB_12, 61) X(WB_13, 62) X(WB_21, 63) X(WB_22, 64) X(WB_23, 65)      \
  X(WB_31, 66) X(WB_32, 67) X(WB_33, 68) X(BOARD_TEMP, 69) X(MT_CFG, 70)             \
  X(MT_THRESHOLD, 71) X(MT_ROIX, 72) X(MT_ROIY, 73) X(MT_ROIWIDTH, 74)               \
  X(MT_ROIHEIGHT, 75) X(DGR_SIZE, 76) X(AE_ENABLE, 77) X(AE_ROIX, 78) X(AE_ROIY, 79) \
  X(AE_ROIWIDTH, 80) X(AE_ROIHEIGHT, 81) X(AE_REFERENCE, 82) X(AE_SPEED, 83)         \
  X(AE_EXPOSURE, 84) X(PROP, 85) X(PROP_WR_BLK, 86) X(PROP_ABORT, 87)                \
  X(SYNCOUT_ALIGN, 88) X(MARKER_CFG, 89) X(MARKER_VAL, 90) X(CI_THR, 91)             \
  X(CLOCK_SPEED, 92) X(HD_ROI, 93) X(GAUSS_FLT, 94) X(ROT_ANGLE, 95) X(FLIP, 96)     \
  X(LUT, 97) X(LUT_CHN_MASK, 98) X(HDMI_OVERLAY, 99) X(WBTBL_TEMP, 100)              \
  X(HD_ZOOM, 101) X(HD_ZOOM_X, 102) X(HD_ZOOM_Y, 103) X(SHARPEN_THR, 104)            \
  X(SYNCIN_INV, 105) X(DYNAMIC_NR2, 106) X(JPEG, 107) X(RESIZE_PCT, 108)             \
  X(RESIZE_WIDTH, 109) X(RESIZE_HEIGHT, 110) X(AE_LUMA, 111) X(FRAMES2, 112)         \
  X(CAM_STATUS, 113) X(FREE_ROI, 114) X(IMAGE_BYTES, 115) X(TOT_REC_FRAMES, 116)     \
  X(EXP_LIMIT_LO, 117) X(EXP_LIMIT_HI, 118) X(BATTERY_STATUS, 119)                   \
  X(LEVEL_PCT, 120) X(DISK_PERIOD, 121) X(DISK_FRAMES, 122) X(GAMMA_KNEE1, 123)      \
  X(GAMMA2, 124) X(GAMMA_KNEE2, 125)                                                 \
  X(REG_WORD_0, 1001) X(REG_WORD_1, 1002) X(REG_WORD_2, 1003) X(SENSOR_REG, 1004)    \
  X(ROW_CORR, 1005) X(BKG_OPTION, 1006) X(FRAME_SRC_SIZE, 1008)                      \
  X(GLOBAL_OFFSET, 1009)                                                             \
  X(DAC_0, 1010) X(DAC_1, 1011) X(DAC_2, 1012) X(DAC_3, 1013) X(DAC_4, 1014)         \
  X(DAC_5, 1015) X(DAC_6, 1016) X(DAC_7, 1017) X(DAC_8, 1018) X(DAC_9, 1019)         \
  X(DAC_10, 1020) X(DAC_11, 1021) X(DAC_12, 1022) X(DAC_13, 1023) X(DAC_14, 1024)    \
  X(DAC_15, 1025) X(DAC_16, 1026) X(DAC_17, 1027) X(DAC_18, 1028) X(DAC_19, 1029)    \
  X(DAC_EXTRA_0, 1030) X(DAC_EXTRA_1, 1031) X(DAC_EXTRA_2, 1032)                     \
  X(DAC_EXTRA_3, 1033) X(DAC_EXTRA_4, 1034) X(DAC_EXTRA_5, 1035)                     \
  X(DAC_EXTRA_6, 1036) X(DAC_EXTRA_7, 1037)                                          \
  X(REC_ARG, 1043) X(JPEG_RATIO, 1044) X(BKG_GAIN, 1045) X(RAW12_MODE, 1049)         \
  X(CLOCK_LOCK, 1050) X(MAGNIFICATION, 1051) X(SENSOR_TEMP_RAW, 1052)                \
  X(PORT_WORD_1053, 1053) X(PLUS_SKIP, 1054) X(BROC_1055, 1055)                      \
  X(CLOCK_SPEED_RAW, 1056) X(ROW_DUP, 1057) X(CFA_PATTERN_SET, 1058)                 \
  X(PSC_ACTIVE, 1059) X(CAM_OPTIONS, 1060) X(PORT_WORD_1063, 1063)                   \
  X(PORT_WORD_1064, 1064)                                                            \
  X(VENDOR_TBL_0, 1065) X(VENDOR_TBL_1, 1066) X(VENDOR_TBL_2, 1067)                  \
  X(VENDOR_TBL_3, 1068) X(VENDOR_TBL_4, 1069) X(VENDOR_TBL_5, 1070)                  \
  X(VENDOR_TBL_6, 1071) X(VENDOR_TBL_7, 1072) X(VENDOR_TBL_8, 1073)                  \
  X(VENDOR_TBL_9, 1074) X(VENDOR_TBL_10, 1075) X(VENDOR_TBL_11, 1076)                \
  X(VENDOR_TBL_12, 1077) X(VENDOR_TBL_13, 1078) X(VENDOR_TBL_14, 1079)               \
  X(VENDOR_TBL_15, 1080) X(VENDOR_TBL_16, 1081) X(VENDOR_TBL_17, 1082)               \
  X(VENDOR_TBL_18, 1083) X(VENDOR_TBL_19, 1084) X(VENDOR_TBL_20, 1085)               \
  X(VENDOR_TBL_21, 1086) X(VENDOR_TBL_22, 1087) X(VENDOR_TBL_23, 1088)               \
  X(VENDOR_TBL_24, 1089) X(VENDOR_TBL_25, 1090) X(VENDOR_TBL_26, 1091)               \
  X(VENDOR_TBL_27, 1092) X(VENDOR_TBL_28, 1093) X(VENDOR_TBL_29, 1094)               \
  X(VENDOR_TBL_30, 1095) X(VENDOR_TBL_31, 1096) X(VENDOR_TBL_32, 1097)               \
  X(VENDOR_TBL_33, 1098) X(VENDOR_TBL_34, 1099) X(VENDOR_TBL_35, 1100)               \
  X(VENDOR_TBL_36, 1101) X(VENDOR_TBL_37, 1102) X(VENDOR_TBL_38, 1103)               \
  X(VENDOR_TBL_39, 1104) X(OVERLAP_MODE, 1105) X(FLASH_FLAG, 2000)

/* Port-side numbers: read through PoGetPortParameter only. */
#define ZR_PARAM_PORT_ONLY_LIST(X)                                                  \
  X(PORT_RECORDED_DATA, 1007) /* recorded segments in camera memory */              \
  X(PORT_AUX_MODE, 1046)      /* second camera option word */                       \
  X(PORT_OUT_WIDTH, 1047)     /* camera output width */                             \
  X(PORT_OUT_HEIGHT, 1048)    /* camera output height */                            \
  X(PORT_CLOCK_WORD_1, 1061)  /* switchable-clock multiplier word */                \
  X(PORT_CLOCK_WORD_2, 1062)  /* switchable-clock divider word */

#define ZR_PARAM_ENUMERATOR(name, value) ZR_PARAM_##name = value,
typedef enum ZR_PARAM ZR_ENUM_WORD {
  ZR_PARAM_LIST(ZR_PARAM_ENUMERATOR)
  ZR_PARAM_PORT_ONLY_LIST(ZR_PARAM_ENUMERATOR)
  ZR_PARAM_FORCE_32BIT = 0x7FFFFFFF
} ZR_PARAM;

/* Attribute selectors of ZrGetParameterAttribute. */
typedef enum ZR_ATTRIBUTE ZR_ENUM_WORD {
  ZR_ATTRIBUTE_MIN = 0,
  ZR_ATTRIBUTE_MAX = 1,
  ZR_ATTRIBUTE_READ_ONLY = 2
} ZR_ATTRIBUTE;

/* ---- ZR_CAMERA_PARAM: the camera's own parameter numbers ----------------------
 * Sent by the P and K family plug-ins in their set/get-parameter commands. They are
 * a different numbering from ZR_PARAM (camera 93 is the AuxMode word, ZR_PARAM 93
 * is HD_ROI), so they have their own type. */
#define ZR_CAMERA_PARAM_LIST(X)                                                     \
  X(GAIN, 0) X(EXPOSURE_STEPS, 1) X(IMG_FORMAT, 2) X(PIX_DEPTH, 3) X(PIX_GAIN, 4)   \
  X(REC_MODE, 5) X(EXP_MODE, 6) X(SYNCIN_CFG, 7) X(SYNCIN_DEB, 8) X(SYNCIN_DEL, 9)  \
  X(TRIGIN_CFG, 10) X(TRIGIN_DEB, 11) X(TRIGIN_DEL, 12) X(SYNCOUT_CFG, 13)          \
  X(SYNCOUT_WID, 14) X(SYNCOUT_DEL, 15) X(HDMI_MODE, 16) X(MAX_WIDTH, 17)           \
  X(MAX_HEIGHT, 18) X(ROIX, 19) X(ROIY, 20) X(ROIWIDTH, 21) X(ROIHEIGHT, 22)        \
  X(PERIOD_STEPS, 23) X(IRIG, 25) X(NET_PERFORM, 26) X(PLUS, 27) X(FRAMES, 28)      \
  X(PRE_TRIG, 29) X(BROC_LEN, 30) X(PREV_MODE, 31) X(WB_11, 32) X(WB_12, 33)        \
  X(WB_13, 34) X(WB_21, 35) X(WB_22, 36) X(WB_23, 37) X(WB_31, 38) X(WB_32, 39)     \
  X(WB_33, 40) X(VIDEO_MODE, 41) X(FIRST_FRM_IDX, 42) X(BINNING, 43)                \
  X(STARTADDRLO, 44) X(STARTADDRHI, 45) X(FRAMES2, 46) X(CMP_RATIO, 48)             \
  X(EXT_PERIOD, 49) X(EXT_PULSE_WIDTH, 50) X(CMP_QUANT, 51) X(SENSOR_TEMP_RAW, 52)  \
  X(PORT_WORD_53, 53) X(XDR_RATIO, 54) X(BOARD_TEMP, 55) X(GAMMA_WORD, 56)          \
  X(DYNAMIC_NR, 57) X(SHARPEN, 58) X(BRIGHTNESS, 59) X(CONTRAST, 60) X(HUE, 61)     \
  X(SATURATION, 62) X(CAM_OPTIONS, 63) X(MT_CFG, 64) X(MT_THRESHOLD, 65)            \
  X(MT_ROIX, 66) X(MT_ROIY, 67) X(MT_ROIWIDTH, 68) X(MT_ROIHEIGHT, 69)              \
  X(DGR_SIZE, 70) X(PROP, 71) X(AE_ENABLE, 72) X(AE_ROIX, 73) X(AE_ROIY, 74)        \
  X(AE_ROIWIDTH, 75) X(AE_ROIHEIGHT, 76) X(AE_REFERENCE, 77) X(PROP_WR_BLK, 78)     \
  X(PORT_WORD_79, 79) X(PORT_WORD_80, 80) X(AE_SPEED, 81) X(SYNCOUT_ALIGN, 82)      \
  X(MARKER_CFG, 83) X(CLOCK_WORD_1, 84) X(CLOCK_WORD_2, 85) X(HD_ROI, 86)           \
  X(HDMI_OVERLAY, 87) X(REQ_ROI_WIDTH, 88) X(REQ_ROI_HEIGHT, 89) X(HD_ZOOM, 90)     \
  X(HD_ZOOM_X, 91) X(HD_ZOOM_Y, 92) X(AUX_MODE, 93) X(REQ_PIX_DEPTH, 96)            \
  X(GAUSS_FLT, 97) X(SHARPEN_THR, 98) X(NOISE_AUTO, 100) X(NOISE_APSC, 101)         \
  X(DYNAMIC_NR2, 102) X(JPEG, 103) X(JPEG_GEOMETRY_23, 104) X(CAM_STATUS, 105)      \
  X(FREE_ROI, 108) X(CI_THR, 109) X(JPEG_GEOMETRY_01, 110) X(FLIP_ROTATE, 111)      \
  X(LUT, 112) X(KNEE_WORD, 113) X(BATTERY_STATUS, 124) X(FLASH_FLAG, 125)           \
  X(LEVEL_PCT, 126)

#define ZR_CAMERA_PARAM_ENUMERATOR(name, value) ZR_CAMPAR_##name = value,
typedef enum ZR_CAMERA_PARAM ZR_ENUM_WORD {
  ZR_CAMERA_PARAM_LIST(ZR_CAMERA_PARAM_ENUMERATOR)
  ZR_CAMPAR_FORCE_32BIT = 0x7FFFFFFF
} ZR_CAMERA_PARAM;

/* ---- ZR_INFO: camera information keys of ZrGetCameraInfo / ZrSetCameraInfo ---- */
#define ZR_INFO_LIST(X)                                                             \
  X(CAMERA_MODEL, 0) X(CAMERA_ID, 1) X(FW_VERSION, 2) X(MEMORY, 3)                  \
  X(REC_SIZE_SELECTABLE, 4) X(COOLED, 5) X(SERIAL, 6) X(REVISION, 7)                \
  X(DACS_COUNT, 8) X(INT_CLOCK, 9) X(EXTRA_ROWS, 10) X(ROW_CLOCKS, 11)              \
  X(SNS_TYPE, 12) X(SNS_MODEL, 13) X(SNS_WIDTH, 14) X(SNS_HEIGHT, 15)               \
  X(CFW_VERSION, 16) X(LIVE_WHILE_REC, 17) X(SOFT_TRIGGER, 18) X(FCAL_FILE_ON, 19)  \
  X(IRIG, 20) X(BNC_CONNECTORS, 21) X(EXP_STEPS, 22) X(INTENSIFIED, 23) X(LINK, 24) \
  X(MIN_EXP, 25) X(MISC_CAPS, 26) X(CFW_CLK_1, 27) X(INT_REG_0, 28)                 \
  X(INT_REG_1, 29) X(LIGHT, 30) X(GIGA_ETHERNET, 31) X(FLASH_MEMORY, 32)            \
  X(VIDEO_MODE, 33) X(PLUS, 34) X(CAMERA_NAME, 35) X(LINK_FW_VER, 36)               \
  X(CFW2_VERSION, 37) X(ROI_MIN, 38) X(ROI_STEP, 39) X(FG_TYPE, 40)                 \
  X(CCAL_FILE_ON, 41) X(FCAL_FILE_FLASH, 42) X(CAL_PATH, 43) X(CFA_PATTERN, 44)     \
  X(MAX_FRM_SIZE, 45) X(NEW_DESIGN, 46) X(CAL_NAME, 47) X(MOTION_TRIG, 48)          \
  X(WRITE_2_DISK, 49) X(COMPRESSION, 50) X(DGR_SIZE, 51) X(AUTO_EXPOSURE, 52)       \
  X(POST_REC_OP, 53) X(MARKER, 54) X(SUB_MODEL, 55) X(SNS_PIX_DEPTH, 56)            \
  X(XDR_SUPPORT, 57) X(EDR_SUPPORT, 58) X(LIVE_BUF_SIZE, 59) X(RESIZE, 60)          \
  X(HW_BOARDS, 61) X(HW_INFO, 62) X(TNR_SUPPORT, 63) X(PIV_READY, 64)               \
  X(CUR_CAL, 65) X(JPEG_SUPPORT, 66) X(TNR2_SUPPORT, 67) X(BROC_SUPPORT, 68)        \
  X(ASYNC_HDMI_PLAYBACK, 69) X(EXT_ROI_COUNT, 70) X(MAX_OUT_WIDTH, 71)              \
  X(MAX_OUT_HEIGHT, 72) X(EXT_SYNC, 73) X(CAPS_BIT8, 74) X(DISK_SIZE, 75)           \
  X(DISK_UNIT, 76) X(LIVE_SUPPORT, 77) X(USB_VID, 100) X(USB_PID, 101)              \
  X(USB_PORT, 102) X(GE_CAM_MACADD, 200) X(GE_CAM_IPADD, 201)                       \
  X(GE_ADP_MACADD, 202) X(GE_ADP_IPADD, 203) X(GE_ADP_NETMASK, 204)                 \
  X(GE_CAM_NETMASK, 205) X(GE_CAM_EXTRA, 206) X(CAMERA_COMMENT, 1000)               \
  X(CAM_INFO_26, 1001) X(CAM_INFO_27, 1002) X(CAM_INFO_32, 1003)                    \
  X(CAM_INFO_35, 1004) X(DISK_RATE, 1005)

#define ZR_INFO_ENUMERATOR(name, value) ZR_INFO_##name = value,
typedef enum ZR_INFO ZR_ENUM_WORD {
  ZR_INFO_LIST(ZR_INFO_ENUMERATOR)
  ZR_INFO_FORCE_32BIT = 0x7FFFFFFF
} ZR_INFO;

/* Room the text keys need in the caller's buffer. */
#define ZR_INFO_NAME_BYTES 128u     /* CAMERA_NAME: the name field of the discovery record */
#define ZR_INFO_PATH_BYTES 1024u    /* CAL_PATH */
#define ZR_INFO_CALNAME_BYTES 64u   /* CAL_NAME */
#define ZR_INFO_COMMENT_BYTES 256u  /* CAMERA_COMMENT */
#define ZR_INFO_HWINFO_BYTES 188u   /* HW_INFO: at most 47 items of 4 bytes */

/* ---- Camera states reported by ZrGetCameraStatus ------------------------------- */
typedef enum ZR_CAMERA_STATE ZR_ENUM_WORD {
  ZR_STATE_CLOSED = 0,
  ZR_STATE_IDLE = 1,
  ZR_STATE_RECORDING = 3,       /* waiting for the trigger */
  ZR_STATE_TRIGGERED = 4,       /* recording the post-trigger frames */
  ZR_STATE_FINISHED = 5,        /* the memory holds a recording */
  ZR_STATE_DISCONNECTED = 7,
  ZR_STATE_SAVING = 8,          /* saving the recording to the camera disk */
  ZR_STATE_PLAYBACK = 9,        /* video playback, second status byte 0 */
  ZR_STATE_PLAYBACK_PAUSED = 10 /* video playback, second status byte non-zero */
} ZR_CAMERA_STATE;

#endif /* ZR_PARAMS_H */
