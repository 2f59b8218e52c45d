// Calibration files of the driver: the "KVN-CCF" container (header, sections with an
// optional size table), the section-level store per camera serial number, the bit and
// value packings of calibration data, the pipe (combined) layout the K family applies
// itself, and the converters between host and camera frame geometry.
//
// Every file operation opens its file, does its work and closes it again; nothing is
// kept between calls. Lengths and counts read from a file are checked against the file
// and the caller's buffers before they size a read, an allocation or a copy: a damaged
// section is treated as absent (readers) or replaced (writers), never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Services.h"

// ---- Container format ----
constexpr uint32_t kCcfHeaderBytes = 16;
constexpr uint32_t kCcfEntryBytes = 32;
constexpr uint32_t kCcfTableWords = 128;
constexpr uint32_t kCcfTableBytes = kCcfTableWords * 4;

enum _DIR_ID : uint32_t {
  DIR_NOISE = 1,
  DIR_COEFF = 2,
  DIR_ADC_OFFSET = 3,
  DIR_CUR_BKG = 4,
  DIR_CUR_PSC = 5,
  DIR_MULTI_REF = 6,
  DIR_MULTI_COEFF = 7,
  DIR_NOISE_PLUS = 8,
  DIR_MULTI_REF_PLUS = 9,
  DIR_MULTI_COEFF_PLUS = 10,
  DIR_COEFF_PLUS = 11,
  DIR_FACTORY_12 = 12,
  DIR_FACTORY_13 = 13,
  DIR_PIPE_COEFF = 14,
  DIR_PIPE_MULTI = 15,
  DIR_PIPE_COEFF_PLUS = 16,
  DIR_PIPE_MULTI_PLUS = 17,
  DIR_YPOINTS = 18,
  DIR_KD_PACKS = 19,
  DIR_FACTORY_20 = 20,
  DIR_CRC = 21,
};

// One directory entry in file order.
struct _CCF_DIR {
  uint32_t Id;
  uint32_t DataBytes;
  uint32_t Count;
  uint32_t ItemBytes;
  uint32_t P1; // bits per stored value (calibration file) / frame width (current conditions)
  uint32_t P2; // size-table entries (calibration file) / frame rows (current conditions)
  uint32_t Reserved[2];
};
static_assert(sizeof(_CCF_DIR) == kCcfEntryBytes);
static_assert(offsetof(_CCF_DIR, P1) == 16 && offsetof(_CCF_DIR, P2) == 20);

// An entry with its size table (all zero without one).
struct _CCF_DIRX {
  _CCF_DIR Dir;
  uint32_t Table[kCcfTableWords];
};
static_assert(sizeof(_CCF_DIRX) == kCcfEntryBytes + kCcfTableBytes);

struct _CCF_INFO {
  uint32_t Found;
  uint32_t CameraType;
  uint32_t Colour;
  uint32_t NoiseBits;
  uint32_t NoiseCount;
  uint32_t CoeffCount;
};
static_assert(sizeof(_CCF_INFO) == 24);

// ---- Names (Services.h holds CreateFileName, FindCalDirectory, Cam*FileExist) ----
// 0, or -1 (out empty) when the folder cannot be found or the path does not fit.
int CreateCurFileName(uint32_t serial, char* out, int size = kCalPathBytes);
void FormatSerialNo(uint32_t serial, char* out);
int GetCamCfgFileStatus(uint32_t serial, char* path, int* exists);
int GetCamCurFileStatus(uint32_t serial, char* path, int* exists);
int IsValidCamCfgFile(const char* path, uint32_t ignored, uint32_t serial);

// ---- Calibration file ----
int FindDirectoryID(uint32_t serial, uint32_t id);
int GetCamCfgFileDirs(uint32_t serial, _CCF_DIR* dirs, int max);
void GetCamCfgFileInfo(uint32_t serial, _CCF_INFO* info);
int ReadCamCfgFile(uint32_t serial, uint32_t type, uint32_t id, uint16_t** items, uint32_t count,
                   uint32_t itemBytes, uint32_t* sizes);
int WriteCamCfgFile(uint32_t serial, uint32_t type, uint32_t colour, uint32_t id, uint16_t** items,
                    uint32_t count, uint32_t itemBytes, uint32_t code, uint32_t* sizes);
int ReadCamCfgFrame(uint32_t serial, uint32_t id, uint32_t index, uint32_t outBytes, uint8_t* out);
int ReadCamCfgADCOffset(uint32_t serial, uint32_t type, uint8_t** sets, uint32_t count, uint32_t setBytes);
int WriteCamCfgADCOffset(uint32_t serial, uint32_t type, uint32_t colour, uint8_t** sets, uint32_t count,
                         uint32_t setBytes);
int ReadCamDelays(uint32_t serial, uint32_t type, uint8_t* out, uint32_t bytes, uint32_t id);
int WriteCamDelays(uint32_t serial, uint32_t type, uint32_t colour, uint8_t* data, uint32_t bytes, uint32_t id);

// ---- Current-conditions file ----
// Items are read at the stored item length, which must not exceed itemCapacity, the room of
// each of the caller's buffers (a longer item gives 0 and nothing is read).
int ReadCurCfgFile(uint32_t serial, uint32_t type, uint32_t id, uint32_t* width, uint32_t* rows,
                   uint16_t** items, uint32_t count, uint64_t itemCapacity);
int WriteCurCfgFile(uint32_t serial, uint32_t type, uint32_t id, uint32_t width, uint32_t rows,
                    uint32_t bytesPerPixel, uint16_t** items, uint32_t count);

// ---- Support ----
int x_fopen(FILE** out, const char* path, const char* mode);
void CompressFloatParamBuffer(const float* in, uint16_t* out, int n);
void DecompressFloatParamBuffer(const uint16_t* in, float* out, int n);
// Q10 of one gain: value x 1024 truncated toward zero, 65535 at 65536 or more, 0 below 0.
uint16_t FloatToQ10(float v);

// ---- Bit and value packing (least significant bit first) ----
void SetBits(uint8_t* data, uint32_t pos, uint32_t value, uint32_t bits);
uint32_t GetBits(const uint8_t* data, uint32_t pos, uint32_t bits);
// Byte length of values values packed with code (12, 10 or 8): whole groups only.
uint32_t PackedBytes(uint32_t values, uint32_t code);
void CompressShortParamBuff(const uint16_t* in, uint16_t* out, int values, int code);
void DecompressShortParamBuff(const uint16_t* in, uint16_t* out, int values, int code);
void Cvt_10_to_16_bit(const uint8_t* in, uint16_t* out, uint32_t inBytes);
void Cvt_16_to_10_bit(const uint16_t* in, uint8_t* out, uint32_t inBytes);

// ---- Pipe (combined) layout ----
enum _DDR_CAL_FMT : uint32_t { DDR_CAL_FMT_0 = 0, DDR_CAL_FMT_1 = 1 };
// CRC-32/MPEG-2 over words (each taken most significant byte first), continuing crc.
uint32_t ComputeCRC32(uint32_t crc, const uint32_t* words, uint32_t count);
constexpr uint32_t kDdrCrcInit = 0x52325032u;
int PackPipeCalibration(const char* src, const char* dst, uint32_t bits, _DDR_CAL_FMT format);
int UnpackPipeCalibration(const char* src, const char* dst, uint32_t bits);
int IsCombinedCalibFormat(const char* path);

// ---- Geometry and type 21 converters ----
int Cvt_ResIn_to_ResOut(const char* src, const char* dst, int inW, int inH, int padL, int padR, int padT, int padB);
int Cvt_ResOut_to_ResIn(const char* src, const char* dst, int inW, int inH, int padL, int padR, int padT, int padB);
int Cvt_Kd(const char* src, const char* dst, uint32_t n, const uint32_t* widths, const uint32_t* heights);
int Cvt_Kd_Rev(const char* src, const char* dst, uint32_t n, const uint32_t* widths, const uint32_t* heights);
void build_160bit_pack(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f, uint16_t g,
                       uint16_t h, uint16_t i, uint16_t T0, uint16_t T1, uint16_t T2, uint32_t* out);
void extract_160bit_pack(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f,
                         uint16_t* g, uint16_t* h, uint16_t* i, uint16_t T0, uint16_t T1, uint16_t T2,
                         const uint32_t* in);
