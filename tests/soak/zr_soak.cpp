// The long soak for people (scripts/soak.sh): record-and-download cycles for a number of
// minutes at a chosen random loss, a camera restart every 25th cycle (while armed and during a
// download in turn), then the figures: cycles, frames compared, failures by call and code,
// false successes, and the program's memory and open descriptors at the start and the end.
// Exit status 0 when no cycle gave a wrong frame or a false success.
//
//   zr_soak MINUTES LOSS_PERCENT [-v]     (inside tests/netns/netns-run.sh)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Soak.h"

int main(int argc, char** argv) {
  if (argc < 3 || !psim::InNamespaceHarness()) {
    std::fprintf(stderr, "usage: tests/netns/netns-run.sh %s MINUTES LOSS_PERCENT [-v]\n", argv[0]);
    return 2;
  }
  soak::Options o;
  o.minutes = std::strtod(argv[1], nullptr);
  o.lossPercent = std::strtod(argv[2], nullptr);
  o.verbose = argc > 3 && std::strcmp(argv[3], "-v") == 0;
  // Far more cycles than the minutes allow can be listed: the run stops at its time.
  for (int c = 24; c < 100000; c += 25)
    o.restarts[c] = (c / 25) % 2 ? soak::Restart::DuringDownload : soak::Restart::WhileArmed;
  const soak::Report r = soak::Run(o);
  std::printf("soak: %.1f minutes at %.1f %% loss each way\n", o.minutes, o.lossPercent);
  r.Print(stdout);
  return r.setupError.empty() && r.falseSuccesses == 0 && r.wrongFrames == 0 ? 0 : 1;
}
