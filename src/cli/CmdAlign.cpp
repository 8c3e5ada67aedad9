// orlu-cli align: each file brought onto a reference by the "Align" step and saved with its
// history, one JSON line per file with the transform found.
#include <charconv>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/IPAlign.h"
#include "processing/uFilMan.h"

namespace orlu::cli {
namespace {

namespace fs = std::filesystem;

// The method names, by method index.
constexpr const char* kMethodNames[kAlignMethodCount] = {
    "stars-shift", "stars", "star", "two-stars", "correlation", "planet", "spectrum"};

// The step sees the file and the reference as the open documents.
class TAlignHost : public IFilterHost {
 public:
  // Current and Reference are the only documents the step can see; LastError keeps the text of the
  // last error the step showed.
  TAstroDocument* Current = nullptr;
  TAstroDocument* Reference = nullptr;
  std::string LastError;

  std::vector<TAstroDocument*> OpenDocuments() override { return {Current, Reference}; }
  // No document is chosen or adopted and notices are dropped, because the command line has no
  // dialogs.
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return nullptr;
  }
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument>) override { return nullptr; }
  void ShowError(const std::string&, const std::string& text) override { LastError = text; }
  void ShowNotice(const std::string&, const std::string&) override {}
};

struct TAlignArgs {
  std::vector<std::string> Files;  // reference first
  std::string OutDir;
  TAlignSettings Settings;
};

// Starts from the stored Align options and makes StarPattern the default method. The options are
// read in order, so a later repeat wins. Returns 0, or the exit code of UsageError.
int ParseAlign(const std::vector<std::string>& words, TAlignArgs& a) {
  a.Settings.FromOptions(Options().Align);
  a.Settings.Method = int32_t(TAlignMethod::StarPattern);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool hasValue = i + 1 < words.size();
    // These options take the next word as their value, and the index skips over it.
    if (w == "--method" || w == "--out" || w == "--p1" || w == "--p2" || w == "--radius") {
      if (!hasValue) return UsageError(w + " needs a value");
      const std::string& v = words[++i];
      if (w == "--out") {
        a.OutDir = v;
      } else if (w == "--method") {
        int32_t m = -1;
        // The index found is the position in kMethodNames, which is the method number the settings
        // hold.
        for (int32_t k = 0; k < kAlignMethodCount; ++k)
          if (v == kMethodNames[k]) m = k;
        if (m < 0)
          return UsageError("--method is one of stars-shift, stars, star, two-stars, "
                            "correlation, planet, spectrum; not '" + v + "'");
        a.Settings.Method = m;
      } else if (w == "--radius") {
        int32_t r = 0;
        // from_chars must use up the whole value, so "12px" fails and " 12" fails too.
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
        if (ec != std::errc() || end != v.data() + v.size() || r < 8 || r > 5000)
          return UsageError("--radius takes a whole number of pixels from 8 to 5000");
        // Both search radii take the same value.
        a.Settings.R1 = a.Settings.R2 = r;
      } else {
        std::array<double, 2> p;
        // --p1 sets X1 and Y1, and --p2 sets X2 and Y2.
        if (!ParsePair(v, p)) return UsageError(w + " takes X,Y");
        (w == "--p1" ? a.Settings.X1 : a.Settings.X2) = p[0];
        (w == "--p1" ? a.Settings.Y1 : a.Settings.Y2) = p[1];
      }
    } else if (w == "--no-verify") {
      a.Settings.VerifyStarShape = false;
    } else if (w == "--distortions") {
      a.Settings.Distortions = true;
    } else if (!w.empty() && w[0] == '-') {
      // Any other word beginning with '-', a lone "-" included, is rejected.
      return UsageError("unknown option '" + w + "'");
    } else {
      a.Files.push_back(w);
    }
  }
  // The first file is the reference, so at least one more file is needed to align.
  if (a.Files.size() < 2) return UsageError("align takes REF and FILE...");
  if (!a.OutDir.empty() && !fs::is_directory(a.OutDir))
    return UsageError("--out needs an existing folder, not '" + a.OutDir + "'");
  return 0;
}

// "img/m31.fit" gives "img/m31_aligned.fits", or "DIR/m31_aligned.fits" with --out; a name with no
// folder gives a name in the current folder.
std::string AlignedPath(const TAlignArgs& a, const std::string& input) {
  const fs::path in(input);
  const fs::path folder = a.OutDir.empty() ? in.parent_path() : fs::path(a.OutDir);
  return (folder / (in.stem().string() + "_aligned.fits")).string();
}

int RunAlign(const std::vector<std::string>& words) {
  TAlignArgs a;
  if (const int usage = ParseAlign(words, a)) return usage;
  std::string error;
  // The reference is opened once and shared by every file; if it fails, the run ends before any
  // output.
  std::unique_ptr<TAstroDocument> ref = TAstroDocument::OpenFile(a.Files[0], 0, &error);
  if (!ref) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", a.Files[0].c_str(), OneLine(error).c_str());
    return kExitFailure;
  }
  TQVOptions& options = Options();
  // History saving is turned on in the options, so each saved file carries the Align step.
  options.File.SaveHistory = true;
  TAligner aligner;
  aligner.Settings = a.Settings;
  // The nine step parameters are worked out once from the settings and set below as parameters 1
  // to 9.
  const std::array<double, 9> values = aligner.HistoryParameters();
  int status = 0;
  for (size_t i = 1; i < a.Files.size(); ++i) {
    const std::string& input = a.Files[i];
    auto fail = [&](const std::string& where, const std::string& text) {
      std::fprintf(stderr, "orlu-cli: %s: %s\n", where.c_str(), OneLine(text).c_str());
      status = kExitFailure;
    };
    const std::string out = AlignedPath(a, input);
    std::error_code ec;
    // The output may not replace the file itself or the reference. With the error_code form,
    // equivalent returns false when the output does not exist yet, so a new name passes.
    if (fs::equivalent(out, input, ec) || fs::equivalent(out, a.Files[0], ec)) {
      fail(input, "the result would replace an input");
      continue;
    }
    std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(input, 0, &error);
    if (!doc) {
      fail(input, error);
      continue;
    }
    // A fresh host for each file, so LastError never carries over from an earlier file.
    TAlignHost host;
    host.Current = doc.get();
    host.Reference = ref.get();
    TFilterContext ctx;
    ctx.Host = &host;
    TIPFilter step(ocAlign);
    for (size_t k = 0; k < values.size(); ++k) step.SetParam(int32_t(k) + 1, values[k]);
    // The step gets the reference path as its text parameter.
    step.TextParam = a.Files[0];
    // The transform the step is about to apply, for the report (the search is repeatable).
    TAligner probe;
    probe.Settings = a.Settings;
    const bool found = probe.AlignImages(doc->Image(), ref->Image());
    const TFilterResult r = RunFilterStep(*doc, step, ctx);
    // A failure of either the step or the probe counts. The message is the host's error if there
    // is one, then the step's message, then the general alignment failure text.
    if (r.Status != TFilterStatus::Done || !found) {
      fail(input, !host.LastError.empty() ? host.LastError
                  : !r.Message.empty()    ? r.Message
                                          : AlignFailedText());
      continue;
    }
    // The writer is chosen from the output name, and the file is written uncompressed.
    const TSaveResult saved = doc->SaveData(out, ChooseDataWriter(out), false, options);
    if (saved.Status != TSaveStatus::Written) {
      fail(out, saved.Message);
      continue;
    }
    TJsonWriter json;
    json.BeginObject();
    json.String("file", input);
    json.String("out", out);
    json.String("method", kMethodNames[a.Settings.Method]);
    json.Number("c", probe.Result.C);
    json.Number("s", probe.Result.S);
    json.Number("tx", probe.Result.Tx);
    json.Number("ty", probe.Result.Ty);
    // Only the star-pattern matches have more features than unknowns.
    json.Number("rms", probe.Result.Pairs > 0 ? probe.Result.Rms
                                              : std::numeric_limits<double>::quiet_NaN());
    json.EndObject();
    PrintJson(json);
  }
  // Returns 1 if any file failed, else 0; a failure does not stop the other files.
  return status;
}

}  // namespace
}  // namespace orlu::cli

// Declared extern so that the command table in another file can link to this command by name.
extern const orlu::cli::TCommand kCmdAlign{
    "align", orlu::cli::RunAlign,
    "  align REF FILE... [--method M] [--p1 X,Y] [--p2 X,Y] [--radius R] [--no-verify]\n"
    "                    [--distortions] [--out DIR]\n"
    "                          bring each FILE onto the reference REF as the viewer's\n"
    "                          \"Align\" does and save it as NAME_aligned.fits beside it (in\n"
    "                          DIR with --out) with the step in its history; prints one JSON\n"
    "                          line per file: {\"file\", \"out\", \"method\", \"c\", \"s\", \"tx\",\n"
    "                          \"ty\", \"rms\"}, the reference pixel (x, y) lying at\n"
    "                          (c*x + s*y + tx, -s*x + c*y + ty) in FILE; rms is null for\n"
    "                          methods without redundant features. Methods: stars-shift,\n"
    "                          stars (default), star (near --p1), two-stars (--p1, --p2),\n"
    "                          correlation (patches at --p1, --p2), planet, spectrum (the\n"
    "                          rectangle --p1 to --p2); --radius is the star search radius.\n"
    "                          A file that cannot be aligned is reported on stderr and the\n"
    "                          others go on (exit status 1)\n"};
