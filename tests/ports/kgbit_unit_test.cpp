// Rules of the K family port that need no camera: packet counts of the image stream from the
// settings, capability flags of a camera without firmware information, the discovery type
// remap, and the command port taken at link set-up.
#include <gtest/gtest.h>

#include <string>

#include "GbitProto.h"
#include "KGBitPort.h"

namespace {

using Shape = CKGBitPort::FrameShape;

// Fields not set here (extended, options, preview, binning, pixDepth) stay as FrameShape
// initialises them, and the expected counts depend on that. A case that needs another value
// changes it through the with lambda below.
Shape Make(uint32_t type, bool color, bool live, bool large, uint32_t w, uint32_t h, uint32_t f) {
  Shape s;
  s.cameraType = type;
  s.color = color;
  s.live = live;
  s.large = large;
  s.width = w;
  s.height = h;
  s.format = f;
  // Kept different from the geometry's byte count, so that a count taken from the wrong source
  // shows: at d = 8000, 1280 x 1024 gives 165 packets but this size gives 126.
  s.size = 1000000;
  return s;
}

TEST(KGBitPacketCount, FromTheSettings) {
  struct Case {
    const char* name;
    Shape shape;
    // The expected counts fit d - 8 image bytes in a packet, rounded up: 1310720 / 7992 gives 165.
    // An exact fit adds no packet: 460800 / 1440 is 320.
    uint32_t d;
    // Also 0 when width and height are 0; the packet count then comes from the requested size.
    uint64_t bytes;    // expected byte count (0: the colour preview, counted by rows)
    uint32_t packets;  // expected packet count
  };
  // Takes the shape by value, so a case built from mono22 changes a copy and the cases after it
  // still start from the plain shape.
  auto with = [](Shape s, auto change) {
    change(s);
    return s;
  };
  const Shape mono22 = Make(22, false, true, true, 1280, 1024, 0);
  const Case cases[] = {
      // Large-datagram mode without extended size: the geometry decides.
      {"type 22 mono live F0 1280x1024: 8-bit pixels", mono22, 8000, 1310720, 165},
      {"same with normal datagrams", mono22, 1448, 1310720, 911},
      {"type 10 F0: 40 extra columns, 10 bits", Make(10, false, true, true, 1280, 1024, 0), 8000, 1320ull * 1024 * 10 / 8,
       212},
      {"type 10 F0 with option bit 31: 8 bits", with(Make(10, false, true, true, 1280, 1024, 0), [](Shape& s) {
         // Only the bit depth changes; the 40 extra columns stay. 1320 x 1024 gives 1351680 bytes
         // instead of 1689600, so 170 packets instead of 212.
         s.options = 0x80000000u;
       }),
       8000, 1320ull * 1024, 170},
      {"type 26 F2: three samples of 10 bits", Make(26, true, false, true, 640, 480, 2), 8000, 680ull * 480 * 3 * 10 / 8,
       154},
      {"type 21 F3: three samples of 12 bits", Make(21, true, false, true, 640, 480, 3), 8000, 640ull * 480 * 3 * 12 / 8,
       173},
      {"type 22 F1: 10 bits", Make(22, false, false, true, 1280, 1024, 1), 8000, 1280ull * 1024 * 10 / 8, 206},
      {"colour preview, live, F3, no binning: twice the rows", with(Make(22, true, true, true, 1000, 1000, 3), [](Shape& s) {
         // The doubling comes after rounding up: 1000000 / 7992 gives 126, twice that is 252,
         // while 2000000 / 7992 would give 251.
         s.preview = 1;
       }),
       8000, 0, 2 * 126},
      {"colour preview with binning: by format", with(Make(22, true, true, true, 1000, 1000, 3), [](Shape& s) {
         s.preview = 1;
         // Binning alone turns the row count off: the same live shape is now 3750000 bytes, 470
         // packets.
         s.binning = 1;
       }),
       8000, 1000ull * 1000 * 3 * 10 / 8, 470},
      {"colour preview of a recorded frame: by format", with(Make(22, true, false, true, 1000, 1000, 3), [](Shape& s) {
         s.preview = 1;
       }),
       8000, 1000ull * 1000 * 3 * 10 / 8, 470},
      {"extended size: the requested size", with(mono22, [](Shape& s) { s.extended = true; }), 8000, 1000000, 126},
      // Normal datagrams.
      {"type 10: the requested size", Make(10, false, true, false, 1280, 1024, 0), 1448, 1000000, 695},
      {"type 26: the requested size", Make(26, false, false, false, 1280, 1024, 0), 1448, 1000000, 695},
      {"type 9: 10 bits", Make(9, false, false, false, 1280, 1024, 0), 1448, 1280ull * 1024 * 10 / 8, 1138},
      {"type 11: 10 bits", Make(11, false, false, false, 640, 480, 0), 1448, 640ull * 480 * 10 / 8, 267},
      {"type 21: 12 bits", Make(21, false, false, false, 640, 480, 0), 1448, 640ull * 480 * 12 / 8, 320},
      {"type 11 live preview: one byte a pixel", with(Make(11, false, true, false, 640, 480, 0), [](Shape& s) {
         // Live, this preview takes 307200 bytes; the recorded case below has the same setting but
         // keeps 10 bits a pixel, 384000 bytes.
         s.preview = 2;
       }),
       1448, 640ull * 480, 214},
      {"type 11 recorded preview: 10 bits", with(Make(11, false, false, false, 640, 480, 0), [](Shape& s) {
         s.preview = 2;
       }),
       1448, 640ull * 480 * 10 / 8, 267},
      {"type 22 depth 8", with(Make(22, false, false, false, 640, 480, 0), [](Shape& s) { s.pixDepth = 8; }), 1448,
       640ull * 480, 214},
      {"type 22 depth 9", with(Make(22, false, false, false, 640, 480, 0), [](Shape& s) { s.pixDepth = 9; }), 1448,
       640ull * 480 * 9 / 8, 240},
      {"type 22 depth 27", with(Make(22, false, false, false, 640, 480, 0), [](Shape& s) { s.pixDepth = 27; }), 1448,
       640ull * 480 * 9 / 8, 240},
      {"type 22 depth 30", with(Make(22, false, false, false, 640, 480, 0), [](Shape& s) { s.pixDepth = 30; }), 1448,
       640ull * 480 * 10 / 8, 267},
      {"type 24 depth 12", with(Make(24, false, false, false, 640, 480, 0), [](Shape& s) { s.pixDepth = 12; }), 1448,
       640ull * 480 * 12 / 8, 320},
      {"settings never sent: the requested size", Make(22, false, true, false, 0, 0, 0), 1448, 0, 695},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, CKGBitPort::FrameBytes(c.shape));
    EXPECT_EQ(c.packets, CKGBitPort::PacketCount(c.shape, c.d));
  }
}

// The rows pin the firmware limit between 123 and 124: type 10 has both flags at 124 and none at
// 123. Types 21 and 26 have none even at 200, and for type 9 the first flag depends on the
// sub-model.
TEST(KGBitCapabilities, WithoutFirmwareInformation) {
  struct Case {
    uint32_t cfw, type, sub, cap1, cap2;
  } cases[] = {
      {130, 9, 3, 0, 1},  {130, 9, 1, 1, 1},  {130, 9, 2, 1, 1},  {130, 9, 0, 0, 1},  {124, 10, 0, 1, 1},
      {123, 10, 0, 0, 0}, {123, 9, 1, 0, 0},  {124, 11, 0, 0, 1}, {124, 22, 2, 1, 1}, {124, 24, 1, 1, 1},
      {200, 21, 0, 0, 0}, {200, 26, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fw " + std::to_string(c.cfw) + " type " + std::to_string(c.type) + " sub " + std::to_string(c.sub));
    // Start values that are no valid result, so a flag that CapabilityFallback leaves unwritten
    // fails the test even where 0 is expected.
    uint32_t a = 9, b = 9;
    CKGBitPort::CapabilityFallback(c.cfw, c.type, c.sub, a, b);
    EXPECT_EQ(c.cap1, a);
    EXPECT_EQ(c.cap2, b);
  }
}

// Only type 10 is remapped, and the new sub-model is the old one less an offset: 4 for type 9, 6
// for type 22, 9 for type 24. So 10/13 becomes 24/4, while sub-models 0 and 4 stay.
TEST(KGBitEnumeration, TypeRemapBySubModel) {
  struct Case {
    uint32_t type, sub, wantType, wantSub;
  } cases[] = {
      {10, 8, 22, 2}, {10, 7, 22, 1}, {10, 9, 22, 3}, {10, 10, 24, 1}, {10, 13, 24, 4}, {10, 5, 9, 1},
      {10, 6, 9, 2},  {10, 4, 10, 4}, {10, 0, 10, 0},
      // The P family's variants are not K cameras: left alone.
      {19, 5, 19, 5}, {28, 4, 28, 4}, {9, 8, 9, 8},
  };
  for (const Case& c : cases) {
    // RemapType changes both arguments in place; the copies keep the original pair for the failure
    // message.
    uint32_t t = c.type, s = c.sub;
    CKGBitPort::RemapType(t, s);
    EXPECT_EQ(c.wantType, t) << c.type << "/" << c.sub;
    EXPECT_EQ(c.wantSub, s) << c.type << "/" << c.sub;
  }
}

// The port and adapter are static, so the steps build on each other and their order matters. The
// first step needs the port still at 1028, and the last puts it back for later tests in the
// process.
TEST(KGBitLink, CommandPortFromLinkInit) {
  struct Step {
    uint32_t adapter, port, wantPort;
  } steps[] = {
      {0, 0, 1028},              // the port at load
      {0x0A4D0001, 2000, 2000},  // a given port replaces it
      {0, 0, 2000},              // 0 leaves it
      {0, 70000, 2000},          // not a UDP port: ignored
      {0, 65535, 65535},
      {0, 1, 1},
      {0, 1028, 1028},
  };
  for (const Step& s : steps) {
    CKGBitPort::LinkInit(s.adapter, s.port, nullptr);
    EXPECT_EQ(s.wantPort, CKGBitPort::m_nKPORT) << s.port;
    // Unlike the port, the adapter is stored on each call: the third step sets it back to 0 while
    // port 2000 stays, and an ignored port does not stop it either.
    EXPECT_EQ(s.adapter, CKGBitPort::m_nEnumIPAdd);
  }
}

}  // namespace
