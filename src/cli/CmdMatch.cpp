// orlu-cli match A B: the similarity that carries A's stars onto B's.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "astrometry/uAlignStars.h"
#include "base/TextNumbers.h"
#include "image/ImaColor.h"

namespace orlu::cli {

namespace {

// Parses the words, loads both images, matches their stars within the scale tolerance and prints
// the transform as JSON. The JSON is printed even when nothing matched, and only the exit status
// tells the two cases apart.
int Run(const std::vector<std::string>& words) {
  std::vector<std::string> files;
  // The default tolerance is 2 percent. --scale accepts 0 to 9900, and the isfinite test rejects
  // NaN and infinity before the range is checked.
  double scalePercent = 2;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--scale") {
      if (i + 1 >= words.size() || !ParseDouble(words[i + 1], scalePercent) ||
          !std::isfinite(scalePercent) || scalePercent < 0 || scalePercent > 9900)
        return UsageError("--scale takes a percentage from 0 to 9900");
      // Skips the value word that the check above has already read.
      ++i;
    } else if (w.size() > 1 && w[0] == '-') {
      return UsageError("unknown option '" + w + "'");
    } else {
      files.push_back(w);
    }
  }
  if (files.size() != 2) return UsageError("match takes two FILEs");
  const auto a = Load(files[0], 0);
  if (!a) return kExitFailure;
  const auto b = Load(files[1], 0);
  if (!b) return kExitFailure;

  const TSimilarityMatch m = MatchImages(*a, *b, scalePercent);
  // Builds the similarity from the match's translation and its C and S terms. The six printed
  // entries are the matrix rows in order: Mxx, Mxy, Tx, then Myx, Myy, Ty.
  const AlignMatrix t = AlignMatrix::Similarity(m.Tx, m.Ty, m.C, m.S);
  TJsonWriter json;
  json.BeginObject();
  json.Bool("matched", m.Ok);
  json.Integer("pairs", static_cast<long long>(m.Pairs.size()));
  json.BeginArray("transform");
  for (double v : {t.Mxx, t.Mxy, t.Tx, t.Myx, t.Myy, t.Ty}) json.Number(v);
  json.EndArray();
  // The rms is computed only for a match; otherwise NaN is written, which the writer turns into
  // null.
  json.Number("rms_px", m.Ok ? MatchRms(m) : NAN);
  json.EndObject();
  PrintJson(json);
  if (m.Ok) return 0;
  std::fprintf(stderr, "orlu-cli: Cannot align images with this reference\n");
  return kExitFailure;
}

}  // namespace

}  // namespace orlu::cli

// Registered in main's command table, which passes Run the words that follow the command name.
extern const orlu::cli::TCommand kCmdMatch = {
    "match", orlu::cli::Run,
    "  match A B [--scale PERCENT]\n"
    "                          finds the brightest stars of both images and matches them\n"
    "                          at any rotation, the scale within PERCENT (default 2):\n"
    "                          the transform x' = Mxx x + Mxy y + Tx, y' = Myx x + Myy y + Ty\n"
    "                          from A's pixels to B's as JSON, with the matched pairs and\n"
    "                          their rms distance; exit 1 when nothing matches\n"};
