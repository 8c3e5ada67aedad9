// orlu-cli: the headless front end of Orlu for scripts, batch work and checks. Every
// subcommand calls the same core functions as the application.
#include <array>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "CliJson.h"
#include "annotate/uGridMarks.h"
#include "astrometry/WcsQuantities.h"
#include "base/TextNumbers.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/uFilMan.h"
#include "processing/uMacro.h"
#include "stars/uStarFiles.h"
#include "stars/uStarFinder.h"
#include "stars/uStarList.h"
#include "visu/ImaPalette.h"
#include "visual/Visualization.h"

using namespace orlu;

namespace {

// Printed on stderr when no command is given. For --help it goes to stdout, followed by each
// registered command's own usage and then kUsageTail.
const char* const kUsage =
    "Usage: orlu-cli COMMAND [ARGS]\n"
    "\n"
    "Headless front end of Orlu, the astronomical image viewer and workbench.\n"
    "Files are opened through the same format dispatch as the application.\n"
    "\n"
    "Commands:\n"
    "  info FILE [--hdu N]     size, kind, load status, data range, background and card\n"
    "                          count as one JSON object\n"
    "  header FILE [--hdu N]   the header cards, one per line\n"
    "  stats FILE [--hdu N]    per-plane statistics (main, then red and blue) as JSON\n"
    "  convert IN OUT [--compress rice|gzip] [--hdu N]\n"
    "                          open IN and save it with the writer of OUT's extension\n"
    "                          (FITS for .fits/.fit/.fts and unknown extensions, .txt text\n"
    "                          image, .raw 32-bit floats); prints nothing on success\n"
    "  wcs FILE [--pix X,Y]... [--sky RA,DEC]... [--hdu N]\n"
    "                          the astrometric solution (centre, scale, rotation, field) and\n"
    "                          the requested conversions as JSON; 0-based pixels, degrees\n"
    "  stars FILE [--max N] [--snr S] [--sta OUT.sta] [--hdu N]\n"
    "                          the stars found and measured as the viewer's \"Find stars\"\n"
    "                          does, brightest first, as JSON (centroids, 0-based pixels;\n"
    "                          ra/dec with a solution, mag with a calibration); --max 0 or\n"
    "                          none keeps every star, --snr the least S/N (default 1.5);\n"
    "                          --sta also writes them as a star file\n"
    "  render FILE OUT.png [--palette NAME|FILE] [--range auto|LOW,HIGH] [--transfer NAME]\n"
    "                    [--grid simple|equatorial]...\n"
    "                          the displayed view as an 8-bit PNG, as the viewer shows it;\n"
    "                          prints {\"low\", \"high\"}, the view range used. Without\n"
    "                          --range the stored view of the file or the automatic one;\n"
    "                          palettes gray, negative, color, flame, rainbow, jazz,\n"
    "                          sawtooth or a palette file; transfers linear, log, exp,\n"
    "                          equalized, gauss, equalized50, gauss50 or a transfer code;\n"
    "                          --grid simple|equatorial (repeatable) draws that grid's\n"
    "                          lines over the view (no labels), with the options' sections\n"
    "                          and colours; equatorial needs a solution in FILE\n"
    "  run HISTORY_OR_MACRO FILE... [--out DIR] [--suffix S]\n"
    "                          replay the processing steps of a history file (.his) or a\n"
    "                          macro file (.mac) on each FILE, as the viewer's macro runner\n"
    "                          does (undo copy, mask), and save each result with its history\n"
    "                          cards. Default output: next to the input, named with the\n"
    "                          suffix before the extension (--suffix, default \"_run\"), in\n"
    "                          DIR with --out. FITS, PNG, TIFF, text and raw-float inputs\n"
    "                          keep their format; every other input is saved as .fits. A\n"
    "                          step that fails stops that file (nothing saved for it); the\n"
    "                          other files still run, and the exit status is 1. Two-image\n"
    "                          steps open their second image from the stored path. Files\n"
    "                          run one after another, each with parallel rows inside\n"
    "  --compress rice|gzip    write tile-compressed FITS with RICE_1 or GZIP_2 tiles;\n"
    "                          floating-point images always get GZIP_2 (RICE_1 codes\n"
    "                          integers only)\n"
    ;
const char* const kUsageTail =
    "\n"
    "  --hdu N selects the N-th image of a multi-image FITS file (0 and 1: the first).\n"
    "\n"
    "Options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read or written, 2 on a usage error.\n";

using cli::kExitFailure;
using cli::kExitUsage;
using cli::Load;
using cli::OneLine;
using cli::OpenDocument;
using cli::ParsePair;
using cli::PrintJson;
using cli::SaveDocument;
using cli::UsageError;

// The parsed words of the commands that main runs itself. Each command reads only the fields of
// its own options.
struct TArgs {
  std::vector<std::string> Positional;
  int32_t Hdu = 0;
  std::string Compress;  // "", "rice" or "gzip"
  std::vector<std::array<double, 2>> Pix;  // wcs: --pix X,Y
  std::vector<std::array<double, 2>> Sky;  // wcs: --sky RA,DEC
  std::string Palette;   // render: --palette
  std::string Range;     // render: --range
  std::string Transfer;  // render: --transfer
  bool SimpleGrid = false;      // render: --grid simple
  bool EquatorialGrid = false;  // render: --grid equatorial
  std::string OutDir;                      // run: --out DIR
  std::string Suffix = "_run";             // run: --suffix S
  // Set only by an explicit --suffix; without one, Suffix keeps its default "_run".
  bool SuffixGiven = false;
  int32_t MaxStars = 0;   // stars: --max N (0: every star)
  double MinSnr = -1;     // stars: --snr S (-1: the options' value)
  std::string StaOut;     // stars: --sta OUT.sta
};

// Parses the words after the command; false (message printed) on a usage error.
bool ParseArgs(int argc, char** argv, bool allowCompress, bool allowWcs, bool allowRender,
               bool allowRun, bool allowStars, TArgs& out) {
  // Starts at 2 because argv[0] is the program and argv[1] is the command.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Each group of options is accepted only when its allow flag is set; with the flag off, the
    // word falls to the unknown-option branch. --hdu is accepted by every command.
    if (allowStars && (a == "--max" || a == "--snr" || a == "--sta")) {
      if (i + 1 >= argc) {
        UsageError(a + " needs a value");
        return false;
      }
      const std::string v = argv[++i];
      if (a == "--max" && (!ParseInt32(v, out.MaxStars) || out.MaxStars < 0)) {
        UsageError("--max needs a whole number from 0 on, not '" + v + "'");
        return false;
      }
      if (a == "--snr" && (!ParseDouble(v, out.MinSnr) || !std::isfinite(out.MinSnr) || out.MinSnr < 0)) {
        UsageError("--snr needs a number from 0 on, not '" + v + "'");
        return false;
      }
      if (a == "--sta") out.StaOut = v;
      // The stars block is a separate if statement, so it must skip the chain below on its own.
      continue;
    }
    if (allowRender && (a == "--palette" || a == "--range" || a == "--transfer")) {
      if (i + 1 >= argc) {
        UsageError(a + " needs a value");
        return false;
      }
      (a == "--palette" ? out.Palette : a == "--range" ? out.Range : out.Transfer) = argv[++i];
    } else if (allowRender && a == "--grid") {
      // The value is checked before it is read, so a missing value becomes "" and fails the check.
      const std::string v = i + 1 < argc ? argv[i + 1] : "";
      if (v != "simple" && v != "equatorial") {
        UsageError("--grid takes simple or equatorial");
        return false;
      }
      ++i;
      (v == "simple" ? out.SimpleGrid : out.EquatorialGrid) = true;
    } else if (allowRun && (a == "--out" || a == "--suffix")) {
      if (i + 1 >= argc) {
        UsageError(a + " needs a value");
        return false;
      }
      const std::string v = argv[++i];
      if (a == "--out") {
        out.OutDir = v;
      } else {
        // OutputPath appends the suffix to the file stem inside the folder, so a '/' would move
        // the result into another folder.
        if (v.find('/') != std::string::npos) {
          UsageError("--suffix cannot hold '/'");
          return false;
        }
        out.Suffix = v;
        out.SuffixGiven = true;
      }
    } else if (allowWcs && (a == "--pix" || a == "--sky")) {
      // --pix and --sky may repeat. Each pair is added in order, and CmdWcs answers them in that
      // same order.
      std::array<double, 2> pair{};
      if (i + 1 >= argc || !ParsePair(argv[i + 1], pair)) {
        UsageError(a + (a == "--pix" ? " needs X,Y" : " needs RA,DEC") + " as two numbers");
        return false;
      }
      ++i;
      (a == "--pix" ? out.Pix : out.Sky).push_back(pair);
    } else if (a == "--hdu" || (allowCompress && a == "--compress")) {
      if (i + 1 >= argc) {
        UsageError(a + " needs a value");
        return false;
      }
      const std::string v = argv[++i];
      if (a == "--hdu") {
        if (!ParseInt32(v, out.Hdu) || out.Hdu < 0) {
          UsageError("--hdu needs a whole number from 0 on, not '" + v + "'");
          return false;
        }
      } else {
        if (v != "rice" && v != "gzip") {
          UsageError("--compress takes rice or gzip, not '" + v + "'");
          return false;
        }
        out.Compress = v;
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      UsageError("unknown option '" + a + "'");
      return false;
    } else {
      out.Positional.push_back(a);
    }
  }
  return true;
}


// Prints the loaded image's size, a plane count of 3 for colour or 1 otherwise, its float flag,
// load status, data range, background and header card count.
int CmdInfo(const TArgs& args) {
  if (args.Positional.size() != 1) return UsageError("info takes one FILE");
  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  cli::TJsonWriter json;
  json.BeginObject();
  json.Integer("width", image->Width());
  json.Integer("height", image->Height());
  json.Integer("planes", image->IsColour() ? 3 : 1);
  json.Bool("float", image->IsFloat != 0);
  json.Integer("status", image->Status);
  json.Number("min", image->DataMin);
  json.Number("max", image->DataMax);
  json.Number("background", image->BackgroundLevel);
  json.Integer("cards", image->Header.Count());
  json.EndObject();
  PrintJson(json);
  return 0;
}

int CmdHeader(const TArgs& args) {
  if (args.Positional.size() != 1) return UsageError("header takes one FILE");
  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  for (const std::string& card : image->Header) std::printf("%s\n", card.c_str());
  return 0;
}

// Writes one JSON object for a plane: the estimated background and the noise (the background that
// BackgroundAndNoise also returns is not used), the 10%, 50% and 90% quantiles, the min and max,
// the mean and the standard deviation.
void PlaneStats(TBWImage& p, cli::TJsonWriter& json) {
  json.BeginObject();
  json.Number("background", p.EstimateBackground());
  float bg = 0, spread = 0;
  p.BackgroundAndNoise(bg, spread);
  json.Number("noise", spread);
  float q1 = 0, q2 = 0, q3 = 0;
  p.Quantiles(0.1, 0.5, 0.9, q1, q2, q3);
  json.BeginArray("quantiles");
  json.Number(q1);
  json.Number(q2);
  json.Number(q3);
  json.EndArray();
  float mn = 0, mx = 0;
  p.MinMax(mn, mx);
  json.Number("min", mn);
  json.Number("max", mx);
  double sum = 0, sd = 0;
  p.SumAndStdDev(sum, sd);
  // A plane with no pixels reports a mean of 0 instead of dividing by zero.
  json.Number("mean", p.Count > 0 ? sum / double(p.Count) : 0.0);
  json.Number("stddev", sd);
  json.EndObject();
}

int CmdStats(const TArgs& args) {
  if (args.Positional.size() != 1) return UsageError("stats takes one FILE");
  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  cli::TJsonWriter json;
  json.BeginObject();
  json.BeginArray("planes");
  // The planes array holds the main plane first; the red and blue planes follow only for a colour
  // image.
  PlaneStats(*image->MainPlane, json);
  if (image->IsColour()) {
    PlaneStats(*image->RedPlane, json);
    PlaneStats(*image->BluePlane, json);
  }
  json.EndArray();
  json.EndObject();
  PrintJson(json);
  return 0;
}

// The viewer's "Find stars" with every star kept and the brightest first.
int CmdStars(const TArgs& args) {
  if (args.Positional.size() != 1) return UsageError("stars takes one FILE");
  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  const TStarOptions& options = Options().Star;
  TFindStarsParams params = FindStarsParams(options);
  // Count takes --max directly, so 0 means every star, as the help text says. Distributed is
  // turned off.
  params.Count = args.MaxStars;
  params.Distributed = false;
  // A negative MinSnr means --snr was not given, and SNMin keeps the options' value.
  if (args.MinSnr >= 0) params.SNMin = args.MinSnr;
  TStarList list;
  FindStarsCommand(*image, list, params, options);
  // The star file is written before the JSON, and the result of that write is not checked here.
  if (!args.StaOut.empty()) WriteStarFile(args.StaOut, list);
  cli::TJsonWriter json;
  json.BeginObject();
  json.BeginArray("stars");
  for (const TStarItem& s : list.Items()) {
    json.BeginObject();
    json.Number("x", s.Xc);
    json.Number("y", s.Yc);
    json.Number("flux", s.Flux);
    json.Number("fwhm", s.FWHM);
    json.Number("roundness", s.Roundness);
    json.Number("snr", s.SN);
    json.Number("psnr", s.PSNR);
    json.Number("background", s.Background);
    // The mag, ra and dec keys appear only for stars that have them, so the star objects need not
    // share the same keys.
    if (s.HasMag) json.Number("mag", s.Mag);
    if (s.HasRADec) {
      json.Number("ra", s.RA);
      json.Number("dec", s.Dec);
    }
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  PrintJson(json);
  return 0;
}

// Rejects --compress for non-FITS output before the input is opened, so a usage error costs no
// load.
int CmdConvert(const TArgs& args) {
  if (args.Positional.size() != 2) return UsageError("convert takes IN and OUT");
  const std::string& out = args.Positional[1];
  const TWriterKind writer = ChooseDataWriter(out);
  if (!args.Compress.empty() && writer != TWriterKind::FitsData)
    return UsageError("--compress applies to FITS output only");
  // Through a document, so the file gets the same save-time cards as one saved by the viewer.
  auto doc = OpenDocument(args.Positional[0], args.Hdu);
  if (!doc) return kExitFailure;
  // ByRule is used when --compress is absent. The Boolean passed to SaveDocument says whether
  // compression was asked for at all.
  const TTileMethod method = args.Compress == "rice"   ? TTileMethod::Rice
                            : args.Compress == "gzip" ? TTileMethod::Gzip
                                                      : TTileMethod::ByRule;
  return SaveDocument(*doc, out, writer, Options(), !args.Compress.empty(), method) ? 0
                                                                                 : kExitFailure;
}

int CmdWcs(const TArgs& args) {
  if (args.Positional.size() != 1) return UsageError("wcs takes one FILE");
  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  const bool solved = image->HasWcs != 0;
  const double none = std::numeric_limits<double>::quiet_NaN();  // written as null
  double ra = none, dec = none;
  if (solved) ImageCentre(*image, false, ra, dec);
  // The field is converted from radians to degrees; it is NaN, and so written as null, when there
  // is no solution.
  const double fovX = solved ? FieldOfViewX(*image) * 180 / std::numbers::pi : none;
  const double fovY = solved ? FieldOfViewY(*image) * 180 / std::numbers::pi : none;
  cli::TJsonWriter json;
  json.BeginObject();
  json.Bool("solved", solved);
  json.BeginArray("centre");
  json.Number(ra);
  json.Number(dec);
  json.EndArray();
  // As the statistics window shows it: the horizontal field over the width.
  json.Number("scale_arcsec", solved ? fovX * 3600 / image->Width() : none);
  json.Number("rotation_deg", solved ? RotationAngle(*image) : none);
  json.BeginArray("fov_deg");
  json.Number(fovX);
  json.Number(fovY);
  json.EndArray();
  json.BeginArray("pix2sky");
  for (const auto& p : args.Pix) {
    double r = none, d = none;
    // Each pix2sky entry is [x, y, ra, dec], with ra and dec left NaN when there is no solution.
    if (solved) image->Wcs.PixelToSkyDeg(p[0], p[1], r, d);
    json.BeginArray();
    for (double v : {p[0], p[1], r, d}) json.Number(v);
    json.EndArray();
  }
  json.EndArray();
  json.BeginArray("sky2pix");
  for (const auto& s : args.Sky) {
    // Each sky2pix entry is [ra, dec, x, y]. The degrees given on the command line are converted
    // to radians for SkyToPixel.
    double x = none, y = none;
    // A point off the tangent plane or beyond a converging distortion has no pixel.
    if (!solved || !image->Wcs.SkyToPixel(s[0] * std::numbers::pi / 180,
                                          s[1] * std::numbers::pi / 180, x, y))
      x = y = none;
    json.BeginArray();
    for (double v : {s[0], s[1], x, y}) json.Number(v);
    json.EndArray();
  }
  json.EndArray();
  json.EndObject();
  PrintJson(json);
  return 0;
}


// The transfer code of a name or a number; false when neither.
bool TransferCode(const std::string& name, int32_t& code) {
  // The names map to the kTransfer constants. Any other word is accepted only if it parses as an
  // integer that TImageVisu::IsValidType accepts.
  static const struct { const char* Name; int32_t Code; } kNames[] = {
      {"linear", kTransferLinear},        {"log", kTransferLogarithmic},
      {"exp", kTransferExponential},      {"equalized", kTransferEqualized},
      {"gauss", kTransferGaussEqualized}, {"equalized50", kTransferEqualized50},
      {"gauss50", kTransferGaussEqualized50}};
  for (const auto& n : kNames)
    if (name == n.Name) {
      code = n.Code;
      return true;
    }
  return ParseInt32(name, code) && TImageVisu::IsValidType(code);
}

// Checks the output extension, the transfer and the range before loading, so a usage error never
// reads the file.
int CmdRender(const TArgs& args) {
  if (args.Positional.size() != 2) return UsageError("render takes FILE and OUT.png");
  const std::string& out = args.Positional[1];
  if (LowerExtension(out) != ".png") return UsageError("render writes a .png file");
  int32_t transfer = 0;
  if (!args.Transfer.empty() && !TransferCode(args.Transfer, transfer))
    return UsageError("unknown transfer '" + args.Transfer + "'");
  std::array<double, 2> range{};
  if (!args.Range.empty() && args.Range != "auto" && !ParsePair(args.Range, range))
    return UsageError("--range takes auto or LOW,HIGH");

  auto image = Load(args.Positional[0], args.Hdu);
  if (!image) return kExitFailure;
  if (!args.Palette.empty()) {
    static const char* const kPalettes[] = {"gray",    "negative", "color",   "flame",
                                            "rainbow", "jazz",     "sawtooth"};
    int32_t type = -1;
    // A palette's type is its index in kPalettes, and the loop bound matches the seven names. A
    // name not in the list is loaded as a palette file.
    for (int32_t k = 0; k < 7; ++k)
      if (args.Palette == kPalettes[k]) type = k;
    if (type >= 0) {
      image->Visu.Palette.BuildPalette(type, 8);
    } else if (!image->Visu.Palette.LoadPalette(args.Palette)) {
      std::fprintf(stderr, "orlu-cli: %s: %s\n", args.Palette.c_str(),
                   "Incompatible file format");
      return kExitFailure;
    }
  }
  // "auto" replaces the stored view with the automatic one before SetVisualization reads Visu.High
  // and Visu.Low below.
  if (args.Range == "auto") ApplyAutoVisualization(*image);
  const int32_t type = args.Transfer.empty() ? image->Visu.TransferType : transfer;
  // LOW,HIGH parse into range[0] and range[1], while SetVisualization takes the high bound first;
  // hence the order range[1], range[0].
  if (!args.Range.empty() && args.Range != "auto")
    SetVisualization(*image, type, range[1], range[0]);
  else
    SetVisualization(*image, type, image->Visu.High, image->Visu.Low);

  // The grids as a saved view of the viewer carries them; no text painter here, so lines only.
  TMarkSettings marks = TMarkSettings::FromOptions(Options(), args.SimpleGrid, true);
  // A simple grid comes from FromOptions; the equatorial one is switched on separately. The
  // coordinates, orientation and scale marks are turned off, so only lines are drawn.
  marks.EquatorialGrid = args.EquatorialGrid;
  marks.Coordinates = marks.Orientation = marks.Scale = false;
  // This is checked after loading, because only the loaded image tells whether a WCS is present.
  if (args.EquatorialGrid && !image->HasWcs) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", args.Positional[0].c_str(),
                 "the equatorial grid needs an astrometric solution");
    return kExitFailure;
  }
  TViewMarks viewMarks;
  // The callback is installed only when some mark is wanted. It captures image and marks by
  // reference, and both are declared before viewMarks, so they outlive it.
  if (MarksWanted(*image, true, marks))
    viewMarks.Extra = [&](TImg32& view) { DrawMarks(view, *image, true, marks, {}, nullptr); };
  const TSaveResult r = SaveImageFile(*image, out, TWriterKind::ViewPng8, false, Options(),
                                      TTileMethod::ByRule, &viewMarks);
  if (r.Status != TSaveStatus::Written) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", out.c_str(), r.Message.c_str());
    return kExitFailure;
  }
  cli::TJsonWriter json;
  json.BeginObject();
  // These are read after SetVisualization, so they report the range the PNG was drawn with.
  json.Number("low", image->Visu.Low);
  json.Number("high", image->Visu.High);
  json.EndObject();
  PrintJson(json);
  return 0;
}

// ---------------------------------------------------------------------------- run

// The window side of the framework for a headless run: the open documents are the file
// being processed and the second images named by two-image steps; nobody can be asked.
class TCliHost : public IFilterHost {
 public:
  // CmdRun sets Current to the file being processed. Seconds owns the second images that were
  // opened for two-image steps.
  TAstroDocument* Current = nullptr;
  std::vector<std::unique_ptr<TAstroDocument>> Seconds;

  // Lists Current first, then each second image in the order it was opened.
  std::vector<TAstroDocument*> OpenDocuments() override {
    std::vector<TAstroDocument*> docs{Current};
    for (const auto& d : Seconds) docs.push_back(d.get());
    return docs;
  }
  // No user is there to choose, so the host never picks a document.
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return nullptr;
  }
  // The document passed in is destroyed when this returns, and nullptr tells the caller that
  // nothing was adopted.
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument>) override { return nullptr; }
  // A step that refuses its images says why here; the run reports it.
  void ShowError(const std::string& caption, const std::string& text) override {
    // Keeps only the latest error; an earlier one is overwritten.
    LastError = caption + ": " + text;
  }
  void ShowNotice(const std::string&, const std::string&) override {}
  std::string LastError;
};

// Steps of a macro file, or of every operation entry of a history file.
bool ReadSteps(const std::string& path, std::vector<TIPFilter>& steps) {
  std::string error;
  int32_t dropped = 0;
  // A failure to read prints the reader's message on one line and stops the run before any file is
  // opened.
  if (!LoadStepsFile(path, steps, dropped, error)) {
    std::fprintf(stderr, "orlu-cli: %s\n", OneLine(error).c_str());
    return false;
  }
  // dropped counts the steps past TMacroPage::kMaxSteps. They are reported here, and the remaining
  // steps still run.
  if (dropped > 0)
    std::fprintf(stderr, "orlu-cli: %s: only the first %d steps are used\n", path.c_str(),
                 int(TMacroPage::kMaxSteps));
  // Nobody is there to answer a step that asks: it replays with its stored values.
  for (TIPFilter& step : steps) step.AskState = 0;
  return true;
}

// Where the result of input goes: the same format for inputs that have a data writer of
// their own, FITS for every other input.
std::string OutputPath(const TArgs& args, const std::string& input) {
  namespace fs = std::filesystem;
  // Example with the default suffix: "obs/m31.fit" becomes "obs/m31_run.fit", while an input with
  // an unknown extension such as "obs/x.abc" maps to FITS without a FITS extension and becomes
  // "obs/x_run.fits".
  const fs::path in(input);
  std::string ext = LowerExtension(input);
  const TWriterKind w = ChooseDataWriter(input);
  const bool keep = IsDataWriter(w) &&
                    (w != TWriterKind::FitsData || HasExtension(input, {".fits", ".fit", ".fts"}));
  if (keep)
    ext = in.extension().string();
  else
    ext = ".fits";
  const fs::path folder = args.OutDir.empty() ? in.parent_path() : fs::path(args.OutDir);
  return (folder / (in.stem().string() + args.Suffix + ext)).string();
}

int CmdRun(const TArgs& args) {
  namespace fs = std::filesystem;
  if (args.Positional.size() < 2) return UsageError("run takes HISTORY_OR_MACRO and FILE...");
  // The folder is checked before the steps are read, so a bad --out fails at once.
  if (!args.OutDir.empty() && !fs::is_directory(args.OutDir))
    return UsageError("--out needs an existing folder, not '" + args.OutDir + "'");
  const std::string& stepsPath = args.Positional[0];
  std::vector<TIPFilter> steps;
  if (!ReadSteps(stepsPath, steps)) return kExitFailure;
  TQVOptions& options = Options();
  // Set in the shared options, so every save in this run writes its history cards.
  options.File.SaveHistory = true;
  // Check every output name first: a run never replaces one of its inputs.
  for (size_t i = 1; i < args.Positional.size(); ++i) {
    const std::string out = OutputPath(args, args.Positional[i]);
    std::error_code ec;
    // With an error_code, equivalent gives false when the output does not exist yet, so this
    // catches only an existing file that is the input itself.
    if (fs::equivalent(out, args.Positional[i], ec))
      return UsageError("the result of " + args.Positional[i] +
                        " would replace it; give --suffix or --out");
  }
  // Stays 0 unless some file fails. A failing file does not stop the files after it.
  int status = 0;
  for (size_t i = 1; i < args.Positional.size(); ++i) {
    const std::string& input = args.Positional[i];
    std::unique_ptr<TAstroDocument> doc = OpenDocument(input, 0);
    if (!doc) {
      status = kExitFailure;
      continue;
    }
    // A new host for each file, so the second images and LastError of one file never carry over to
    // the next.
    TCliHost host;
    host.Current = doc.get();
    const fs::path stepsFolder = fs::path(stepsPath).parent_path();
    for (const TIPFilter& s : steps) {
      // Only two-image steps that store a path need a second document.
      if (!CodeInfo(s.Code).IsDual() || s.TextParam == kVoidText) continue;
      // The stored path as written, else beside the history file.
      for (const fs::path& p : {fs::path(s.TextParam), stepsFolder / fs::path(s.TextParam).filename()}) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        if (auto second = TAstroDocument::OpenFile(p.string(), 0, nullptr)) {
          // Gives the opened document the name the step stored, whichever of the two places it was
          // found in.
          second->SetFileName(s.TextParam);
          host.Seconds.push_back(std::move(second));
        }
        break;
      }
    }
    TFilterContext ctx;
    ctx.Host = &host;
    // RunSteps takes the steps by non-const reference. Running on a copy keeps the steps as read
    // for the next file.
    std::vector<TIPFilter> run = steps;
    const TFilterResult r = RunSteps(*doc, run, ctx);
    if (r.Status != TFilterStatus::Done) {
      // The step's own refusal says more than the run's summary of it.
      std::string message = r.Status == TFilterStatus::Cancelled && !host.LastError.empty()
                                ? host.LastError
                                : r.Message;
      if (message.empty()) message = "the steps could not run";
      std::fprintf(stderr, "orlu-cli: %s: %s\n", input.c_str(), OneLine(message).c_str());
      status = kExitFailure;
      continue;
    }
    // The same name that was checked against the input before any file ran.
    const std::string out = OutputPath(args, input);
    if (!SaveDocument(*doc, out, ChooseDataWriter(out), options)) status = kExitFailure;
  }
  return status;
}

}  // namespace

// Commands that live in their own files (CliCommon.h); their help follows the others'.
extern const cli::TCommand kCmdSolve;
extern const cli::TCommand kCmdPhotometry;
extern const cli::TCommand kCmdMatch;
extern const cli::TCommand kCmdWhere;
extern const cli::TCommand kCmdAlign;

// Defines the help order and the lookup order in main. Null entries are skipped in both loops.
const cli::TCommand* const kCommands[] = {
    &kCmdSolve,
    &kCmdPhotometry,
    &kCmdMatch,
    &kCmdWhere,
    &kCmdAlign,
};

// Commands from kCommands are looked up first and get the raw words after the command name. The
// others are parsed by ParseArgs here. An exception from any command prints its text and exits
// with 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    for (const cli::TCommand* c : kCommands)
      if (c) std::fputs(c->Usage, stdout);
    std::fputs(kUsageTail, stdout);
    return 0;
  }
  if (cmd == "--version") {
    std::printf("orlu-cli %s\n", ORLU_VERSION);
    return 0;
  }
  // The first command whose name matches runs, and its return value becomes the exit status.
  for (const cli::TCommand* c : kCommands) {
    if (!c || cmd != c->Name) continue;
    try {
      return c->Run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orlu-cli: %s\n", e.what());
      return kExitFailure;
    }
  }
  using TCommand = int (*)(const TArgs&);
  TCommand run = nullptr;
  if (cmd == "info") run = CmdInfo;
  else if (cmd == "header") run = CmdHeader;
  else if (cmd == "stats") run = CmdStats;
  else if (cmd == "convert") run = CmdConvert;
  else if (cmd == "wcs") run = CmdWcs;
  else if (cmd == "render") run = CmdRender;
  else if (cmd == "run") run = CmdRun;
  else if (cmd == "stars") run = CmdStars;
  // An unknown command is reported before any argument is parsed.
  if (!run) return UsageError("unknown command '" + cmd + "'");
  TArgs args;
  // The allow flags come from the command name, so for example --pix is a usage error anywhere but
  // in wcs. ParseArgs has already printed its message when this returns 2.
  if (!ParseArgs(argc, argv, cmd == "convert", cmd == "wcs", cmd == "render", cmd == "run",
                 cmd == "stars", args))
    return kExitUsage;
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orlu-cli: %s\n", e.what());
    return kExitFailure;
  }
}
