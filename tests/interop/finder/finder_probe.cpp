// Reads a FITS image and prints the stars that "Find stars" keeps (brightest first), one
// "xc yc flux fwhm" line each, 0-based pixel coordinates.
//   orlu_finder_probe FILE.fits COUNT
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fits/ImaFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarFinder.h"

using namespace orlu;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orlu_finder_probe FILE.fits COUNT\n");
    return 2;
  }
  try {
    TAImage image;
    ReadFits(image, argv[1], 0, true);
    if (!(image.Status & kLoadLoaded)) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    TStarOptions options;
    TFindStarsParams p = FindStarsParams(options);
    p.Count = std::atoi(argv[2]);
    p.Distributed = false;
    TStarList list;
    FindStarsCommand(image, list, p, options);
    for (const TStarItem& s : list.Items())
      std::printf("%.4f %.4f %.3f %.3f\n", double(s.Xc), double(s.Yc), s.Flux, double(s.FWHM));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
