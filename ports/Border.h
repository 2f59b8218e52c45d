// The per-frame border record of the QF and TW camera families (1024 bytes, big-endian as
// the camera sends it and as TP2 files store it) and the plain helpers every text-protocol
// plug-in carries: byte-order conversion, IRIG extraction, the default record, the XML
// description reader, the TP2 colour correction and the fixed-width hex/decimal text
// conversions of the text command protocol. No function keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct BORDER_DATA {
  char Tag[8];                  //    0: "KVN_BD1" in a default record with option 0
  uint8_t SensorType;           //    8: 1 colour, 2 monochrome
  uint8_t SessionID;            //    9
  uint8_t CameraID;             //   10
  uint8_t FrameRateIndex;       //   11: index into kBorderRateTable, 14 when not listed
  uint8_t Unused12;             //   12
  uint8_t RecordMode;           //   13: 1 stop, 2 trigger, 3 second trigger mode
  uint8_t WhiteBalance;         //   14: 0 daylight, 1 tungsten, 2 HMI, 3 other, 4 unity
  uint8_t Unused15;             //   15
  uint8_t Unused16;             //   16
  uint8_t IrigPresent;          //   17: 1 when the IRIG fields are valid
  float WbRed;                  //   18
  float WbGreen;                //   22
  float WbBlue;                 //   26
  uint16_t FrameNumber;         //   30
  uint8_t TriggerFrame;         //   32
  uint8_t TimeSeconds;          //   33: BCD
  uint8_t TimeMinutes;          //   34: BCD
  uint8_t TimeHours;            //   35: BCD
  uint8_t DateDay;              //   36: BCD
  uint8_t DateMonth;            //   37: BCD
  uint8_t DateYear;             //   38: BCD, year - 2000
  uint8_t IrigDays[3];          //   39: digit values, hundreds first
  uint8_t IrigHours[2];         //   42
  uint8_t IrigMinutes[2];       //   44
  uint8_t IrigSeconds[2];       //   46
  uint32_t IrigMicroseconds;    //   48
  uint16_t ElapsedMinutes;      //   52
  uint32_t ElapsedMicroseconds; //   54
  uint16_t Words58[30];         //   58
  uint8_t Unused118;            //  118
  uint32_t Exposure;            //  119: microseconds
  uint32_t Temperature;         //  123
  uint8_t Unused127;            //  127
  char CameraName[51];          //  128
  char SessionName[51];         //  179
  uint8_t BayerPattern;         //  230
  uint32_t SerialNumber;        //  231
  uint16_t Width;               //  235
  uint16_t Height;              //  237
  uint32_t HubPresent;          //  239: bit 0x8000
  uint8_t Unused243;            //  243
  uint32_t Matrix[9];           //  244: 3 x 3 colour matrix, row by row
  uint32_t FrameIndex;          //  280
  uint32_t FramePeriod;         //  284: microseconds
  uint8_t Format;               //  288: 0 other, 1 Type2, 2 JPEG, 3 TIF, 4 AVI
  uint16_t Width2;              //  289: the copy the JPEG header uses
  uint16_t Height2;             //  291
  uint16_t Word293;             //  293
  uint16_t Word295;             //  295
  uint8_t ToneSwitch;           //  297: 0 maps raw downloads through ToneTable
  uint8_t Unused298;            //  298
  uint16_t RestartInterval;     //  299: JPEG, 0 none
  uint16_t QuantScale;          //  301: JPEG
  uint16_t ToneTable[256];      //  303
  uint32_t FrameRate;           //  815: frames per second
  uint8_t Scratch[32];          //  819: cleared by every byte-order conversion
  uint16_t Word851;             //  851
  uint8_t Unused853;            //  853
  uint32_t Words854[2];         //  854
  uint8_t FamilyMarker[6];      //  862: 'H','s',0,model,'s','H'
  uint8_t Zero868[151];         //  868
  uint8_t Zero1019;             // 1019
  char EndTag[4];               // 1020: "EoBD"
};
#pragma pack(pop)

static_assert(sizeof(BORDER_DATA) == 1024);
static_assert(offsetof(BORDER_DATA, SensorType) == 8 && offsetof(BORDER_DATA, FrameRateIndex) == 11);
static_assert(offsetof(BORDER_DATA, IrigPresent) == 17 && offsetof(BORDER_DATA, WbRed) == 18);
static_assert(offsetof(BORDER_DATA, FrameNumber) == 30 && offsetof(BORDER_DATA, TimeSeconds) == 33);
static_assert(offsetof(BORDER_DATA, DateYear) == 38 && offsetof(BORDER_DATA, IrigDays) == 39);
static_assert(offsetof(BORDER_DATA, IrigSeconds) == 46 && offsetof(BORDER_DATA, IrigMicroseconds) == 48);
static_assert(offsetof(BORDER_DATA, ElapsedMinutes) == 52 && offsetof(BORDER_DATA, ElapsedMicroseconds) == 54);
static_assert(offsetof(BORDER_DATA, Words58) == 58 && offsetof(BORDER_DATA, Exposure) == 119);
static_assert(offsetof(BORDER_DATA, Temperature) == 123 && offsetof(BORDER_DATA, CameraName) == 128);
static_assert(offsetof(BORDER_DATA, SessionName) == 179 && offsetof(BORDER_DATA, BayerPattern) == 230);
static_assert(offsetof(BORDER_DATA, SerialNumber) == 231 && offsetof(BORDER_DATA, Width) == 235);
static_assert(offsetof(BORDER_DATA, Height) == 237 && offsetof(BORDER_DATA, HubPresent) == 239);
static_assert(offsetof(BORDER_DATA, Matrix) == 244 && offsetof(BORDER_DATA, FrameIndex) == 280);
static_assert(offsetof(BORDER_DATA, FramePeriod) == 284 && offsetof(BORDER_DATA, Format) == 288);
static_assert(offsetof(BORDER_DATA, Width2) == 289 && offsetof(BORDER_DATA, Height2) == 291);
static_assert(offsetof(BORDER_DATA, Word293) == 293 && offsetof(BORDER_DATA, ToneSwitch) == 297);
static_assert(offsetof(BORDER_DATA, RestartInterval) == 299 && offsetof(BORDER_DATA, QuantScale) == 301);
static_assert(offsetof(BORDER_DATA, ToneTable) == 303 && offsetof(BORDER_DATA, FrameRate) == 815);
static_assert(offsetof(BORDER_DATA, Scratch) == 819 && offsetof(BORDER_DATA, Word851) == 851);
static_assert(offsetof(BORDER_DATA, Unused853) == 853 && offsetof(BORDER_DATA, Words854) == 854);
static_assert(offsetof(BORDER_DATA, FamilyMarker) == 862 && offsetof(BORDER_DATA, Zero868) == 868);
static_assert(offsetof(BORDER_DATA, EndTag) == 1020);

// Frame rates (frames per second) that the index at byte 11 refers to.
inline constexpr uint32_t kBorderRateTable[14] = {0,    30,   60,    125,   250,    500, 1000,
                                                  2000, 3000, 5000, 10000, 50000, 100000, 0};
// Number of camera types with a sensor-family model code; higher types get none (-1).
inline constexpr int kHestrelTypes = 28;

// The default record in host byte order.
extern const BORDER_DATA g_def_border;

// Reverses each 2- or 4-byte unit of data in place; other widths, a zero length or a length
// that is not a multiple of width leave the data unchanged.
void Change_Endianess(int width, void* data, uint32_t length);
// Converts every multi-byte field between camera and host order (both directions) and
// clears the scratch bytes 819-850.
void ChangeBorderEndianess(BORDER_DATA* border);
// Writes the sensor-family marker with the model code of the camera type.
void FillHestrelFields(BORDER_DATA* border, uint32_t cameraType);
// White balance of an 8-bit Bayer image in place; border in camera order (returned so).
// imageBytes is the room of image: a record whose width x height exceeds it is refused
// (false, nothing changed).
bool CorrectTP2Data(uint8_t* image, size_t imageBytes, BORDER_DATA* border);

// IRIG time and date of a host-order record. Without IRIG (byte 17 = 0) the time is all 0
// and the day of year 0; the year is always 2000 + the BCD year.
void ExtractIRIGTime(const BORDER_DATA* border, int& hours, int& minutes, int& seconds, int& ms, int& us);
void ExtractIRIGDate(const BORDER_DATA* border, int& year, int& dayOfYear);
// "%02d:%02d:%02d:%03d:%03d" / "%02d/%02d/%02d" (day, month, year), cut to size - 1 characters.
void ExtractIRIGTime(const BORDER_DATA* border, char* text, int size);
void ExtractIRIGDate(const BORDER_DATA* border, char* text, int size);

// The characters after the first '>' of line up to the last '<' among them, at most size - 1.
void ExtractDataFromXMLString(const char* line, char* value, int size);
// Fills border (a full record; size limits the default copy) from frame `frame` of the XML
// description; 0 done, -1 the file cannot be opened.
int ReadBorderDataFromXml(const char* path, int frame, BORDER_DATA* border, int size);
// The default record; option 0 writes "KVN_BD1" over the tag. Bytes 862-1018 are cleared.
void SetDefaultBorder(BORDER_DATA* border, int option);

// Fixed-width text conversions. The parsers read exactly their digits from text and do not
// check them: a non-digit counts as -1 and gives a meaningless value.
int hex(char c);
uint8_t dec2c(const char* text);
uint8_t hex2c(const char* text);
uint16_t hex2s(const char* text);
uint32_t hex2i(const char* text);
// "%02X", "%02X" and "%04X" (minimum widths); text holds at least 9 bytes.
void c2hex(uint8_t value, char* text);
void s2hex(uint16_t value, char* text);
void i2hex(uint32_t value, char* text);
