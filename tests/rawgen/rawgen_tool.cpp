// zr_rawgen: writes one RAW recording for manual tries and for scripts.
//   zr_rawgen FOLDER [--depth 8|10|12] [--colour] [--frames N] [--per-segment N]
//             [--pretrigger N] [--size WxH] [--type T] [--old-design] [--revision N] [--cal]
//             [--base NAME]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RawGen.h"
#include "RawGenWhole.h"

// Turns the command line into a Recipe and hands it to rawgen::Write, which makes the recording.
// The Bayer pattern is set from the camera type only once the option loop is done, so --type and
// --colour may come in either order. The exit code is 2 for a faulty command line, 1 when the
// write fails and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [--depth 8|10|12] [--colour] [--frames N] [--per-segment N] "
                         "[--pretrigger N] [--size WxH] [--type T] [--old-design] [--revision N] [--cal] [--base NAME]\n",
                 argv[0]);
    return 2;
  }
  rawgen::Recipe recipe;
  recipe.folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the option's value and moves i onto it, so the loop's own step goes past it and does
    // not read it as an option.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--depth") recipe.depth = std::strtoul(next(), nullptr, 10);
    else if (a == "--colour") recipe.colour = true;
    else if (a == "--frames") recipe.frameCount = std::strtoul(next(), nullptr, 10);
    else if (a == "--per-segment") recipe.framesPerSegment = std::strtoul(next(), nullptr, 10);
    else if (a == "--pretrigger") recipe.preTrigger = std::strtoul(next(), nullptr, 10);
    else if (a == "--type") recipe.cameraType = std::strtoul(next(), nullptr, 10);
    else if (a == "--old-design") recipe.newDesign = 0;
    else if (a == "--revision") recipe.revision = std::strtoul(next(), nullptr, 10);
    else if (a == "--cal") recipe.writeCal = true;
    else if (a == "--base") recipe.baseName = next();
    else if (a == "--size") {
      // Both numbers must be read: 640x yields one and ends with code 2.
      if (std::sscanf(next(), "%ux%u", &recipe.width, &recipe.height) != 2) return 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // strtoul gives 0 for text that is no number, so --depth abc is turned down here too.
  if (recipe.depth != 8 && recipe.depth != 10 && recipe.depth != 12) {
    std::fprintf(stderr, "depth must be 8, 10 or 12\n");
    return 2;
  }
  // The older families' sensors and type 10's have one cell phase each.
  if (recipe.colour && (rawgen::whole::Handles(recipe) || recipe.cameraType == 10))
    recipe.bayerPattern = rawgen::whole::ModelBayerPattern(recipe.cameraType);
  std::string error;
  if (!rawgen::Write(recipe, nullptr, &error)) {
    std::fprintf(stderr, "zr_rawgen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
