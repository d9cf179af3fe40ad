// A program outside the tree, built against the installed library: it writes
// the README's sample map to the file named by its argument.
#include <faultmap/faultmap.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  faultmap::Planet planet;
  faultmap::Result r =
      planet.Make({.width = 640, .height = 320, .seed = 42, .faults = 500, .water = 60, .ice = 10});
  if (r) r = faultmap::WriteMapFile(planet, {}, faultmap::MapFormat::kGif, argv[1]);
  if (!r) std::fprintf(stderr, "%s\n", r.message.c_str());
  return r ? 0 : 1;
}
