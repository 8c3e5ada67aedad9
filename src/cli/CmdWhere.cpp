// orlu-cli where: sky positions of deep-sky designations, as an image named after its object
// gets its pointing.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "astrometry/uDeepSky.h"

namespace {

using namespace orlu;
using namespace orlu::cli;

int RunWhere(const std::vector<std::string>& words) {
  if (words.empty()) return UsageError("where takes one NAME or more");
  for (const std::string& w : words)
    if (w.size() > 1 && w[0] == '-') return UsageError("unknown option '" + w + "'");
  TJsonWriter json;
  json.BeginObject();
  std::vector<std::string> seen;
  for (const std::string& name : words) {
    // One key per name: a repeated name would make the object ambiguous to JSON readers.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    double ra = 0, dec = 0;
    if (FindObjectByName(name, ra, dec)) {
      json.BeginArray(name);
      json.Number(ra);
      json.Number(dec);
      json.EndArray();
    } else {
      json.Number(name, std::nan(""));  // null
    }
  }
  json.EndObject();
  PrintJson(json);
  return 0;
}

}  // namespace

extern const orlu::cli::TCommand kCmdWhere{
    "where", RunWhere,
    "  where NAME...           the J2000 position [RA, Dec] in degrees of each deep-sky\n"
    "                          designation (M 31, NGC 7000, IC 342, UGC 12158, SH2-155,\n"
    "                          PK 001-05.1, PN G000.2-01.9, PGC 2557, ACO 426) as JSON,\n"
    "                          null when not found\n"};
