// Format dispatch: loader table walk, post-load steps, messages, dialog filters, writer choice.
#include "formats/uFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "annotate/Img32.h"
#include "annotate/uAnnotate.h"
#include "base/EOrluError.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "fits/ImaFiles.h"
#include "formats/uClipboard.h"
#include "formats/uLibraw.h"
#include "formats/uLegacy.h"
#include "formats/uRaster.h"
#include "formats/uRawCustom.h"
#include "formats/uSer.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "visual/ImaRender.h"
#include "visual/Visualization.h"

namespace orlu {

// The FITS unit names the same bits for its own use; they must stay the same bits.
static_assert(kLoadSource8Bit == kStatus8BitSource && kLoadFitsHeader == kStatusFitsHeader &&
              kLoadView0To255 == kStatusView0To255 && kLoadPreviewDrawn == kStatusPreviewDrawn &&
              kLoadLoaded == kStatusLoaded && kLoadFailed == kStatusFailed &&
              kLoadTooLarge == kStatusTooLarge && kLoadIncompatible == kStatusDecoderError &&
              kLoadOutOfMemory == kStatusOutOfMemory && kLoadPluginMissing == kStatusPluginMissing);

namespace {

// Lower-cases only the ASCII letters A–Z. Any other byte, including each byte of a UTF-8 sequence,
// passes through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only '/' separates folders here: "a/b/c.fit" gives "c.fit", a path without '/' comes back whole,
// and one ending in '/' gives an empty name.
std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whole-name glob match with "*" and "?", letter case ignored. Linear backtracking on the
// last star keeps it O(n·m) for any pattern.
bool GlobMatch(std::string_view pat, std::string_view name) {
  // p and n index the pattern and the name. starP is the last '*' seen (npos while there is none),
  // and starN is the name position up to which that star currently absorbs.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() && (pat[p] == '?' || LowerAscii(pat[p]) == LowerAscii(name[n]))) {
      ++p, ++n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch after a star, the star swallows one more name character and matching
      // restarts just after it. Trace of "*.raw" on "a.raw": '.' fails on 'a', so the star takes
      // "a" and ".raw" then matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Reads up to n bytes from the start of a regular file. Anything else (missing, folder,
// pipe, device) gives false: a pipe would block and a device might never end.
bool ReadFileStart(const std::string& path, char* buf, size_t n, size_t& got) {
  got = 0;
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the
  // regular-file test below then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok && got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    // A read cut short by a signal is retried. A real error makes the result false, and end of
    // file (0) stops with what was read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  // True can come with got < n for a short file, so callers that need n bytes compare got
  // themselves.
  return ok;
}

// False for files shorter than 4 bytes, as well as for anything ReadFileStart rejects.
bool FileYieldsFourBytes(const std::string& path) {
  char buf[4];
  size_t got = 0;
  return ReadFileStart(path, buf, sizeof buf, got) && got == sizeof buf;
}

// Steps 5 to 7 of a load: statistics and pixel type, the card with the path, the initial
// view range, the import keywords (not for previews).
void FinishLoad(const std::string& path, TAImage& image, const TQVOptions& options,
                bool preview) {
  // Set before the statistics, so that they are computed for the pixel type the options ask for.
  if (options.File.OpenAsFloat) image.IsFloat = 1;
  image.RefreshMinMax();
  image.RefreshBackground();

  const bool fitsHeader = (image.Status & kStatusFitsHeader) != 0;
  // An image whose header came from FITS keeps it as read. Others get a COMMENT card with the
  // source path, except the clipboard, whose pseudo path names no file.
  if (!fitsHeader && path != kClipboardPath) image.Header.AddComment(path);

  // Must follow the statistics refresh, since the initial view range is chosen from the image's
  // values. The 8-bit flag asks for a 0…255 view.
  VisualizationAfterLoad(image, fitsHeader, (image.Status & kStatusView0To255) != 0);

  // Previews and images with a real FITS header stop here, so only full loads of non-FITS files
  // get observatory and instrument keywords.
  if (fitsHeader || preview) return;
  // With DontOverwriteKeys set, keys already in the header keep their values and only missing ones
  // are added.
  const bool replace = !options.File.DontOverwriteKeys;
  const TObservatoryOptions& obs = options.Observatory;
  TFitsStrings& h = image.Header;
  if (options.File.AddObsKeysOnImport) {
    h.SetString("ORIGIN", obs.Origin, replace);
    h.SetString("OBSERVER", obs.Observer, replace);
    h.SetSite(obs.Lat, obs.Lon, replace);
  }
  if (options.File.AddInsKeysOnImport) {
    h.SetString("TELESCOP", obs.Telescope, replace);
    h.SetReal("DIAMETER", replace, obs.Diameter);
    h.SetReal("FOCALLEN", replace, obs.Focal);
    h.SetString("INSTRUME", obs.Camera, replace);
  }
}

}  // namespace

// ============================================================================ paths

bool IsPseudoPath(std::string_view path) {
  // The comparison is exact, so a real file that merely has the same name inside some folder is
  // not a pseudo path.
  return path == kClipboardPath || path == kMemoryBitmapPath;
}

std::string LowerExtension(std::string_view path) {
  const std::string_view name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  // dot == 0 is a leading dot, so ".hidden" has no extension, while "a.tar.gz" gives ".gz" and
  // "a." gives ".".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = LowerAscii(c);
  return ext;
}

bool HasExtension(std::string_view path, std::initializer_list<std::string_view> extensions) {
  const std::string ext = LowerExtension(path);
  // A name without an extension matches nothing, even when the list holds an empty string.
  if (ext.empty()) return false;
  for (std::string_view e : extensions)
    if (ext == e) return true;
  return false;
}

// Example: the list "*.cr2; *.nef" takes "/x/IMG.CR2". Spaces and tabs around each pattern are
// dropped, and empty pieces such as those from ";;" are skipped.
bool MatchesPatternList(std::string_view path, std::string_view list) {
  const std::string_view name = FileNameOf(path);
  while (!list.empty()) {
    const size_t semi = list.find(';');
    std::string_view pat = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    while (!pat.empty() && (pat.front() == ' ' || pat.front() == '\t')) pat.remove_prefix(1);
    while (!pat.empty() && (pat.back() == ' ' || pat.back() == '\t')) pat.remove_suffix(1);
    if (pat.empty()) continue;
    // "*.*" is taken literally as "every file", even one without a dot, which GlobMatch alone
    // would reject.
    if (pat == "*.*") return true;
    if (!name.empty() && GlobMatch(pat, name)) return true;
  }
  return false;
}

// ============================================================================ status

std::string LoadStatusMessage(uint32_t status) {
  // Bits above kStatusBitsMask are ignored. The checks below set a priority: a status carrying
  // both the out-of-memory and too-large bits reports memory.
  status &= kStatusBitsMask;
  if (LoadSucceeded(status)) return {};
  if (status & kStatusOutOfMemory) return Tr("Out of memory");
  if (status & kStatusTooLarge) return Tr("Max size is") + " : " + "30000" + " x " + "30000";
  if (status & kStatusPluginMissing) return Tr("Cannot load the plugin for compressed FITS");
  return Tr("Incompatible file format");
}

// ============================================================================ loader table

TOpenFilterEntry OpenFilter(int32_t position, std::string caption, std::string patterns,
                            std::string wildcardPatterns) {
  TOpenFilterEntry e;
  e.Position = position;
  e.Caption = std::move(caption);
  e.Patterns = std::move(patterns);
  e.WildcardPatterns = std::move(wildcardPatterns);
  return e;
}

TOpenFilterEntry OpenFilterFrom(int32_t position, std::string caption,
                                std::function<std::string(const TQVOptions&)> patternsFrom) {
  // With PatternsFrom set, Patterns and WildcardPatterns stay empty, and OpenDialogFilter uses
  // only the function's list.
  TOpenFilterEntry e;
  e.Position = position;
  e.Caption = std::move(caption);
  e.PatternsFrom = std::move(patternsFrom);
  return e;
}

bool TImageLoader::Takes(std::string_view path) const {
  // An empty list means every path, pseudo paths included, is offered to this loader.
  if (Extensions.empty()) return true;
  const std::string ext = LowerExtension(path);
  return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
}

void TLoaderTable::Register(int32_t slot, TImageLoader loader) {
  // Registration errors are programming errors and throw. A filled slot is never overwritten
  // silently, so two formats cannot claim one place in the walk.
  if (slot < 0 || slot >= kSlots) throw std::logic_error("loader slot outside the table");
  if (loader.Name.empty() || !loader.Load)
    throw std::logic_error("loader without name or function");
  TImageLoader& s = Slots_[size_t(slot)];
  if (!s.Name.empty()) throw std::logic_error("loader slot already taken by " + s.Name);
  s = std::move(loader);
}

void TLoaderTable::Register(int32_t slot, std::string name, TLoaderFunc load) {
  TImageLoader loader;
  loader.Name = std::move(name);
  loader.Load = std::move(load);
  Register(slot, std::move(loader));
}

void TLoaderTable::Clear(int32_t slot) {
  if (slot < 0 || slot >= kSlots) return;
  // Resetting to a default loader empties the name, which is what At treats as an unused slot.
  Slots_[size_t(slot)] = TImageLoader{};
}

const TImageLoader* TLoaderTable::At(int32_t slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  const TImageLoader& s = Slots_[size_t(slot)];
  // Empty-named slots read as absent, so callers walking the table need only test for nullptr.
  return s.Name.empty() ? nullptr : &s;
}

void RegisterFormatsLoaders(TLoaderTable& table) {
  // The same reader sits first or last; the option decides which of the two entries runs.
  table.Register(kSlotCustomRawFirst, "custom RAW (priority)",
                 [](const TLoadRequest& rq, TAImage& image) {
                   // With Priority on, this slot-1 entry reads the file before every format except
                   // the clipboard. With it off, the entry leaves the status untouched and the
                   // walk moves on.
                   if (rq.Options.Raw.Priority) LoadCustomRaw(rq.Options.Raw, rq.Path, image);
                 });
  table.Register(kSlotCustomRawLast,
                 {.Name = "custom RAW",
                  .Extensions = {},  // a setting: the reader matches its own list
                  .Filters = {OpenFilterFrom(5, "Custom RAW  ",
                                             [](const TQVOptions& o) { return o.Raw.FileExt; })},
                  .Load = [](const TLoadRequest& rq, TAImage& image) {
                    // The mirror of slot 1: it runs only when Priority is off, after every other
                    // loader up to slot 18, so only files no earlier loader took reach it.
                    if (!rq.Options.Raw.Priority) LoadCustomRaw(rq.Options.Raw, rq.Path, image);
                  }});
}

// The order of these calls does not change the walk order; the slot numbers alone fix it. A slot
// claimed twice throws.
void RegisterBuiltinLoaders(TLoaderTable& table) {
  RegisterClipboardLoader(table);
  RegisterFormatsLoaders(table);
  RegisterRasterLoaders(table);
  RegisterFitsLoaders(table);
  RegisterCameraRawLoader(table);
  RegisterLegacyLoaders(table);
  RegisterVideoLoaders(table);
}

const TLoaderTable& BuiltinLoaders() {
  // A function-local static is initialized once, on the first call, even with concurrent callers.
  // The table is only read afterwards.
  static const TLoaderTable table = [] {
    TLoaderTable t;
    RegisterBuiltinLoaders(t);
    return t;
  }();
  return table;
}

// ============================================================================ loading

namespace {

void WalkLoaders(const TLoaderTable& table, const std::string& path, int32_t frameIndex,
                 TBgraBitmap* preview, TAImage& image, const TQVOptions& options) {
  // A non-pseudo path must be a regular file with at least 4 bytes. Anything else fails before any
  // loader is asked.
  if (!IsPseudoPath(path) && !FileYieldsFourBytes(path)) {
    image.Status |= kStatusFailed;
    return;
  }
  const TLoadRequest request{path, frameIndex, options, preview};
  bool accepted = false;
  // Slots are tried in ascending order. A loader that does not recognise the file leaves the
  // status untouched, and the next slot is asked.
  for (int32_t slot = 0; slot < TLoaderTable::kSlots && !accepted; ++slot) {
    const TImageLoader* loader = table.At(slot);
    if (!loader || !loader->Takes(path)) continue;
    try {
      // An exception from a loader becomes status bits instead of escaping, so one format cannot
      // end the whole dispatch by throwing.
      loader->Load(request, image);
    } catch (const std::bad_alloc&) {
      image.Status |= kStatusFailed | kStatusOutOfMemory;
    } catch (...) {
      image.Status |= kStatusFailed;
    }
    // An image that ran out of memory holds nothing usable, whatever the loader reported.
    if (image.AllocFailed) image.Status |= kStatusFailed | kStatusOutOfMemory;
    // A loader that claimed the file but failed ends the walk. Later loaders are not tried, so the
    // failure bits it set are what the caller sees.
    if (image.Status & kStatusFailed) return;
    accepted = (image.Status & kStatusLoaded) != 0;
  }
  // When no loader set kStatusLoaded, LoadStatusMessage reports the file as incompatible, since no
  // other failure bit is set.
  if (!accepted) {
    image.Status |= kStatusFailed;
    return;
  }
  // A loader that drew the preview itself left the image without pixels, so neither the post-load
  // steps nor the rendering can run on it.
  if (preview && (image.Status & kStatusPreviewDrawn)) return;
  try {
    FinishLoad(path, image, options, preview != nullptr);
    // Rendering runs after FinishLoad because it uses the initial view range set there. A false
    // return is reported as out of memory.
    if (preview && !RenderPreview(image, *preview)) image.Status |= kStatusFailed | kStatusOutOfMemory;
  } catch (...) {
    // Any exception from the post-load steps or from rendering is recorded as this bit instead of
    // escaping.
    image.Status |= kStatusRefusedDecoder;
  }
}

}  // namespace

void LoadImage(const TLoaderTable& table, const std::string& path, int32_t frameIndex,
               TAImage& image, const TQVOptions& options) {
  // The plain load is the preview load with no preview bitmap, so both share one code path.
  LoadImage(table, path, frameIndex, nullptr, image, options);
}

void LoadImage(const TLoaderTable& table, const std::string& path, int32_t frameIndex,
               TBgraBitmap* preview, TAImage& image, const TQVOptions& options) {
  try {
    WalkLoaders(table, path, frameIndex, preview, image, options);
  } catch (...) {
    image.Status |= kStatusFailed;  // only bookkeeping outside the loaders can get here
  }
}

void LoadImage(const std::string& path, int32_t frameIndex, TAImage& image) {
  // Uses the process-wide options that Options() returns at the time of the call.
  LoadImage(BuiltinLoaders(), path, frameIndex, image, Options());
}

std::unique_ptr<TAImage> OpenImageFile(const std::string& path, int32_t frameIndex,
                                       std::string* error) {
  std::unique_ptr<TAImage> image;
  // Preset to out-of-memory, so that a failure of make_unique, the only throw here, yields "Out of
  // memory" in the message.
  uint32_t status = kStatusFailed | kStatusOutOfMemory;
  try {
    image = std::make_unique<TAImage>();
    LoadImage(path, frameIndex, *image);
    status = image->Status;
  } catch (...) {
    // Only the creation of the image can throw here.
  }
  // On failure, the partly loaded image is released with the unique_ptr and nullptr is returned.
  if (image && LoadSucceeded(status)) return image;
  // Example: a file no loader takes gives "Incompatible file format\r/tmp/a.xyz".
  if (error) *error = LoadStatusMessage(status) + "\r" + path;
  return nullptr;
}

// ============================================================================ previews

void PreviewSize(int32_t boxWidth, int32_t boxHeight, int32_t w, int32_t h, int32_t& pw,
                 int32_t& ph) {
  // Sides below 1 become 1, and products are formed in 64 bits. Example: a box of 200 x 100 and an
  // image of 4000 x 1000 give 4000·100 ≥ 1000·200, so the width fills the box and the result is
  // 200 x 50.
  const int64_t bw = std::max(boxWidth, 1), bh = std::max(boxHeight, 1);
  const int64_t iw = std::max(w, 1), ih = std::max(h, 1);
  if (iw * bh >= ih * bw) {  // relatively wider than the box: the width fills it
    pw = int32_t(bw);
    ph = int32_t(std::max<int64_t>(1, bw * ih / iw));
  } else {
    ph = int32_t(bh);
    // Integer division truncates, hence the floor of 1. An image of 10 x 100000 in a box of 200 x
    // 100 gives ph 100 and pw max(1, 1000/100000) = 1.
    pw = int32_t(std::max<int64_t>(1, bh * iw / ih));
  }
}

bool RenderPreview(const TAImage& image, TBgraBitmap& preview) {
  const int32_t w = image.Width(), h = image.Height();
  int32_t pw = 0, ph = 0;
  PreviewSize(preview.Width(), preview.Height(), w, h, pw, ph);
  TAImage small;
  // If the small image cannot be allocated, the preview bitmap has not been touched yet.
  if (!small.Resize(pw, ph, image.IsColour())) return false;
  // The reduced copy takes over settings of the source, so that RenderImage below draws it as the
  // source would be drawn.
  image.CopySettings(small, false, true, false);
  // Sample centres: column (2i + 1) w / 2pw of the image for preview column i.
  std::vector<int32_t> cols(static_cast<size_t>(pw));
  // Example: with w 4000 and pw 200, preview column 0 samples image column 10 and column 199
  // samples 3990, the centres of 20-pixel spans.
  for (int32_t i = 0; i < pw; ++i) cols[size_t(i)] = int32_t((2 * int64_t(i) + 1) * w / (2 * int64_t(pw)));
  const TBWImage* src[3] = {image.MainPlane.get(), image.RedPlane.get(), image.BluePlane.get()};
  TBWImage* dst[3] = {small.MainPlane.get(), small.RedPlane.get(), small.BluePlane.get()};
  for (int32_t j = 0; j < ph; ++j) {
    // The same centre rule for rows, computed once per preview row and shared by every plane.
    const int32_t y = int32_t((2 * int64_t(j) + 1) * h / (2 * int64_t(ph)));
    for (int k = 0; k < 3; ++k) {
      // A plane absent on either side is skipped, so only planes that both images hold are copied.
      if (!src[k] || !dst[k]) continue;
      const float* s = src[k]->RowPointer(0, y);
      float* d = dst[k]->RowPointer(0, j);
      for (int32_t i = 0; i < pw; ++i) d[i] = s[cols[size_t(i)]];
    }
  }
  // The preview bitmap is resized only now, after the reduction succeeded. Until here its size was
  // the box.
  return preview.SetSize(pw, ph) && RenderImage(small, preview);
}

namespace {

std::string PadLeft(std::string s, size_t width) {
  // Pads with leading spaces up to the width. Longer strings are kept whole and never cut.
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::string PreviewInfoLine(const TAImage& image, const std::string& path) {
  const TFitsStrings& hd = image.Header;
  bool found = false;
  int32_t w = hd.GetInt("NAXIS1"), h = hd.GetInt("NAXIS2");
  // When the header gives no positive NAXIS1 or NAXIS2, the size comes from the loaded pixels
  // instead.
  if (w <= 0 || h <= 0) {
    w = image.Width();
    h = image.Height();
  }
  // BITPIX is negative for floating-point data, so -32 shows as 32.
  const int32_t bits = std::abs(hd.GetInt("BITPIX"));
  std::string date;
  struct stat st {};
  std::tm tm{};
  // Any failure to stat the path (pseudo paths included) or to convert the time leaves the date
  // empty.
  if (::stat(path.c_str(), &st) == 0 && ::localtime_r(&st.st_mtime, &tm)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
    date = buf;
  }
  std::string exposure;
  // EXPTIME wins over EXPOSURE. The second lookup runs only when the first reports the key absent
  // through found.
  double v = hd.GetReal("EXPTIME", found);
  if (!found) v = hd.GetReal("EXPOSURE", found);
  // Example: EXPTIME 30 gives "  30s", padded to four characters before the unit.
  if (found) exposure = PadLeft(FormatG(v, 6), 4) + "s";
  std::string temperature;
  v = hd.GetReal("TEMPERAT", found);
  if (!found) v = hd.GetReal("CCD-TEMP", found);
  // CCD-TEMP is used only when TEMPERAT is absent. Example: a value of 5 gives "5.0" padded to
  // "5.0" (already three wide), then the degree sign.
  if (found) temperature = PadLeft(FormatFixed(v, 1), 3) + "\u00B0";
  return std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(bits) + "    " +
         date + "   " + exposure + "   " + temperature;
}

// ============================================================================ star files

bool IsStarFile(const std::string& path) {
  // The extension test comes first, so no other file is opened at all.
  if (!HasExtension(path, {".sta", ".txt"})) return false;
  char buf[30];
  size_t got = 0;
  if (!ReadFileStart(path, buf, sizeof buf, got)) return false;
  const std::string_view text(buf, got);
  // "After the 8th character": the text begins at the 9th character or later.
  auto foundAfter8 = [&](std::string_view what) {
    // The search starts at index 8, the 9th character, so a match that starts within the first 8
    // bytes does not count. "Quorvane Photometry" is searched from index 0.
    const size_t at = text.find(what, 8);
    return at != std::string_view::npos;
  };
  return foundAfter8("star file") || foundAfter8("stars database") ||
         text.find("Quorvane Photometry") != std::string_view::npos;
}

// ============================================================================ open dialog

std::string OpenDialogFilter(const TLoaderTable& table, bool withFitWildcard,
                             const TQVOptions& options) {
  // Entries are gathered in slot order, with empty slots skipped.
  std::vector<const TOpenFilterEntry*> entries;
  for (int32_t slot = 0; slot < TLoaderTable::kSlots; ++slot)
    if (const TImageLoader* loader = table.At(slot))
      for (const TOpenFilterEntry& e : loader->Filters) entries.push_back(&e);
  // stable_sort keeps slot order among entries with equal Position.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TOpenFilterEntry* a, const TOpenFilterEntry* b) {
                     return a->Position < b->Position;
                   });
  std::string f;
  for (const TOpenFilterEntry* e : entries) {
    if (!f.empty()) f += '|';
    if (e->PatternsFrom) {
      const std::string list = e->PatternsFrom(options);
      // The list is both appended to the caption and used as the patterns. The caption carries its
      // own trailing spacing, as in "Custom RAW  " followed by the list.
      f += e->Caption + list + "|" + list;
    } else {
      // The wildcard form is used only when it is asked for and the entry carries one; otherwise
      // the fixed patterns are used.
      const std::string& patterns =
          withFitWildcard && !e->WildcardPatterns.empty() ? e->WildcardPatterns : e->Patterns;
      f += e->Caption + "|" + patterns;
    }
  }
  if (!f.empty()) f += '|';
  // Example with one entry: "PNG  *.png|*.png|All files,  *.*|*.*".
  return f + "All files,  *.*|*.*";
}

std::string OpenDialogFilter(bool withFitWildcard, const TQVOptions& options) {
  return OpenDialogFilter(BuiltinLoaders(), withFitWildcard, options);
}

// ============================================================================ writer table

namespace {

// The view writers: the image rendered through its visualization with the marks drawn over
// it. Gray tells a monochrome image through the gray palette with nothing drawn over it.
TBgraBitmap RenderView(const TWriteRequest& rq, bool& gray) {
  TAImage& image = rq.Image;
  TBgraBitmap view;
  // A view that cannot be allocated or rendered ends the save with an exception carrying
  // kOutOfMemoryText.
  if (!view.SetSize(image.Width(), image.Height()) || !RenderImage(image, view))
    throw EOrluError(kOutOfMemoryText);
  const TViewMarks* marks = rq.Marks;
  const bool drawn = marks && marks->DrawsAnything();
  if (drawn) {
    TImg32 surface;
    surface.Wrap(view);
    const TAnnotationList* list = marks->Annotations;
    if (list && !list->IsEmpty()) {
      // Annotations cannot be drawn without parameters and a painter. That combination is a caller
      // error and throws.
      if (!marks->Params || !marks->Painter)
        throw std::logic_error("annotations of a view drawn without parameters or text painter");
      list->Draw(surface, *marks->Params, *marks->Painter);
    }
    // Extra marks are drawn after the annotations, so they lie on top of them.
    if (marks->Extra) marks->Extra(surface);
  }
  // The view is gray only when nothing was drawn, because drawn marks may be in colour and the
  // view is then saved as colour.
  gray = !drawn && !image.IsColour() && image.Visu.Palette.PaletteType == kPaletteGray;
  return view;
}

// The header embedded in a PNG view: the image's, with the view range of its levels.
std::string ViewHeaderText(const TAImage& image, double top) {
  // A copy: the image's own header is left as it is, and only the saved file carries the view
  // range with a top of 255 or 65535.
  TFitsStrings header = image.Header;
  header.SetVisuKeys(0, top, 0);
  return header.ExportHeaderText();
}

}  // namespace

void TWriterTable::Register(TImageWriter writer) {
  if (writer.Kind == TWriterKind::None || writer.Name.empty() || !writer.Write)
    throw std::logic_error("writer without kind, name or function");
  // Find is checked before the append, so each kind appears at most once and Find's first match is
  // the only one.
  if (Find(writer.Kind)) throw std::logic_error("writer registered twice: " + writer.Name);
  // At most one fallback row is allowed, so ChooseDataWriter's fallback is unambiguous.
  if (writer.Fallback)
    for (const TImageWriter& w : Rows_)
      if (w.Fallback) throw std::logic_error("a second fallback writer: " + writer.Name);
  Rows_.push_back(std::move(writer));
}

const TImageWriter* TWriterTable::Find(TWriterKind kind) const {
  for (const TImageWriter& w : Rows_)
    if (w.Kind == kind) return &w;
  return nullptr;
}

namespace {

bool WriteFitsData(const TWriteRequest& rq) {
  return WriteFits(rq.Image, rq.Path, rq.Compressed, rq.Method);
}
bool WritePngData(const TWriteRequest& rq) {
  return WritePngFromImage(rq.Image, rq.Path, rq.Image.Header.ExportHeaderText(), nullptr, false);
}
bool WriteTiffData(const TWriteRequest& rq) { return WriteTiffFromImage(rq.Image, false, rq.Path); }
bool WriteTextData(const TWriteRequest& rq) { return ExportText(rq.Image, rq.Path); }
bool WriteRawFloat(const TWriteRequest& rq) { return ExportRawFloat(rq.Image, rq.Path); }
bool WriteJpegView(const TWriteRequest& rq) {
  bool gray = false;
  const TBgraBitmap view = RenderView(rq, gray);
  // Example: a JpegCompress of 10 gives quality 91.
  return WriteViewJpeg(view, rq.Path, 101 - rq.Options.File.JpegCompress);
}
bool WritePng8View(const TWriteRequest& rq) {
  bool gray = false;
  const TBgraBitmap view = RenderView(rq, gray);
  return WritePngFromView(view, rq.Path, ViewHeaderText(rq.Image, 255), rq.Image.Mask.get(),
                          !gray);
}
// The 16-bit PNG view is written from the image itself, not from a rendered bitmap, so marks are
// never drawn into it.
bool WritePng16View(const TWriteRequest& rq) {
  return WritePngFromImage(rq.Image, rq.Path, ViewHeaderText(rq.Image, 65535),
                           rq.Image.Mask.get(), true);
}
bool WriteTiff8View(const TWriteRequest& rq) {
  bool gray = false;
  const TBgraBitmap view = RenderView(rq, gray);
  return WriteViewTiff8(view, rq.Path, gray);
}
bool WriteTiff16View(const TWriteRequest& rq) {
  // The 16-bit TIFF view is also written from the image itself, so no marks reach it.
  return WriteTiffFromImage(rq.Image, true, rq.Path);
}
bool WriteBmpView(const TWriteRequest& rq) {
  bool gray = false;
  const TBgraBitmap view = RenderView(rq, gray);
  return WriteViewBmp(view, rq.Path, gray);
}

}  // namespace

void RegisterBuiltinWriters(TWriterTable& table) {
  using K = TWriterKind;
  using C = TSaveCompression;
  using TExts = std::vector<std::string>;
  using TFilters = std::vector<TSaveFilterEntry>;
  // Named values for the View column of each row below.
  constexpr bool kData = false, kView = true;
  auto row = [&](K kind, const char* name, bool view, TExts extensions, int32_t levels, bool lossy,
                 bool fallback, TFilters filters, bool (*write)(const TWriteRequest&)) {
    // Aggregate initialization takes the fields in the order TImageWriter declares them.
    table.Register({kind, name, view, std::move(extensions), levels, lossy, fallback,
                    std::move(filters), write});
  };
  // The order is the order of the save dialogs' entries.
  row(K::FitsData, "FITS", kData, {".fit", ".fits", ".fts", ".fz"}, 0, false, true,
      {{"FITS, *.fit (32/16/8 bit)", "*.fit;*.fts;*.fits", C::ByOption},
       {"FITS Compressed", "*.fit;*.fits;*.fz", C::On},
       {"FITS Not compressed", "*.fit;*.fts;*.fits", C::Off}},
      &WriteFitsData);
  // Levels 65535 means integer data up to 16 bits is held without loss. 0 in the FITS, text and
  // raw rows means 32-bit floats.
  row(K::PngData, "PNG data", kData, {".png"}, 65535, false, false,
      {{"PNG-FITS, *.png (16/8 bit, Adu)", "*.png", C::ByOption}}, &WritePngData);
  row(K::TiffData, "TIFF data", kData, {".tif", ".tiff"}, 65535, false, false,
      {{"TIFF, *.tif (16/8 bit, Adu)", "*.tif;*.tiff", C::ByOption}}, &WriteTiffData);
  row(K::TextData, "text image", kData, {".txt"}, 0, false, false,
      {{"ASCII, *.txt (32 bit)", "*.txt", C::ByOption}}, &WriteTextData);
  row(K::RawFloat, "raw float", kData, {".raw"}, 0, false, false,
      {{"RAW, *.raw (32 bit)", "*.raw", C::ByOption}}, &WriteRawFloat);
  // JPEG is the only row marked lossy, so ViewSaveIsLossless never accepts it.
  row(K::ViewJpeg, "JPEG view", kView, {".jpg", ".jpeg"}, 255, true, false,
      {{"JPEG, *.jpg (8 bit)", "*.jpg;*.jpeg", C::ByOption}}, &WriteJpegView);
  // Two view writers list ".png" (and two list ".tif"). FirstListing picks the earlier 8-bit one
  // unless the dialog's filter chose the 16-bit one.
  row(K::ViewPng8, "PNG view 8-bit", kView, {".png"}, 255, false, false,
      {{"PNG, *.png (8 bit)", "*.png", C::ByOption}}, &WritePng8View);
  row(K::ViewPng16, "PNG view 16-bit", kView, {".png"}, 65535, false, false,
      {{"PNG, *.png (16 bit)", "*.png", C::ByOption}}, &WritePng16View);
  row(K::ViewTiff8, "TIFF view 8-bit", kView, {".tif", ".tiff"}, 255, false, false,
      {{"TIFF, *.tif (8 bit)", "*.tif;*.tiff", C::ByOption}}, &WriteTiff8View);
  row(K::ViewTiff16, "TIFF view 16-bit", kView, {".tif", ".tiff"}, 65535, false, false,
      {{"TIFF, *.tif (16 bit)", "*.tif;*.tiff", C::ByOption}}, &WriteTiff16View);
  row(K::ViewBmp, "BMP view", kView, {".bmp"}, 255, false, false,
      {{"BMP, *.bmp (8 bit)", "*.bmp", C::ByOption}}, &WriteBmpView);
}

const TWriterTable& BuiltinWriters() {
  // Same once-only initialization as the loader table. The rows are only read afterwards.
  static const TWriterTable table = [] {
    TWriterTable t;
    RegisterBuiltinWriters(t);
    return t;
  }();
  return table;
}

// ============================================================================ save dialogs

namespace {

// The writer and entry behind a filter index of a save dialog; nullptr for "All files" and
// an index outside the filter.
const TImageWriter* SaveFilterEntryAt(const TWriterTable& table, bool view, int32_t index,
                                      const TSaveFilterEntry** entry) {
  // Filter indices count from 1 across all entries of writers of the chosen role, in table order.
  // In the data dialog, FITS holds 1–3, PNG 4, TIFF 5, ASCII 6 and RAW 7. "All files" is 8 and
  // finds nothing, as does 0.
  int32_t i = 0;
  for (const TImageWriter& w : table.Rows()) {
    if (w.View != view) continue;
    for (const TSaveFilterEntry& e : w.Filters)
      if (++i == index) {
        *entry = &e;
        return &w;
      }
  }
  return nullptr;
}

bool Lists(const TImageWriter& w, const std::string& ext) {
  return std::find(w.Extensions.begin(), w.Extensions.end(), ext) != w.Extensions.end();
}

// The first writer of the given role that lists ext.
TWriterKind FirstListing(const TWriterTable& table, bool view, const std::string& ext) {
  // Names without an extension find no writer here.
  if (ext.empty()) return TWriterKind::None;
  for (const TImageWriter& w : table.Rows())
    if (w.View == view && Lists(w, ext)) return w.Kind;
  return TWriterKind::None;
}

}  // namespace

std::string SaveDialogFilter(const TWriterTable& table, bool view) {
  std::string f;
  for (const TImageWriter& w : table.Rows()) {
    if (w.View != view) continue;
    // Every entry ends with '|', so the "All files" pair can be appended directly.
    for (const TSaveFilterEntry& e : w.Filters) f += e.Caption + "|" + e.Patterns + "|";
  }
  return f + "All files, *.*|*.*";
}

const std::string& DataSaveFilter() {
  // Built once from the process-wide table, so the returned reference stays valid for the life of
  // the process.
  static const std::string filter = SaveDialogFilter(BuiltinWriters(), false);
  return filter;
}

const std::string& ViewSaveFilter() {
  static const std::string filter = SaveDialogFilter(BuiltinWriters(), true);
  return filter;
}

// A fixed list: index 1 is the 8-bit PNG and index 2 the 16-bit one.
const std::string_view kMaskSaveFilter = "PNG, *.png (8 bit)|*.png|PNG, *.png (16 bit)|*.png";

TSaveFilterChoice SaveFilterChoice(const TWriterTable& table, bool view, int32_t filterIndex) {
  TSaveFilterChoice c;
  const TSaveFilterEntry* entry = nullptr;
  const TImageWriter* w = SaveFilterEntryAt(table, view, filterIndex, &entry);
  if (!w) return c;
  c.Writer = w->Kind;
  // The first listed extension is forced. All three FITS entries give ".fit", even though "FITS
  // Compressed" also matches "*.fz".
  if (!w->Extensions.empty()) c.Extension = w->Extensions.front();
  // entry is set whenever SaveFilterEntryAt returns a writer, so it is non-null here.
  c.Compression = entry->Compression;
  return c;
}

std::string_view DataFilterExtension(int32_t filterIndex) {
  // The view points into a string of the process-wide table, which lives until exit. A view from
  // SaveFilterChoice on a shorter-lived table would end with that table.
  return SaveFilterChoice(BuiltinWriters(), false, filterIndex).Extension;
}

std::string_view ViewFilterExtension(int32_t filterIndex) {
  return SaveFilterChoice(BuiltinWriters(), true, filterIndex).Extension;
}

// ============================================================================ saving

TWriterKind ChooseDataWriter(const TWriterTable& table, const std::string& path) {
  const std::string ext = LowerExtension(path);
  // Data writers are tried first: ".png" gives PngData, while ".bmp" and ".jpg" only reach the
  // view writers. ".xyz", or no extension, falls to the FITS fallback.
  TWriterKind k = FirstListing(table, false, ext);
  if (k == TWriterKind::None) k = FirstListing(table, true, ext);
  if (k != TWriterKind::None) return k;
  for (const TImageWriter& w : table.Rows())
    if (w.Fallback) return w.Kind;
  return TWriterKind::None;
}

TWriterKind ChooseDataWriter(const std::string& path) {
  return ChooseDataWriter(BuiltinWriters(), path);
}

TWriterKind ChooseViewWriter(const TWriterTable& table, const std::string& path,
                             int32_t filterIndex) {
  const std::string ext = LowerExtension(path);
  const TSaveFilterEntry* entry = nullptr;
  if (const TImageWriter* w = SaveFilterEntryAt(table, true, filterIndex, &entry))
    if (Lists(*w, ext)) return w->Kind;
  return FirstListing(table, true, ext);
}

TWriterKind ChooseViewWriter(const std::string& path, int32_t filterIndex) {
  return ChooseViewWriter(BuiltinWriters(), path, filterIndex);
}

std::string_view WriterName(TWriterKind kind) {
  const TImageWriter* w = BuiltinWriters().Find(kind);
  // The view points into the process-wide table, and "none" is a literal, so both outlive the
  // call.
  return w ? std::string_view(w->Name) : std::string_view("none");
}

bool WriterAvailable(TWriterKind kind) { return BuiltinWriters().Find(kind) != nullptr; }

bool IsDataWriter(TWriterKind kind) {
  const TImageWriter* w = BuiltinWriters().Find(kind);
  return w && !w->View;
}

bool TViewMarks::DrawsAnything() const {
  // Extra alone counts as drawing. Annotations count only when present, non-empty and
  // AnnotationsShown() is true.
  return (Annotations && !Annotations->IsEmpty() && AnnotationsShown()) || bool(Extra);
}

TSaveResult SaveImageFile(const TWriterTable& table, TAImage& image, const std::string& path,
                          TWriterKind writer, bool compressed, const TQVOptions& options,
                          TTileMethod method, const TViewMarks* marks) {
  TSaveResult r;
  const TImageWriter* w = table.Find(writer);
  if (!w) {
    r.Status = TSaveStatus::WriterMissing;
    // None means no writer was chosen for the name. Any other kind reaching here is absent from
    // this table.
    r.Message = Tr("Cannot write file to disk") + "\r" +
                (writer == TWriterKind::None
                     ? Tr("No writer for this file extension")
                     : Tr("This build has no writer for") + " " + std::string(WriterName(writer)));
    return r;
  }
  bool ok = false;
  try {
    // The request holds references to the image and path, valid only for the duration of this
    // call.
    ok = w->Write(TWriteRequest{image, path, compressed, method, options, marks});
  } catch (const std::exception& e) {
    r.Status = TSaveStatus::WriteFailed;
    r.Message = e.what();
    return r;
  }
  r.Status = ok ? TSaveStatus::Written : TSaveStatus::WriteFailed;
  // A plain false return gets the generic message.
  if (!ok) r.Message = Tr("Cannot write file to disk");
  return r;
}

TSaveResult SaveImageFile(TAImage& image, const std::string& path, TWriterKind writer,
                          bool compressed, const TQVOptions& options, TTileMethod method,
                          const TViewMarks* marks) {
  return SaveImageFile(BuiltinWriters(), image, path, writer, compressed, options, method, marks);
}

bool ViewSaveIsLossless(const TViewSaveFacts& f) {
  const TImageWriter* w = BuiltinWriters().Find(f.Writer);
  // Unknown kinds, data writers, lossy writers and float writers (Levels 0) are never lossless.
  if (!w || !w->View || w->Lossy || w->Levels <= 0) return false;
  // Example: a PNG 8-bit view (Levels 255) of integer data within 0…255 passes. A DataMax of 256
  // or any negative value fails.
  return !f.IsFloat && f.IdentityView && !f.MarksDrawn && f.DataMin >= 0 &&
         f.DataMax <= float(w->Levels);
}

}  // namespace orlu
