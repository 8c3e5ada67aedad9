// orlu-cli solve: the astrometry window's solve from a star file's reference stars.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "CliJson.h"
#include "astrometry/WcsQuantities.h"
#include "astrometry/uPlateSolve.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarFiles.h"
#include "stars/uStarList.h"
#include "stars/uStarMeasure.h"

namespace orlu::cli {

namespace {

// Holds the parsed command line of solve; RunSolve turns these fields into TAstromSettings.
struct TSolveArgs {
  std::string File, Stars, Out;
  int32_t SipOrder = 0;  // 0: no distortion
  // Any negative value counts as "not given", and RunSolve then takes OCAstro from the options.
  double OCLimit = -1;   // -1: the options' value
  bool Automatic = false;
};

// Returns 0 when the words parse, otherwise UsageError's nonzero code, which RunSolve returns
// unchanged.
int ParseSolveArgs(const std::vector<std::string>& words, TSolveArgs& a) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The four valued options share one missing-value check. Their value is read before the branch
    // that decides which option it belongs to.
    if (w == "--stars" || w == "--sip" || w == "--out" || w == "--oc") {
      if (i + 1 >= words.size()) return UsageError(w + " needs a value");
      const std::string& v = words[++i];
      if (w == "--stars") {
        a.Stars = v;
      } else if (w == "--out") {
        a.Out = v;
      } else if (w == "--sip") {
        // Accepts only orders 2 to 4, so SipOrder stays 0 (no distortion fit) unless --sip is
        // given.
        if (!ParseInt32(v, a.SipOrder) || a.SipOrder < 2 || a.SipOrder > 4)
          return UsageError("--sip takes an order 2, 3 or 4, not '" + v + "'");
      } else if (!ParseDouble(v, a.OCLimit) || !std::isfinite(a.OCLimit) || a.OCLimit < 0 ||
                 a.OCLimit > TAstromSettings::kMaxOCLimit) {
        return UsageError("--oc takes arc seconds from 0 to 1000, not '" + v + "'");
      }
    } else if (w == "--auto") {
      a.Automatic = true;
    } else if (w.size() > 1 && w[0] == '-') {
      return UsageError("unknown option '" + w + "'");
    } else if (a.File.empty()) {
      a.File = w;
    } else {
      return UsageError("solve takes one FILE");
    }
  }
  if (a.File.empty()) return UsageError("solve takes one FILE");
  if (a.Stars.empty()) return UsageError("solve needs --stars REF.sta");
  return 0;
}

// Reads and checks the star file first, then opens the image, measures the references on it,
// solves, prints the JSON and finally saves the result if --out was given.
int RunSolve(const std::vector<std::string>& words) {
  TSolveArgs args;
  if (const int rc = ParseSolveArgs(words, args)) return rc;
  const TStarText text = ReadStarFile(args.Stars);
  // Only a star file is accepted; text that reads correctly but is another kind is reported as an
  // incompatible format.
  if (!text.Ok || text.Kind != TStarTextKind::StarFile) {
    const std::string message = text.Ok ? std::string(kIncompatibleFileFormat) : text.Error;
    std::fprintf(stderr, "orlu-cli: %s: %s\n", args.Stars.c_str(), OneLine(message).c_str());
    return kExitFailure;
  }
  std::unique_ptr<TAstroDocument> doc = OpenDocument(args.File, 0);
  if (!doc) return kExitFailure;

  // The references measured afresh on this image, at the file's positions and with this
  // program's rings; those off the image are dropped.
  std::vector<TStarItem> refs;
  // Keeps only the astrometric references that carry RA/Dec. Other stars never reach the solver.
  for (const TStarItem& s : text.Stars)
    if (s.RefAstrometric && s.HasRADec) refs.push_back(s);
  // This is a reference to the process options, not a copy, so the AddPolyKeys set before the save
  // changes them in place.
  TQVOptions& options = Options();
  std::vector<bool> measured;
  // measured gets one flag per entry of refs. Only the flagged entries go into the cleared
  // document list, so the solver sees only stars measured on this image.
  RemeasureStars(doc->Image(), refs, options.Star, TRemeasureRings::Options, &measured);
  doc->Stars.Clear();
  for (size_t i = 0; i < refs.size(); ++i)
    if (measured[i]) doc->Stars.Add(refs[i]);

  TAstromSettings settings;
  settings.OCLimit = args.OCLimit >= 0 ? args.OCLimit : options.PlateSolve.OCAstro;
  settings.Automatic = args.Automatic;
  settings.Distortion = args.SipOrder > 0;
  // When Distortion is off, SipOrder is still given the value 3.
  settings.SipOrder = args.SipOrder > 0 ? args.SipOrder : 3;
  TAImage& image = doc->Image();
  const TAstromResult r = SolveAstrometry(image, doc->Stars, settings);

  // A solution counts only when the solver reports success and the image also holds a WCS.
  const bool solved = r.Solved && image.HasWcs;
  const double none = std::numeric_limits<double>::quiet_NaN();  // written as null
  double ra = none, dec = none;
  if (solved) ImageCentre(image, false, ra, dec);
  TJsonWriter json;
  json.BeginObject();
  json.Bool("solved", solved);
  json.Integer("stars_used", solved ? r.Used : 0);
  json.Integer("rejected", r.Rejected);
  json.Number("rms_arcsec", solved ? r.RmsArcsec : none);
  json.BeginArray("centre");
  json.Number(ra);
  json.Number(dec);
  json.EndArray();
  json.Number("scale_arcsec",
              solved ? FieldOfViewX(image) * 180 / std::numbers::pi * 3600 / image.Width() : none);
  json.Number("rotation_deg", solved ? RotationAngle(image) : none);
  json.EndObject();
  PrintJson(json);

  // The JSON is printed before this check, so even a failed run leaves one object on stdout.
  if (!solved) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", args.File.c_str(),
                 r.Attempted ? kNoSolutionsText : "fewer than 3 reference stars measured");
    return kExitFailure;
  }
  // Without --out, nothing is written to disk.
  if (args.Out.empty()) return 0;
  options.File.AddPolyKeys = true;
  doc->SetModified();
  return SaveDocument(*doc, args.Out, ChooseDataWriter(args.Out), options) ? 0 : kExitFailure;
}

}  // namespace
}  // namespace orlu::cli

extern const orlu::cli::TCommand kCmdSolve = {
    "solve", orlu::cli::RunSolve,
    "  solve FILE --stars REF.sta [--sip N] [--oc ARCSEC] [--auto] [--out OUT.fits]\n"
    "                          the astrometric solution from the reference stars of a star\n"
    "                          file (astrometric flag and RA/Dec), measured afresh on FILE\n"
    "                          at the file's positions, as the viewer's \"Astrometry\" window\n"
    "                          solves: plate fit, SIP distortion of order N (2 to 4) with\n"
    "                          --sip, the worst references dropped while their O-C exceeds\n"
    "                          --oc (default the options' value) or, with --auto, the\n"
    "                          limit from the residuals. Prints {\"solved\", \"stars_used\",\n"
    "                          \"rejected\", \"rms_arcsec\", \"centre\", \"scale_arcsec\",\n"
    "                          \"rotation_deg\"}; --out writes the solved image. Exit 1\n"
    "                          when no solution is found\n"};
