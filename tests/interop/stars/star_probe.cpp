// Writes and reads star texts for a script:
//   star_probe write OUT.sta OUT.txt   stars from stdin, one per line:
//        "Xc Yc Flux RA Dec Mag Ref NAME..." (RA 999 = none, Mag 99 = none, Ref 0/1);
//        writes the star file and a star database of the same stars.
//   star_probe read FILE                 prints "ok KIND" or "error MESSAGE", then per star
//        "star Xc Yc Flux HasRADec RA Dec HasMag Mag NAME" or per entry "entry RA Dec Mag NAME".
// Numbers are printed with 17 significant digits.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "stars/uStarFiles.h"
#include "stars/uStarList.h"

using namespace orlu;

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write") {
    TStarList list;
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream ls(line);
      double xc, yc, flux, ra, dec, mag;
      int ref;
      if (!(ls >> xc >> yc >> flux >> ra >> dec >> mag >> ref)) continue;
      std::string name;
      std::getline(ls >> std::ws, name);
      TStarItem s = InitStar(int32_t(xc), int32_t(yc), 0, 8, 2, 6);
      s.Xc = float(xc);
      s.Yc = float(yc);
      s.Flux = flux;
      s.HasRADec = ra <= 360;
      s.RA = ra;
      s.Dec = dec;
      s.HasMag = mag < 99;
      s.Mag = mag;
      s.RefPhotometric = ref != 0;
      s.SetName(name);
      list.Add(s);
    }
    try {
      WriteStarFile(argv[2], list);
    } catch (const EOrluError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::vector<std::string> db{"Quorvane stars database"};
    AppendToDatabase(db, list);
    FILE* f = std::fopen(argv[3], "wb");
    if (!f) return 1;
    for (const std::string& l : db) std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "read") {
    const TStarText t = ReadStarFile(argv[2]);
    if (!t.Ok) {
      std::string e = t.Error;
      for (char& c : e)
        if (c == '\r') c = '|';
      std::printf("error %s\n", e.c_str());
      return 0;
    }
    std::printf("ok %d\n", int(t.Kind));
    for (const TStarItem& s : t.Stars)
      std::printf("star %.17g %.17g %.17g %d %.17g %.17g %d %.17g %s\n", double(s.Xc),
                  double(s.Yc), s.Flux, s.HasRADec ? 1 : 0, s.RA, s.Dec, s.HasMag ? 1 : 0, s.Mag,
                  s.NameText().c_str());
    for (const TSkyEntry& e : t.Entries)
      std::printf("entry %.17g %.17g %.17g %s\n", e.RA, e.Dec, e.Mag, e.Name.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: star_probe write OUT.sta OUT.txt | read FILE\n");
  return 2;
}
