// The generator's part for the older camera families that send 8-bit frames: the USB and
// Ethernet types 2-5 and the frame-grabber types 6-8 (rows across the whole sensor width), and
// the text-protocol types 12-17 (the image itself, with its 1024-byte border record). Their
// frames are stored as each camera sends them:
// - Types 2-8: every row the whole sensor width wide, the image from column 0 (RoiX 0), one
//   byte a sample. Type 2 interleaves each row pair (even bytes the first row, odd bytes the
//   second); type 3 sends the image's last row first, then its rows from the top; type 4 sends
//   each row as 16-byte blocks, block b holding samples 8b..8b+7 of the row's first half and
//   then those of its second half. Types 2-5 are recorded from gigabit Ethernet boards.
// - Types 12-17: the image's bytes, then the border record (host byte order): tag, sensor
//   type, Bayer phase, serial number, sizes, raw format, identity tone table and end tag.
// Bayer sensors of types 2-8 and 15-17 have the model's fixed colour filter phase; types
// 12-14 report theirs in the border record. Recipe::bayerPattern p names the cell as the
// scene lays it out: its lowest site, blue, at column p & 1 and row p >> 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RawGen.h"

namespace rawgen::whole {

// Types 2-8 and 12-17.
bool Handles(const Recipe& recipe);
// The cell phase (Recipe::bayerPattern) of the model's sensor (types 2-8 and 15-17; 12-14
// take any). Type 10 (either design, not written here) has its sensor's phase too.
uint32_t ModelBayerPattern(uint32_t cameraType);
std::string Refusal(const Recipe& recipe);
Window SourceWindow(const Recipe& recipe);
uint32_t FrameBytes(const Recipe& recipe);
// The stored bytes of a frame from its window samples.
std::vector<uint8_t> PackFrame(const Recipe& recipe, const std::vector<uint16_t>& samples);
// What such a camera's recording stores beyond the generator's defaults: the model's sensor
// size, the board, and a period that leaves the read-out free of the exposure (frames without
// the shutter line the host repairs on types 4 and 8).
void EditHeader(const Recipe& recipe, _RAW_FILE_HEADER& header);

}  // namespace rawgen::whole
