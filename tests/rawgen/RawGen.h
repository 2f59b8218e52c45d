// A small generator of RAW recordings for tests: writes a recording folder (image file or
// segment files, "rawfile.xml", "rawlut.xml", "rawstats.xml" and optionally "%s.cal") with
// the driver's own writers, from deterministic frame content, and returns what it wrote so a
// test can compare every byte read back. Variants: 8-bit, 10-bit and 12-bit (packed) samples,
// monochrome or Bayer colour, pre-trigger frames, several segments, compressed slots.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rawfile.h"

namespace rawgen {

struct Recipe {
  std::string folder;              // the recording's folder (created with its parents)
  std::string baseName = "Image";
  uint32_t cameraType = 22;        // camera type code stored in the discovery record
  uint32_t newDesign = 1;
  uint32_t width = 64;
  uint32_t height = 16;
  uint32_t depth = 8;              // 8 (one byte per sample), 10 (four samples in 5 bytes) or
                                   // 12 (two samples in 3 bytes); 10 and 12 are stored packed
                                   // (type 21 sends 8 or 12 bits, 12 on the old design; types
                                   // 2-8 and 12-17 8 bits)
  bool colour = false;             // Bayer sensor (the settings name colour output)
  uint32_t bayerPattern = 0;       // 0-3
  uint32_t hdRoi = 0;              // HD_ROI stored with Ke / Kf recordings (types 22-25, 32)
  uint32_t roiX = 0;               // the image's first sensor column (RoiX): type 10 of the old
                                   // design only, whose rows span the sensor
  uint32_t revision = 0;           // hardware revision (type 1: revisions 0-1 and 2 on send
                                   // different group layouts)
  uint32_t frameCount = 6;
  uint32_t framesPerSegment = 0;   // 0 or >= frameCount: one file
  uint32_t preTrigger = 0;
  uint32_t serial = 4711;
  uint32_t seed = 1;
  bool writeLut = true;
  bool writeCal = false;
  char version[8] = {'1', '.', '0', '0', '.', '0', '4', 0};
  // Called on the header before it is written (settings, camera file, records ...).
  std::function<void(_RAW_FILE_HEADER&)> editHeader;
};

// The sensor window a camera of the recipe's type sends for its width x height image, and
// where the image lies in it; frames are stored as the camera sends them, so a slot holds the
// window. By model class (new design):
// - Ka (9, 18, 27) and Pc (11, 20, 29): the image alone.
// - Kb (10, 19, 28): dark (black reference) columns before every row: 32 in the camera's
//   super-1024 mode (firmware-information word 18 bit 20), else 40 for a full-width image
//   and 64 for any other width.
// - Kd (21): the real window of the image, 32 columns wider than it unless the size is one
//   of the predefined ones, the image centred in it; 8-bit samples or 12-bit pairs. The old
//   design widens every image narrower than the sensor (1504) by the 32 columns, predefined
//   sizes too, and sends 12-bit samples read out from the centre row outwards (PackFrame), in
//   sizes of its region steps; its recordings store a period that leaves the read-out free of
//   the exposure (the frames hold no shutter line).
// - Ke and Kf (22-25, 32): guard columns and rows around the image (the deltas and offsets
//   of their geometry: of the HD_ROI's predefined size, or of a free region). Types 22 and 24
//   of the old design (10 bits) correct no dark columns in the camera: 32 dark columns come
//   ahead of every row of that window.
// - Type 1 (older design only, 10 bits): rows across the whole sensor width, the image from
//   column 0, packed 40 samples to a 50-byte group; revisions 0-1 send one row ahead of the
//   image (the image from row 1) in their group layout, revision 2 and later the image rows
//   alone in theirs.
// - Ue (31): the real window of the image, its size scaled by 10/15 (UeResizedToRealSize),
//   without dark columns; real pixel (c, r) holds the scene at the centre of that pixel in
//   image coordinates, (1.5 c + 0.25, 1.5 r + 0.25). The host scales it up again, so its
//   read-out is the scene up to interpolation. On a colour sensor the window is the mosaic
//   of three colour planes (see SceneSample), which the host interpolates before it scales.
// - Kh (26, 30): as Ue (KhResizedToRealSize), below 8 dark rows at the dark level that the
//   camera reads ahead of the image.
// - Types 2-8 (8 bits): rows across the whole sensor width, the image from column 0; types
//   12-17 (8 bits): the image and its border record (RawGenWhole.h).
// Types 9 and 11 of the old design send the image alone as 10-bit samples (their recordings
// hold them whatever depth the settings name), and so do 22 and 24 their windows. Type 10 of
// the old design sends 8-bit rows across the whole sensor width (the recording names the
// sensor), the image from column roiX, between 40 dark columns: 34 ahead of every row and 6
// after it, the host taking its black reference from both ends. Old-design types 18-20, 23 and 25 store
// compressed frame records of what they send (CompressedFrame). Other types, depths and sizes (the other
// old-design cameras, whose frames the host corrects with the dark references they send) are
// refused by Write with the reason.
struct Window {
  uint32_t width, height;  // window the frame holds
  uint32_t x, y;           // first column and row of the image in it
  bool freeRoi;            // the image size is not the predefined one (FreeRoi stored 1)
  uint32_t darkCols = 0;   // black reference columns at the start of every row (x >= darkCols)
  bool scaled = false;     // a real window the host scales up by 15/10 (types 26, 30, 31)
  uint32_t darkRows = 0;   // black reference rows ahead of the image (y >= darkRows)
  uint32_t darkColsAfter = 0;  // black reference columns at the end of every row (type 10 of
                               // the old design)
};
Window SourceWindow(const Recipe& recipe);
// Empty when the generator can write the recipe, else why not.
std::string Refusal(const Recipe& recipe);

// The scene: sample of frame k at image column x, row y (outside the image too, for the
// guard columns and rows of a window), below 2^depth. A ramp that moves with the frame
// number, so frames differ and slips show; colour sensors get a different level per filter
// site of the Bayer cell (a scaled window's two green sites alike: three colour planes). At
// 8 bits the ramp is the 12-bit one's top bits, so it rises less than a level a pixel
// instead of wrapping every few dozen columns.
uint16_t SceneSample(const Recipe& recipe, uint32_t k, int64_t x, int64_t y);
// The same ramp between the pixels (monochrome).
uint16_t SceneSampleAt(const Recipe& recipe, uint32_t k, double x, double y);
// Level of the dark columns (black reference) at the recipe's depth.
uint16_t DarkLevel(const Recipe& recipe);

struct Recording {
  std::string folder;
  std::string basePath;            // folder + "/" + baseName
  std::string imageFileName;       // first image file's bare name
  Window window{};                 // the stored window and the image in it
  uint32_t frameBytes = 0;         // bytes of an uncompressed frame as stored
  uint32_t slotSize = 0;           // "rawfile.xml" FrameSize (uncompressed slot)
  bool compressed = false;
  bool split = false;
  std::vector<std::vector<uint8_t>> frames;  // each frame's bytes as stored (no padding)
  std::vector<uint64_t> frameOffsets;        // data offset of each frame in its file
  std::vector<uint16_t> lut;
  std::vector<uint8_t> background;           // calibration sections (when written)
  std::vector<uint16_t> psc;
  uint64_t backgroundPadded = 0;
  uint64_t pscPadded = 0;
  _RAW_FILE_HEADER header{};
};

// Bytes of one frame: window pixels for 8 bits, x 5 / 4 for 10 bits, x 3 / 2 for 12 bits
// (type 1: 50 bytes for every 40 window pixels; types 12-17: and the 1024-byte border record;
// compressed recordings: the whole blocks of CompressedFrame).
uint32_t FrameBytes(const Recipe& recipe);
// Frame k's samples of the whole window (16-bit, below 2^depth: dark columns at the dark
// level, everything else the scene), its image alone (the scene, the part a reader
// delivers), and its stored bytes.
std::vector<uint16_t> FrameSamples(const Recipe& recipe, uint32_t k);
std::vector<uint16_t> ImageSamples(const Recipe& recipe, uint32_t k);
std::vector<uint8_t> PackFrame(const Recipe& recipe, const std::vector<uint16_t>& samples);
// Compressed recordings (types 18-20, 23 and 25 of the old design): frame k as such a camera
// sends it and keeps it in its memory, the record's data: the window's 10-bit samples (the
// scene of SampleRecipe) as a stream in 1280-byte blocks that carry 1240 (type 19) or 1260
// bytes of it each, FrameBytes in all. The recipe's depth names the output its settings ask
// for.
std::vector<uint8_t> CompressedFrame(const Recipe& recipe, uint32_t k);
// The recipe whose scene a recording's samples hold: the recipe itself, at 10 bits for the
// cameras that send nothing else (those of CompressedFrame).
Recipe SampleRecipe(const Recipe& recipe);

// Writes the recording; false (with the reason in *error) when any writer failed.
bool Write(const Recipe& recipe, Recording* out, std::string* error = nullptr);

// Helpers for tests.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool MakeFolders(const std::string& path);
// A fresh, empty temporary folder; removed (with everything in it) by RemoveTree.
std::string TempFolder(const char* tag);
void RemoveTree(const std::string& path);

}  // namespace rawgen
