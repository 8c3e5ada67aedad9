// orlu-cli photometry: the photometry window's calibration of an image from the photometric
// references of a star file, written into the FITS header as PPOLY0/PPOLY1.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "options/uQuorvane.h"
#include "stars/uPhotometry.h"
#include "stars/uStarFiles.h"
#include "stars/uStarMeasure.h"

namespace orlu::cli {

namespace {

// Opens FILE and applies the star file's stars to it. Stars from a star file are measured again on
// this image. The calibration is then fitted, and the document is saved with PPOLY cards before
// the fit is printed as JSON.
int Run(const std::vector<std::string>& words) {
  std::string file, stars, out;
  int32_t hdu = 0;
  TPhotometrySettings settings;
  // The O-C limit and linear mode start from the options; --max-oc and --linear override them for
  // this run only.
  settings.MaxOC = Options().PlateSolve.OCPhoto;
  settings.Linear = Options().Misc.LinearPhotometry;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An option whose value is missing is not read here. It falls to the "unknown or incomplete
    // option" branch.
    const bool hasValue = i + 1 < words.size();
    if (w == "--stars" && hasValue) {
      stars = words[++i];
    } else if (w == "--out" && hasValue) {
      out = words[++i];
    } else if (w == "--hdu" && hasValue) {
      if (!ParseInt32(words[++i], hdu) || hdu < 0) return UsageError("--hdu takes a number >= 0");
    } else if (w == "--max-oc" && hasValue) {
      // Writing the test as !(x >= 0) also rejects NaN, which a plain x < 0 test would let
      // through.
      if (!ParseDouble(words[++i], settings.MaxOC) || !(settings.MaxOC >= 0))
        return UsageError("--max-oc takes a number >= 0");
    } else if (w == "--linear") {
      settings.Linear = true;
    } else if (w.starts_with("--")) {
      return UsageError("photometry: unknown or incomplete option '" + w + "'");
    } else if (file.empty()) {
      file = w;
    } else {
      return UsageError("photometry takes one FILE");
    }
  }
  if (file.empty() || stars.empty()) return UsageError("photometry takes FILE and --stars REF.sta");
  // Without --out, the input file itself is rewritten.
  const std::string target = out.empty() ? file : out;
  // The calibration lives in header cards: only a FITS file can keep it.
  if (ChooseDataWriter(target) != TWriterKind::FitsData)
    return UsageError("photometry writes FITS only: give --out OUT.fits");

  std::string error;
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(file, hdu, &error);
  if (!doc) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", file.c_str(), OneLine(error).c_str());
    return kExitFailure;
  }
  const TStarText text = ReadStarFile(stars);
  // The message comes from the reader when the file could not be read, otherwise from
  // ApplyStarText.
  if (!text.Ok || !doc->ApplyStarText(text, error)) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", stars.c_str(),
                 OneLine(text.Ok ? error : text.Error).c_str());
    return kExitFailure;
  }
  // A star file brings its own fluxes, measured on some other frame: measure them here.
  // Imports place and measure their stars on this image already.
  if (text.Kind == TStarTextKind::StarFile)
    RemeasureStars(doc->Image(), doc->Stars.Items(), Options().Star);

  TStarList initial;
  doc->Stars.Assign(initial);
  // Only the Solved outcome goes on to the save. NoReference gets its own message, and every other
  // outcome gets the translated "no solutions" text; each of these exits with 1.
  const TPhotometrySolve r = SolvePhotometry(doc->Image(), initial, doc->Stars, settings);
  if (r.Outcome != TPhotometryOutcome::Solved) {
    const std::string why = r.Outcome == TPhotometryOutcome::NoReference
                                ? "no photometric reference star"
                                : Tr(kPhotometryNoSolutions);
    std::fprintf(stderr, "orlu-cli: %s: %s\n", stars.c_str(), why.c_str());
    return kExitFailure;
  }
  // Works on a copy of the options, so AddPolyKeys is set for this save alone and the shared
  // options stay as they were.
  TQVOptions options = Options();
  options.File.AddPolyKeys = true;
  // The save comes before the printing, so a failed save prints no JSON on stdout.
  if (!SaveDocument(*doc, target, TWriterKind::FitsData, options)) return kExitFailure;
  TJsonWriter json;
  json.BeginObject();
  json.Number("poly0", doc->Image().Poly0);
  json.Number("poly1", doc->Image().Poly1);
  json.Integer("used", r.Used);
  json.Integer("rejected", r.Rejected);
  json.Number("rms_mag", r.RmsMag);
  // k2 is derived from Poly1 by DecimalSlope. The help text says --linear fixes it at -2.5.
  json.Number("k2", DecimalSlope(doc->Image().Poly1));
  json.EndObject();
  PrintJson(json);
  return 0;
}

}  // namespace

}  // namespace orlu::cli

// The help text that main prints after its own commands.
extern const orlu::cli::TCommand kCmdPhotometry = {
    "photometry", orlu::cli::Run,
    "  photometry FILE --stars REF.sta [--out OUT.fits] [--linear] [--max-oc MAG] [--hdu N]\n"
    "                          the photometric calibration Mag = poly0 + poly1 ln(ADU)\n"
    "                          fitted to the photometric references of the star file (each\n"
    "                          measured again on the image; references whose residual\n"
    "                          exceeds --max-oc are dropped, worst first, while 4 remain, 3\n"
    "                          with --linear, which fixes k2 = -2.5); PPOLY0/PPOLY1 are\n"
    "                          written into OUT (FILE itself without --out); prints poly0,\n"
    "                          poly1, used, rejected, rms_mag and k2 as JSON\n"};
