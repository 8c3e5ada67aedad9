/*
 * Manages one open astronomical image and what belongs to it: the image object, its window and
 * observers, the names it is given, the header cards added on save, the selection and marked
 * points, and the measured stars. Process-wide counters and the remembered selection live in one
 * shared state object, which is used only from the user-interface thread. Undo keeps snapshots in
 * a list with the newest at index 0, plus a swap slot holding the image that an undo put aside so
 * that a second swap redoes it. Annotation lines and star lists are recorded in a snapshot lazily,
 * when a later edit first moves them, and are handed back when states are swapped.
 */
#include "document/uAstroDoc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "astrometry/WcsQuantities.h"
#include "astrometry/uAlignStars.h"
#include "astrometry/uDeepSky.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "formats/LoadStatus.h"
#include "options/uQuorvane.h"
#include "stars/uStarFinder.h"
#include "stars/uStarMeasure.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

// Process-wide document state; touched only from the user-interface thread.
struct TDocumentState {
  // Set by SetDocumentHost and may stay null; without a host no window can be created and messages
  // are skipped.
  IDocumentHost* Host = nullptr;
  // Raised once by each successful CreateWindow, so a window number is never given twice in the
  // process.
  int32_t LastNumber = 0;
  // Counts documents that hold a window; when it falls to zero the record of duplicate names is
  // cleared.
  int32_t OpenWindows = 0;
  // One wrapping counter (0 to 99) per name kind, indexed like kNameWords.
  std::array<int32_t, 10> NameCounters{};
  // Names MakeDuplicateName has given out while windows were open, so that unsaved duplicates do
  // not receive the same name.
  std::vector<std::string> DuplicateNames;
  TSelectionMemory Selection;
};

TDocumentState& State() {
  static TDocumentState state;
  return state;
}

// Indexed by name kind 0 to 9; MakeName maps any other kind to 0 before it indexes this table.
constexpr std::array<const char*, 10> kNameWords = {
    "NoName", "Dark", "Flat", "FDark", "Bias", "Mask", "Preprocessing", "Mosaic", "Trichromy",
    "LRGB"};

// Kinds 1 to 4 are file-name conventions of calibration frames and stay in English.
std::string NameWord(int32_t kind) {
  const char* word = kNameWords[size_t(kind)];
  return kind >= 1 && kind <= 4 ? std::string(word) : Tr(word);
}

std::string TwoDigits(int32_t n) {
  char buf[16];
  // Zero-padded to at least two digits: 7 gives "07", while 100 gives "100".
  std::snprintf(buf, sizeof buf, "%.2d", int(n));
  return buf;
}

bool ExistsOnDisk(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

// Only '/' counts as a separator; with none, the whole path is the file name.
size_t NameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Index of the extension's dot within a file name; npos when there is none (a leading dot
// is part of the name).
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Examples: ".hidden" gives npos, "a.b.fit" gives 3, and "img" gives npos.
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

void ShowOutOfMemory(IDocumentHost* host) {
  if (host) host->ShowError(Tr("Error"), Tr("Out of memory") + "\rHint: Close some images");
}

[[noreturn]] void ThrowOutOfMemory() { throw EOrluError(kOutOfMemoryText); }

// Full copy (with the palette, which CopyTo leaves out) into an image of the same size and
// kind. Every piece of memory is taken before dst changes: false, dst as it was, when
// memory ran short.
bool CopyIntoSameSize(const TAImage& src, TAImage& dst) {
  // When the mask storage is taken here, newMask records it, so that a later failure can give it
  // back and leave dst as it was.
  const bool srcMask = src.Mask->HasStorage();
  bool newMask = false;
  if (srcMask && !dst.Mask->HasStorage()) {
    if (!dst.Mask->Allocate()) return false;
    newMask = true;
  }
  TFitsStrings header;
  THistoryList history;
  try {
    // Header and history are copied into locals first, so a bad_alloc here leaves dst unchanged.
    header = src.Header;
    history = src.History;
  } catch (const std::bad_alloc&) {
    if (newMask) dst.Mask->Release();
    return false;
  }
  // Only from this point is dst written; the memory that can run short has already been taken
  // above.
  src.CopySettings(dst, false, true, true);
  dst.Visu.Palette.CopyFrom(src.Visu.Palette);
  dst.Header = std::move(header);
  dst.History = std::move(history);
  dst.Modified = src.Modified;
  dst.Status = src.Status;
  src.CopyPixels(dst);
  if (srcMask) {
    // Count weights of 16 bits each; both masks share the image size because dst was checked to be
    // the same size.
    std::memcpy(dst.Mask->Weights(), src.Mask->Weights(),
                size_t(src.Mask->Count) * sizeof(uint16_t));
    dst.Mask->InvalidateBounds();
  } else {
    // A source without mask storage leaves the copy without one as well.
    dst.Mask->Release();
  }
  return true;
}

// A new full copy of src, or nullptr when memory ran short.
std::unique_ptr<TAImage> FreshCopy(const TAImage& src) {
  try {
    auto img = std::make_unique<TAImage>();
    // A failed Resize becomes nullptr, the same result as a failed copy or an exception.
    if (!img->Resize(src.Width(), src.Height(), src.IsColour())) return nullptr;
    if (!CopyIntoSameSize(src, *img)) return nullptr;
    return img;
  } catch (const EOrluError&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Keeps an existing card when the option text is empty: an unset option is no value.
void SetStringOption(TFitsStrings& h, std::string_view key, const std::string& value,
                     bool replace) {
  // For example, an empty observer name keeps an existing OBSERVER card, but it is still written
  // when the header has no such card.
  if (value.empty() && h.HasKey(key)) return;
  h.SetString(key, value, replace);
}

std::string RectCoordinates(const TPixelRect& r) {
  std::string s = "(";
  s += std::to_string(r.Left) + ", " + std::to_string(r.Bottom) + ") - (";
  s += std::to_string(r.Right) + ", " + std::to_string(r.Top) + ")";
  return s;
}

}  // namespace

std::string RectSelectionText(const TPixelRect& r) {
  // Both corners are inclusive and int64 keeps the difference from overflowing: Left 10 and Right
  // 19 give a width of 10.
  return Tr("Rectangle") + ":  " + std::to_string(int64_t(r.Right) - r.Left + 1) + "x" +
         std::to_string(int64_t(r.Top) - r.Bottom + 1) + "  " + RectCoordinates(r);
}

std::string LineSelectionText(TPoint32 a, TPoint32 b) {
  // For example, (0,0) to (3,4) is shown as length "5.0".
  const double len = std::hypot(double(b.X) - a.X, double(b.Y) - a.Y);
  return Tr("Line") + ":   " + FormatFixed(len, 1) + "  (" + std::to_string(a.X) + ", " +
         std::to_string(a.Y) + ") - (" + std::to_string(b.X) + ", " + std::to_string(b.Y) + ")";
}

// ============================================================================ windows

void SetDocumentHost(IDocumentHost* host) { State().Host = host; }
IDocumentHost* DocumentHost() { return State().Host; }

TSelectionMemory& RememberedSelection() { return State().Selection; }

// ============================================================================ undo list

int32_t UndoLevels(const TQVOptions& options) {
  // Clamps the option into the range 1 to kMaxUndoLevels, so at least one snapshot is always kept.
  return Clamp<int32_t>(options.Misc.UndoLevels64, 1, kMaxUndoLevels);
}

TAImage* TImageUndoList::Item(int32_t i) {
  // Out-of-range indices give nullptr instead of failing.
  return i < 0 || i >= Count() ? nullptr : Items_[size_t(i)].get();
}

const TAImage* TImageUndoList::Item(int32_t i) const {
  return i < 0 || i >= Count() ? nullptr : Items_[size_t(i)].get();
}

void TImageUndoList::InsertFront(std::unique_ptr<TAImage> image) {
  // Index 0 is the newest snapshot; the older ones move one place towards the end.
  Items_.insert(Items_.begin(), std::move(image));
}

std::unique_ptr<TAImage> TImageUndoList::Take(int32_t i) {
  if (i < 0 || i >= Count()) return nullptr;
  // Take removes the slot; Release, below, leaves an empty slot in place so that the indices stay
  // the same until RemoveFront erases it.
  std::unique_ptr<TAImage> img = std::move(Items_[size_t(i)]);
  Items_.erase(Items_.begin() + i);
  return img;
}

std::unique_ptr<TAImage> TImageUndoList::Release(int32_t i) {
  if (i < 0 || i >= Count()) return nullptr;
  return std::move(Items_[size_t(i)]);
}

void TImageUndoList::MoveToFront(int32_t i) {
  if (i <= 0 || i >= Count()) return;
  // Moves item i to index 0 and shifts the newer ones back by one: [a,b,c,d] with i = 2 becomes
  // [c,a,b,d].
  std::rotate(Items_.begin(), Items_.begin() + i, Items_.begin() + i + 1);
}

void TImageUndoList::RemoveFront(int32_t n) {
  // n outside the range 0 to Count() is clamped, so a large n empties the list.
  n = Clamp<int32_t>(n, 0, Count());
  Items_.erase(Items_.begin(), Items_.begin() + n);
}

// ============================================================================ document

TAstroDocument::TAstroDocument(std::unique_ptr<TAImage> image) : Image_(std::move(image)) {
  // Every other method relies on Image_ being non-null, so a document cannot exist without an
  // image.
  if (!Image_) throw std::invalid_argument("TAstroDocument without an image");
}

TAstroDocument::~TAstroDocument() {
  // The list is moved out so that observers detaching during DocumentClosing do not change the
  // vector being walked. It is skipped when Close has already told them.
  const std::vector<IDocumentObserver*> observers = std::move(Observers_);
  if (!Closed_)
    for (IDocumentObserver* o : observers) o->DocumentClosing(*this);
  if (ImageWindow_) ImageWindow_->DocumentClosing(*this);
  ForgetWindow();
}

void TAstroDocument::ForgetWindow() {
  // Only a document that holds a window was counted in OpenWindows, so the count stays balanced
  // with CreateWindow.
  if (!ImageWindow_) return;
  ImageWindow_ = nullptr;
  if (MainWindow_) MainWindow_->UnregisterDocument(*this);
  TDocumentState& s = State();
  // With the last window gone, duplicate names can be given out again.
  if (--s.OpenWindows <= 0) {
    s.OpenWindows = 0;
    s.DuplicateNames.clear();
  }
}

void TAstroDocument::ReleaseWindow() { ForgetWindow(); }

std::unique_ptr<TAstroDocument> TAstroDocument::NewDocument(int32_t w, int32_t h, bool colour,
                                                            bool quiet) {
  try {
    auto img = std::make_unique<TAImage>();
    // A failed Resize is turned into the exception caught below, so both out-of-memory paths end
    // in the same message.
    if (!img->Resize(w, h, colour)) ThrowOutOfMemory();
    // Fresh pixel memory is uninitialised; a new image starts black.
    img->Fill(0.0f);
    return std::make_unique<TAstroDocument>(std::move(img));
  } catch (const std::exception&) {
    if (!quiet) ShowOutOfMemory(DocumentHost());
    return nullptr;
  }
}

std::unique_ptr<TAstroDocument> TAstroDocument::FromImage(std::unique_ptr<TAImage> image) {
  // A null image gives a null document rather than the constructor's invalid_argument.
  if (!image) return nullptr;
  return std::make_unique<TAstroDocument>(std::move(image));
}

std::unique_ptr<TAstroDocument> TAstroDocument::OpenFile(const std::string& path,
                                                         int32_t frameIndex,
                                                         std::string* error) {
  std::unique_ptr<TAImage> img = OpenImageFile(path, frameIndex, error);
  if (!img) return nullptr;
  std::unique_ptr<TAstroDocument> doc = FromImage(std::move(img));
  TAImage& image = doc->Image();
  // Annotations and history are taken from the header only when the image was read with a FITS
  // header.
  if (image.Status & kStatusFitsHeader) {
    doc->Annotations.ReadFromHeader(image.Header);  // a bad card line ends the list there
    if (image.Header.HasHistory()) {
      // History records from the header replace the list the loader built.
      image.History.Clear();
      image.History.AddRecordLines(image.Header.ReadHistory());
    }
  }
  // Frames after the first get a suffix, so two frames of one file open under different names.
  doc->FileName_ = FrameFileName(path, frameIndex);
  return doc;
}

bool TAstroDocument::CreateWindow(double zoom, bool autoZoom) {
  // A document has at most one window; a second request is an error, not a new view.
  if (ImageWindow_) throw EOrluError("Create view failed");
  IDocumentHost* host = DocumentHost();
  IImageWindow* window = host ? host->CreateImageWindow(*this, zoom, autoZoom) : nullptr;
  if (!window) {
    ShowOutOfMemory(host);
    return false;
  }
  ImageWindow_ = window;
  MainWindow_ = host;
  // The window number and the open-window count change only after the window exists, so a failure
  // leaves the counters as they were.
  window->SetThumbSize(Options().Image.ThumbSize);
  host->RegisterDocument(*this);
  TDocumentState& s = State();
  Number_ = ++s.LastNumber;
  ++s.OpenWindows;
  return true;
}

void TAstroDocument::Show() {
  RefreshCaption();
  RefreshViews();
  if (ImageWindow_) ImageWindow_->ShowWindow();
}

std::unique_ptr<TAstroDocument> TAstroDocument::DeriveNew(int32_t w, int32_t h) {
  // Quiet, so this returns nullptr without a message when the image cannot be created.
  std::unique_ptr<TAstroDocument> doc = NewDocument(w, h, IsColour(), true);
  if (!doc) return nullptr;
  TAImage& dst = doc->Image();
  try {
    // Header with the geometry cards rewritten for the new size.
    Image_->CopySettings(dst, true, true, true);
    dst.Visu.Palette.CopyFrom(Image_->Visu.Palette);
    Image_->CopyHistory(dst);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The usage flags and the file name are carried over, so that Duplicate can base the new name on
  // this one.
  doc->UseWcs = UseWcs;
  doc->UsePoly = UsePoly;
  doc->FileName_ = FileName_;
  if (ImageWindow_) {
    // The new window opens at this window's zoom, without auto zoom.
    if (!doc->CreateWindow(ImageWindow_->Zoom(), false)) return nullptr;
    if (ImageWindow_->ThumbnailShown()) doc->ImageWindow_->SetThumbnailShown(true);
  }
  return doc;
}

std::unique_ptr<TAstroDocument> TAstroDocument::Duplicate() {
  // DeriveNew supplies the header, palette, history and window; CopyIntoSameSize then copies
  // pixels, mask, header and history in full.
  std::unique_ptr<TAstroDocument> doc = DeriveNew(Width(), Height());
  if (!doc) return nullptr;
  TAImage& dst = doc->Image();
  if (!CopyIntoSameSize(*Image_, dst)) {
    ShowOutOfMemory(DocumentHost());
    return nullptr;
  }
  Annotations.CopyTo(doc->Annotations);
  // Assign copies the list it is called on into its argument; here the stars go into the
  // duplicate.
  Stars.Assign(doc->Stars);
  doc->SelectionKind_ = SelectionKind_;
  doc->SelectionRect_ = SelectionRect_;
  doc->SelectionLine_[0] = SelectionLine_[0];
  doc->SelectionLine_[1] = SelectionLine_[1];
  Points_.Assign(doc->Points_);
  // Named before it is shown, so the caption shows the new name; Modified = 1 then makes closing
  // ask before the unsaved copy is lost.
  doc->MakeDuplicateName();
  dst.Modified = 1;
  doc->ResetMask();
  doc->RefreshStats();
  if (doc->ImageWindow_) {
    doc->Show();
    if (ImageWindow_ && ImageWindow_->ThumbnailShown())
      doc->ImageWindow_->SetThumbnailShown(true);
  }
  return doc;
}

// ---------------------------------------------------------------------------- naming

void TAstroDocument::SetFileName(std::string path) {
  FileName_ = std::move(path);
  RefreshCaption();
}

std::string TAstroDocument::FileNamePart() const { return FileName_.substr(NameStart(FileName_)); }

void TAstroDocument::MakeName(int32_t kind) {
  // Kinds outside 0 to 9 fall back to 0, the NoName word.
  if (kind < 0 || kind > 9) kind = 0;
  TDocumentState& s = State();
  const std::string folder = FileName_.substr(0, NameStart(FileName_));
  const std::string word = NameWord(kind);
  std::string name;
  // A generated name never points at an existing file; after a full round of the counter
  // the last name is taken (the save dialog still asks before overwriting).
  for (int32_t tries = 0; tries < 100; ++tries) {
    // The name uses n while the counter stores n mod 100: a counter at 99 gives "Dark100.fit" and
    // the next call gives "Dark01.fit".
    const int32_t n = s.NameCounters[size_t(kind)] + 1;
    s.NameCounters[size_t(kind)] = n % 100;
    name = word + TwoDigits(n) + ".fit";
    // Existence is checked in the folder of the current file name.
    if (!ExistsOnDisk(folder + name)) break;
  }
  SetFileName(folder + name);
}

void TAstroDocument::MakeDuplicateName() {
  const std::string folder = FileName_.substr(0, NameStart(FileName_));
  const std::string name = FileNamePart();
  const size_t firstDot = name.find('.');
  // Positions in the rules count from 1: the first dot must not stand before position 3.
  if (name.size() <= 4 || firstDot == std::string::npos || firstDot < 2 ||
      name.find(Tr("NoName")) != std::string::npos) {
    MakeName(0);
    return;
  }
  TDocumentState& s = State();
  for (int32_t i = 1; i <= 100; ++i) {
    std::string candidate = name;
    int32_t b = 0;
    // A "-NN" just before the last dot with NN above 0 is taken off and becomes the base:
    // "M31-03.fit" with i = 1 gives "M31-04.fit".
    const size_t dash = candidate.rfind('-');
    const size_t dot = candidate.rfind('.');
    if (dash != std::string::npos && dash >= 1 && dot != std::string::npos && dot == dash + 3) {
      const char c1 = candidate[dash + 1], c2 = candidate[dash + 2];
      if (c1 >= '0' && c1 <= '9' && c2 >= '0' && c2 <= '9') {
        const int32_t v = (c1 - '0') * 10 + (c2 - '0');
        if (v > 0) {
          b = v;
          candidate.erase(dash, 3);
        }
      }
    }
    const size_t insertAt = candidate.rfind('.');
    // Without a suffix the first candidate is "-02" (i = 1 gives max(1, 2)); the sum wraps at 100
    // and is never below 2.
    candidate.insert(insertAt, std::string(1, '-') + TwoDigits(std::max((i + b) % 100, 2)));
    // Names already given in this session count as taken even when no file with that name was
    // saved.
    const bool given = std::find(s.DuplicateNames.begin(), s.DuplicateNames.end(), candidate) !=
                       s.DuplicateNames.end();
    if (!given && !ExistsOnDisk(folder + candidate)) {
      s.DuplicateNames.push_back(candidate);
      SetFileName(folder + candidate);
      return;
    }
  }
  // After 100 taken candidates the document falls back to a NoName name.
  MakeName(0);
}

std::string TAstroDocument::FrameFileName(const std::string& path, int32_t k) {
  // Frame indices 0 and 1 keep the path. Frame 3 of "a/img.fits" is "a/img_3.fits", and of "a/img"
  // it is "a/img_3".
  if (k <= 1) return path;
  const size_t start = NameStart(path);
  const size_t dot = ExtensionDot(std::string_view(path).substr(start));
  std::string suffix = "_";
  suffix += std::to_string(k);
  if (dot == std::string::npos) return path + suffix;
  return path.substr(0, start + dot) + suffix + path.substr(start + dot);
}

void TAstroDocument::Rename(std::string_view name) {
  // Only the name changes; the folder part is kept.
  SetFileName(FileName_.substr(0, NameStart(FileName_)) + std::string(name));
}

std::string TAstroDocument::Title() const {
  std::string title = "#";
  // For example, "#3 M31.fit".
  title += std::to_string(Number_) + " " + FileNamePart();
  return title;
}

std::string TAstroDocument::SuggestedFileName(std::string_view ext) const {
  std::string name = FileNamePart();
  const size_t dot = ExtensionDot(name);
  // "M31.fit" with "png" or ".png" gives "M31.png"; an empty ext leaves "M31.".
  if (dot != std::string::npos) name.erase(dot);
  if (ext.empty() || ext.front() != '.') name += '.';
  return name + std::string(ext);
}

bool TAstroDocument::IsForeignFile() const {
  // Only a name with a folder counts; generated names without a '/' are never foreign, whatever
  // their extension.
  return FileName_.find('/') != std::string::npos &&
         !HasExtension(FileName_, {".fit", ".fits", ".fts", ".fz"});
}

void TAstroDocument::ClearDuplicateNames() { State().DuplicateNames.clear(); }

void TAstroDocument::ResetNaming() {
  State().NameCounters.fill(0);
  State().DuplicateNames.clear();
}

// ---------------------------------------------------------------------------- image

void TAstroDocument::ReplaceImage(std::unique_ptr<TAImage> image, bool refreshStats) {
  // A null image, or the image the document already holds, is ignored.
  if (!image || image.get() == Image_.get()) return;
  // The new image takes over the identity, header, display settings, palette and history of the
  // old one.
  image->SerialId = Image_->SerialId;
  image->Header = Image_->Header;
  image->Visu.CopyFrom(Image_->Visu);
  image->Visu.Palette.CopyFrom(Image_->Visu.Palette);
  Image_->CopyHistory(*image);
  // The sizes are compared before the move, while both images still exist.
  const bool sizeChanged = !image->SameSize(*Image_, false);
  Image_ = std::move(image);
  ResetMask();
  if (refreshStats) RefreshStats();
  // The carried-over header describes the old image, so its geometry cards are rewritten for the
  // new one.
  Image_->Header.SetGeometry(Width(), Height(), IsColour(), 32);
  // The view is rebuilt only when the size changed; otherwise a redraw suffices.
  if (sizeChanged && ImageWindow_) ImageWindow_->RecreateView(ImageWindow_->Zoom());
  RefreshViews();
}

void TAstroDocument::ResetMask() {
  TAMask& mask = *Image_->Mask;
  if (mask.Width != Width() || mask.Height != Height()) mask.SetSize(Width(), Height());
  mask.InvalidateBounds();
  RefreshViews();
}

// ---------------------------------------------------------------------------- saving

void TAstroDocument::PrepareSave(const TQVOptions& options) {
  // The header window's text first, so the cards written below are not edited away.
  // The edits are now the document's own: a save that fails or writes only a view must
  // leave it modified, so that closing still asks.
  if (HeaderEditor_ && HeaderEditor_->HasPendingEdits()) {
    HeaderEditor_->ApplyPendingEdits(Image_->Header);
    SetModified();
  }
  // History is written before the other keywords.
  if (options.File.SaveHistory) WriteHistoryToHeader();
  WriteSaveKeywords(options);
}

void TAstroDocument::WriteHistoryToHeader() {
  // The old records go even when the list is empty: a cleared history must not come back.
  Image_->Header.DeleteHistory();
  const std::vector<std::string> lines = Image_->History.RecordLines();
  if (!lines.empty()) Image_->Header.WriteHistory(lines);
}

void TAstroDocument::WriteSaveKeywords(const TQVOptions& options) {
  const TFileOptions& f = options.File;
  const TObservatoryOptions& obs = options.Observatory;
  TAImage& img = *Image_;
  TFitsStrings& h = img.Header;
  // With DontOverwriteKeys set, existing cards are kept and only missing ones are added.
  const bool replace = !f.DontOverwriteKeys;
  if (f.AddObsKeysOnSave) {
    SetStringOption(h, "ORIGIN", obs.Origin, replace);
    SetStringOption(h, "OBSERVER", obs.Observer, replace);
    h.SetSite(obs.Lat, obs.Lon, replace);
  }
  if (f.AddInsKeysOnSave) {
    SetStringOption(h, "TELESCOP", obs.Telescope, replace);
    h.SetReal("DIAMETER", replace, obs.Diameter);
    h.SetReal("FOCALLEN", replace, obs.Focal);
    SetStringOption(h, "INSTRUME", obs.Camera, replace);
  }
  if (f.AddPolyKeys) img.StoreWcsToHeader();
  WriteVisuKeys(img, f.AddVisuKeys);
  if (f.RowOrderFITS) h.SetString("ROWORDER", "BOTTOM-UP", true);
  // Added only when missing, so a file keeps its first CREATOR.
  if (f.AddCreatorKey && !h.HasKey("CREATOR")) h.SetString("CREATOR", "OrluFV 4.0", true);
  // An emptied list removes the old cards only when it was changed; an untouched empty
  // list leaves cards it could not parse alone.
  if (!Annotations.IsEmpty() || Annotations.Modified) Annotations.WriteToHeader(h);
}

void TAstroDocument::AfterSave(const std::string& path) {
  // The name is set directly; the caption is refreshed once, after MarkUnmodified, so it shows the
  // saved state.
  FileName_ = path;
  MarkUnmodified();
  RefreshCaption();
  RefreshHeader();
  RefreshHistory();
}

TSaveResult TAstroDocument::SaveData(const std::string& path, TWriterKind writer,
                                     bool compressed, const TQVOptions& options,
                                     TTileMethod method, TTextPainter* painter,
                                     const std::function<void(TImg32&)>& extraMarks) {
  PrepareSave(options);
  // Built after PrepareSave, so the annotation parameters see the header as it is written.
  const TAnnParams params = TAnnParams::ForImage(*Image_, FileNamePart());
  TViewMarks marks;
  marks.Annotations = &Annotations;
  marks.Params = &params;
  marks.Painter = painter;
  marks.Extra = extraMarks;
  TSaveResult r = SaveImageFile(*Image_, path, writer, compressed, options, method, &marks);
  // Only a data writer takes the path and clears the modified state; an export of the view leaves
  // both unchanged.
  if (r.Status == TSaveStatus::Written && IsDataWriter(writer)) AfterSave(path);
  return r;
}

// ---------------------------------------------------------------------------- state

bool TAstroDocument::IsModified() const {
  // Pixels, annotations and unapplied header edits each make the document modified.
  return Image_->Modified != 0 || Annotations.Modified ||
         (HeaderEditor_ && HeaderEditor_->HasPendingEdits());
}

void TAstroDocument::MarkUnmodified() {
  Image_->Modified = 0;
  Annotations.Modified = false;
  // Pending header edits are dropped here because PrepareSave has already applied them to the
  // header.
  if (HeaderEditor_) HeaderEditor_->DiscardPendingState();
}

int64_t TAstroDocument::MemoryMBOf(int32_t w, int32_t h, bool colour) {
  // Negative sizes count as 0, and int64 keeps large images from overflowing. There are 4 bytes
  // per sample and 3 planes for colour.
  const int64_t bytes = int64_t(std::max(w, 0)) * std::max(h, 0) * 4 * (colour ? 3 : 1);
  // Rounds to MB with 0.7 MB added: 4,000,000 bytes give 4 and 4,300,000 give 5.
  return (bytes + 700001) / 1000000;
}

void TAstroDocument::AfterChange() {
  RefreshStats();
  SetModified();
  RefreshViews();
  RefreshStatistics();
  RefreshHeader();
  RefreshHistory();
}

void TAstroDocument::AfterResize(int32_t oldW, int32_t oldH) {
  // Without a change of size, the selection, points and view stay.
  if (Width() == oldW && Height() == oldH) return;
  // A selection in the old coordinates would outline, and crop, what nobody selected.
  SelectionKind_ = 0;
  Points_.Clear();
  ResetMask();
  if (ImageWindow_) ImageWindow_->RecreateView(ImageWindow_->Zoom());
}

void TAstroDocument::AfterUndo(int32_t oldW, int32_t oldH) {
  AfterResize(oldW, oldH);
  // Called again because AfterResize returns early when the size is unchanged, and the mask bounds
  // must be reset after any undo.
  ResetMask();
  AfterChange();
}

void TAstroDocument::Notify(TDocumentEvent event) {
  // The image window is told first, then the observers.
  if (ImageWindow_) ImageWindow_->DocumentChanged(*this, event);
  // A window may detach itself while it is told: walk a copy.
  const std::vector<IDocumentObserver*> observers = Observers_;
  for (IDocumentObserver* o : observers)
    if (std::find(Observers_.begin(), Observers_.end(), o) != Observers_.end())
      o->DocumentChanged(*this, event);
}

void TAstroDocument::Attach(IDocumentObserver* observer) {
  // The image window is never added, because Notify tells it directly; adding it would tell it
  // twice.
  if (!observer || observer == ImageWindow_) return;
  if (std::find(Observers_.begin(), Observers_.end(), observer) == Observers_.end())
    Observers_.push_back(observer);
}

void TAstroDocument::Detach(IDocumentObserver* observer) {
  Observers_.erase(std::remove(Observers_.begin(), Observers_.end(), observer), Observers_.end());
}

void TAstroDocument::Close() {
  if (!Closed_) {
    Closed_ = true;
    // After the move, Observers_ is in an unspecified state, so it is cleared. Closed_ keeps the
    // destructor from telling the observers a second time.
    const std::vector<IDocumentObserver*> observers = std::move(Observers_);
    Observers_.clear();
    for (IDocumentObserver* o : observers) o->DocumentClosing(*this);
  }
  // The window closes on every call, even after the observers were told.
  if (ImageWindow_) ImageWindow_->CloseWindow();
}

// ---------------------------------------------------------------------------- observation

double TAstroDocument::ObservationJD() const {
  const std::optional<double> jd = Image_->ObservationJD();
  // The offset option is in hours and the JD in days, hence the division by 24. An image without a
  // date gives 0.
  return jd ? *jd + Options().File.FITSTimeOffset / 24.0 : 0.0;
}

double TAstroDocument::LocalJD() const {
  const std::optional<double> jd = Image_->LocalDateJD();
  return jd ? *jd + Options().File.FITSTimeOffset / 24.0 : 0.0;
}

bool TAstroDocument::Pointing(double& raDeg, double& decDeg) const {
  // The WCS centre is tried first, then the RA/Dec header cards, then the object named by the
  // file.
  if (HasWcs() && ImageCentre(*Image_, false, raDeg, decDeg)) return true;
  if (Image_->Header.GetRaDec(raDeg, decDeg)) return true;
  // An image named after its object (M31.fit, NGC 7000.fits) points at that object. A
  // malformed catalogue only costs this fallback: callers ask for a pointing, not an error.
  std::string name = FileNamePart();
  // The file's extension is no part of the designation (NGC1A.fit is NGC 1A), but a number
  // after the last dot may be (PK 001-05.1).
  const size_t dot = name.rfind('.');
  // The extension is dropped only when letters follow the last dot: "M31.fit" becomes "M31", while
  // "PK 001-05.1" stays whole.
  if (dot != std::string::npos &&
      name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", dot) !=
          std::string::npos)
    name.erase(dot);
  try {
    if (FindObjectByName(name, raDeg, decDeg)) return true;
  } catch (const EOrluError&) {
  }
  // Both are set to -1 on failure, since the lookups may have written partial values.
  raDeg = decDeg = -1;
  return false;
}

void TAstroDocument::ApplyOutsideValue() {
  const TImageOptions& o = Options().Image;
  // Pixels outside the image take either the estimated background or the fixed option value.
  Image_->SetOutsideValue(o.OutSideMode == omBackground ? Image_->BackgroundLevel
                                                        : float(o.OutSideValue));
}

// ---------------------------------------------------------------------------- selection

TPixelRect TAstroDocument::WholeImage() const {
  // Inclusive corners, so a 100 × 50 image gives (0,0) to (99,49).
  return TPixelRect{0, 0, Width() - 1, Height() - 1};
}

void TAstroDocument::SetSelectionKind(int32_t kind) {
  IDocumentHost* host = DocumentHost();
  // Kinds 0 (none), 1 (rectangle) and 2 (line) are accepted; while the host is in mask mode only 0
  // is kept.
  if (kind < 0 || kind > 2 || (host && host->MaskMode())) kind = 0;
  SelectionKind_ = uint8_t(kind);
}

void TAstroDocument::SetSelectionRectClamped(const TPixelRect& r) {
  TPixelRect c;
  // Corners are ordered, then clamped: (120,5) to (30,50) in an image 100 wide gives Left 30 and
  // Right 99.
  c.Left = Clamp(std::min(r.Left, r.Right), 0, Width() - 1);
  c.Right = Clamp(std::max(r.Left, r.Right), 0, Width() - 1);
  c.Bottom = Clamp(std::min(r.Bottom, r.Top), 0, Height() - 1);
  c.Top = Clamp(std::max(r.Bottom, r.Top), 0, Height() - 1);
  SelectionRect_ = c;
}

void TAstroDocument::ClampLine(TPoint32& p) const {
  p.X = Clamp(p.X, 0, Width() - 1);
  p.Y = Clamp(p.Y, 0, Height() - 1);
}

void TAstroDocument::SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // A click without a drag selects nothing.
  if (x1 == x2 && y1 == y2) return;
  IDocumentHost* host = DocumentHost();
  const TPixelRect r{x1, y1, x2, y2};
  // In mask mode the rectangle is drawn into the mask and no selection remains.
  if (host && host->MaskMode()) {
    SelectionKind_ = 0;
    host->DrawRectIntoMask(*this, r);
    RefreshViews();
    return;
  }
  // A rectangle selection replaces the marked points.
  Points_.Clear();
  SetSelectionRectClamped(r);
  std::vector<TPixelRect>& rects = RememberedSelection().Rects;
  // The newest rectangle comes first and at most 4 are remembered.
  rects.insert(rects.begin(), SelectionRect_);
  if (rects.size() > 4) rects.resize(4);
  SelectionKind_ = 1;
  if (host) host->ShowStatus(SelectionText(), 4000);
  RefreshViews();
}

void TAstroDocument::SelectCentred(int32_t a, int32_t b) {
  const int64_t cx = CentreX(), cy = CentreY();
  auto c = [](int64_t v) {
    // Computed in int64 so that the centre plus or minus a cannot overflow; SelectRect then clamps
    // to the image.
    return int32_t(Clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()));
  };
  SelectRect(c(cx - a), c(cy - b), c(cx + a), c(cy + b));
}

void TAstroDocument::SelectLine(TPoint32 p1, TPoint32 p2) {
  // A line needs two distinct points; its ends are clamped into the image, not rejected.
  if (p1 == p2) return;
  Points_.Clear();
  ClampLine(p1);
  ClampLine(p2);
  SelectionKind_ = 2;
  SelectionLine_[0] = p1;
  SelectionLine_[1] = p2;
  TSelectionMemory& m = RememberedSelection();
  m.Line[0] = p1;
  m.Line[1] = p2;
  m.HasLine = true;
  if (IDocumentHost* host = DocumentHost()) host->ShowStatus(SelectionText(), 4000);
  RefreshViews();
}

TPixelRect TAstroDocument::SelectionBounds() const {
  // Without a rectangle selection the whole image is used.
  if (SelectionKind_ != 1) return WholeImage();
  // The image may have shrunk since the selection was made (undo, crop).
  TPixelRect r = SelectionRect_;
  r.Left = std::max(r.Left, 0);
  r.Bottom = std::max(r.Bottom, 0);
  r.Right = std::min(r.Right, Width() - 1);
  r.Top = std::min(r.Top, Height() - 1);
  // A rectangle that lies entirely outside the shrunken image falls back to the whole image.
  return r.IsEmpty() ? WholeImage() : r;
}

TPixelRect TAstroDocument::SelectionOrMaskBounds() const {
  if (SelectionKind_ == 1) return SelectionBounds();
  TAMask& mask = *Image_->Mask;
  // Without a rectangle, the mask's bounds limit an operation when a mask exists.
  if (mask.HasStorage()) return mask.EnsureBounds();
  return WholeImage();
}

std::string TAstroDocument::SelectionText() const {
  if (SelectionKind_ == 1) return RectSelectionText(SelectionBounds());
  if (SelectionKind_ == 2) return LineSelectionText(SelectionLine_[0], SelectionLine_[1]);
  // Only a single marked point is described; with more or none the text is empty.
  if (Points_.ItemCount() == 1)
    return Tr("Point") + ":  X = " + std::to_string(Points_.Item(0)->X) +
           "  Y = " + std::to_string(Points_.Item(0)->Y) + "    ";
  return {};
}

std::vector<TPoint32> TAstroDocument::MarkedPoints() const {
  std::vector<TPoint32> out;
  for (const TStarItem& p : Points_.Items()) out.push_back({p.X, p.Y});
  return out;
}

void TAstroDocument::MarkPoint(int32_t x, int32_t y) {
  // Clicks outside the image are ignored; the point is recentred on the measured star before it is
  // toggled.
  const std::optional<TStarItem> point = MeasureAt(x, y, true);
  if (!point) return;
  // A second click on the same spot removes the point again.
  Points_.ToggleAt(*point);
  PointsChanged = 1;
  RefreshViews();
}

void TAstroDocument::RemovePoint(int32_t i) {
  if (i < 0 || i >= Points_.ItemCount()) return;
  Points_.Delete(i);
  PointsChanged = 1;
  RefreshViews();
}

void TAstroDocument::ClearPoints() {
  if (Points_.ItemCount() == 0) return;
  Points_.Clear();
  PointsChanged = 1;
  RefreshViews();
}

// ---------------------------------------------------------------------------- stars

TStarItem TAstroDocument::NewStar(int32_t x, int32_t y) const {
  const TStarOptions& o = Options().Star;
  // Ring sizes from the options are clamped into 0 to 255 to fit the item's byte fields.
  auto ring = [](int32_t v) { return uint8_t(Clamp(v, 0, 255)); };
  return InitStar(x, y, kUnknownBackground, ring(o.R_BKG), ring(o.R_GAP), ring(o.D_APE));
}

std::optional<TStarItem> TAstroDocument::MeasureAt(int32_t x, int32_t y, bool recentre) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return std::nullopt;
  TStarItem star = NewStar(x, y);
  const TStarOptions& o = Options().Star;
  // Sky position and magnitude are dropped after measuring when this document does not use its WCS
  // or its photometric calibration.
  CalcStar(*Image_, star, true, o.SNGain, StarExtraNoise(o), false, recentre, o.IterativeBkg);
  // The document may keep the solution or the calibration out of its measurements.
  if (!UseWcs) {
    star.HasRADec = false;
    star.RA = star.Dec = 0;
  }
  if (!UsePoly) {
    star.HasMag = false;
    star.Mag = 0;
  }
  return star;
}

bool TAstroDocument::MeasureStarAt(int32_t x, int32_t y, bool recentre) {
  const std::optional<TStarItem> star = MeasureAt(x, y, recentre);
  if (!star) return false;
  const bool added = Stars.ToggleAt(*star);
  RefreshViews();
  RefreshStars();
  return added;
}

std::optional<TStarItem> TAstroDocument::MeasuredStarNear(double x, double y) const {
  constexpr int32_t kRadius = 3;
  // Non-finite values and positions more than the radius outside the image are rejected before
  // lround, whose result must fit an int32.
  if (!std::isfinite(x) || !std::isfinite(y) || x < -kRadius || y < -kRadius ||
      x > Width() + kRadius || y > Height() + kRadius)
    return std::nullopt;
  const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
  int32_t bx = -1, by = -1;
  float best = -std::numeric_limits<float>::infinity();
  // Finds the brightest pixel within a disc of radius 3 around (x, y), inside the image; on ties
  // the first one found is kept.
  for (int32_t j = cy - kRadius; j <= cy + kRadius; ++j)
    for (int32_t i = cx - kRadius; i <= cx + kRadius; ++i) {
      if (i < 0 || j < 0 || i >= Width() || j >= Height()) continue;
      if ((i - x) * (i - x) + (j - y) * (j - y) > kRadius * kRadius) continue;
      const float v = Image_->Value(i, j);
      if (v > best) {
        best = v;
        bx = i;
        by = j;
      }
    }
  // No pixel in the disc, or a peak that fails the star test, gives nothing.
  if (bx < 0 || !IsStarAt(*Image_, bx, by, 7, 20, 1.2)) return std::nullopt;
  return MeasureAt(bx, by, true);
}

bool TAstroDocument::CopyStarsFrom(TAstroDocument& other) {
  if (&other == this) return false;
  AlignMatrix m;
  // The images could not be aligned: false is returned and the star list is unchanged.
  if (!AlignByStars(*Image_, other.Image(), 2, false, m)) return false;
  TStarList copied;
  for (const TStarItem& o : other.Stars.Items()) {
    double x, y;
    // The other image's centroid is mapped into this image's coordinates.
    m.Apply(o.Xc, o.Yc, x, y);
    std::optional<TStarItem> star = MeasuredStarNear(x, y);
    if (!star) continue;
    // The reference flags and catalogue values come from the other list; position and brightness
    // are measured here.
    star->RefAstrometric = o.RefAstrometric;
    star->RefPhotometric = o.RefPhotometric;
    if (o.HasRADec) {
      star->HasRADec = true;
      star->RA = o.RA;
      star->Dec = o.Dec;
    }
    if (o.HasMag) {
      star->HasMag = true;
      star->Mag = o.Mag;
    }
    // A refused Add ends the copy, keeping the stars copied so far.
    if (!copied.Add(*star)) break;
  }
  // Replaces the list completely, even when no star was found again.
  copied.Assign(Stars);
  RefreshViews();
  RefreshStars();
  return true;
}

void TAstroDocument::ClearStars() {
  Stars.Clear();
  RefreshViews();
  RefreshStars();
}

void TAstroDocument::RunStarFinder(const TFindStarsParams& params) {
  TStarList found;
  FindStarsCommand(*Image_, found, params, Options().Star);
  // Replaces the star list with the finder's result.
  found.Assign(Stars);
  RefreshViews();
  RefreshStars();
}

const TStarItem* TAstroDocument::StarAt(double x, double y) const {
  const TStarItem* best = nullptr;
  double bestD2 = 0;
  // Stars are searched before points, so a star in reach wins even when a point is closer. The
  // reach is half the aperture, and at least 3 pixels.
  for (const TStarList* list : {&Stars, &Points_}) {
    for (const TStarItem& s : list->Items()) {
      const double r = std::max(3.0, s.Aperture / 2.0);
      const double dx = s.Xc - x, dy = s.Yc - y, d2 = dx * dx + dy * dy;
      if (d2 <= r * r && (!best || d2 < bestD2)) {
        best = &s;
        bestD2 = d2;
      }
    }
    if (best) return best;
  }
  return nullptr;
}

bool TAstroDocument::ApplyStarText(const TStarText& text, std::string& error) {
  TSkyPlacement place;
  // No star is looked up near a position: every entry is measured where the sky puts it.
  place.RemoveAnnotationsNear = [this](double x, double y, double radius) {
    Annotations.DeleteNear(x, y, radius);
  };
  place.AddMarker = [this](double x, double y, int32_t size, uint32_t colour) {
    Annotations.AddMarker(x, y, size, colour);
  };
  place.Measure = [this](TStarItem& star) {
    // An entry keeps its given values when its position falls outside the image.
    if (const std::optional<TStarItem> m = MeasureAt(star.X, star.Y, true)) star = *m;
  };
  // Views and star list are refreshed even on failure, since entries may already have been
  // applied.
  const bool ok = orlu::ApplyStarText(text, *Image_, Options().Star, place, Stars, error);
  RefreshViews();
  RefreshStars();
  return ok;
}

bool TAstroDocument::LoadStarFile(const std::string& path, std::string& error) {
  const TStarText text = ReadStarFile(path);
  if (!text.Ok) {
    error = text.Error;
    return false;
  }
  return ApplyStarText(text, error);
}

// ---------------------------------------------------------------------------- geometry

void TAstroDocument::Flip(bool horizontal, bool vertical, bool withWcs, bool withMask,
                          bool image, bool stars) {
  TAImage& img = *Image_;
  const int32_t w = Width(), h = Height();
  // The mask is flipped only when asked and when it has storage.
  const bool maskActive = withMask && img.Mask->HasStorage();
  if (image) {
    if (horizontal) img.FlipH(withWcs, maskActive);
    if (vertical) img.FlipV(withWcs, maskActive);
  } else {
    // Without the pixels, only the WCS and the mask are flipped, horizontal first.
    for (const bool v : {false, true}) {
      if (v ? !vertical : !horizontal) continue;
      if (withWcs && img.HasWcs) img.Wcs.FlipWCS(w, h, v);
      if (maskActive) v ? img.Mask->FlipV() : img.Mask->FlipH();
    }
  }
  // The annotations mark places in the pixels and move with them; the stars move when
  // asked (a list measured on a mirrored copy is mirrored alone).
  std::function<void(TAnnotationList&)> annotations;
  // Annotations follow only when the pixels flip.
  if (image)
    annotations = [&](TAnnotationList& a) {
      if (horizontal) a.FlipHorizontal(w);
      if (vertical) a.FlipVertical(h);
    };
  TPositionMap starMap;
  if (stars)
    starMap = [&](double& x, double& y) {
      // With w = 100, x = 10 becomes 89.
      if (horizontal) x = w - 1 - x;
      if (vertical) y = h - 1 - y;
    };
  // MoveMarks also records the marks as they were before the flip in the newest snapshot.
  MoveMarks(annotations, starMap);
  SetModified();
  RefreshViews();
  if (stars) RefreshStars();
}

// ---------------------------------------------------------------------------- undo

const TAImage& TAstroDocument::UndoImage() const {
  // The swap image comes first, since it is the one UndoRedo would bring back.
  if (SwapImage_) return *SwapImage_;
  if (const TAImage* s = Undo_.Item(0)) return *s;
  throw EOrluError("Undo TempUndoImage");
}

bool TAstroDocument::UndoSameSize() const {
  return CanUndo() && UndoImage().SameSize(*Image_, false);
}

bool TAstroDocument::UndoSameKind() const { return CanUndo() && UndoImage().SameKind(*Image_); }

void TAstroDocument::TakeSnapshot() {
  const TAImage& cur = *Image_;
  // Read on every call, so a changed option takes effect with the next snapshot.
  const int32_t levels = UndoLevels(Options());
  // The object that would be overwritten: the swap image, else the oldest kept snapshot
  // once the store is full. It is only reused when it has the image's size and kind, so
  // that every allocation comes before it changes; otherwise a fresh copy is made and the
  // object dropped after success. A failed copy leaves store and swap slot as they were.
  TAImage* reuse = nullptr;
  int32_t reuseIndex = -1;
  // Taking a snapshot while a swap image is held gives up the redo: that image becomes the
  // snapshot's storage.
  if (SwapImage_) {
    reuse = SwapImage_.get();
  } else if (Undo_.Count() >= levels) {
    // When the store is full, the oldest kept level is reused.
    reuseIndex = levels - 1;
    reuse = Undo_.Item(reuseIndex);
  }
  if (reuse && reuse->SameSize(cur, true)) {
    if (!CopyIntoSameSize(cur, *reuse)) ThrowOutOfMemory();
    reuse->SerialId = cur.SerialId;
    // A new snapshot starts without recorded marks; MoveMarks fills them only when a later edit
    // moves marks.
    reuse->AnnotationLines.reset();
    reuse->StarLists.reset();
    // Reused storage becomes the newest entry: a full list [a,b,c] with c refilled becomes
    // [c,a,b].
    if (SwapImage_)
      Undo_.InsertFront(std::move(SwapImage_));
    else
      Undo_.MoveToFront(reuseIndex);
    return;
  }
  std::unique_ptr<TAImage> fresh = FreshCopy(cur);
  if (!fresh) ThrowOutOfMemory();
  fresh->SerialId = cur.SerialId;
  fresh->AnnotationLines.reset();
  fresh->StarLists.reset();
  Undo_.InsertFront(std::move(fresh));
  // The insertion shifted the old index by one: [a,b,c] with c of another size becomes
  // [new,a,b,c], and Take(3) leaves [new,a,b].
  if (SwapImage_)
    SwapImage_.reset();
  else if (reuseIndex >= 0)
    Undo_.Take(reuseIndex + 1);
}

namespace {

// Maps every record's pixel and centroid; records landing outside a w × h image go.
void MoveStarList(TStarList& list, const TAstroDocument::TPositionMap& map, int32_t w,
                  int32_t h) {
  // Walks backwards so that deleting a record does not skip the next one.
  for (int32_t i = list.ItemCount() - 1; i >= 0; --i) {
    TStarItem& s = *list.Item(i);
    double x = s.X, y = s.Y, xc = s.Xc, yc = s.Yc;
    map(x, y);
    map(xc, yc);
    // Positions must round into 0 to w − 1 (and 0 to h − 1); written as a negated range, so NaN
    // positions are dropped too.
    if (!(xc > -0.5 && xc < w - 0.5 && yc > -0.5 && yc < h - 0.5) ||
        !(x > -0.5 && x < w - 0.5 && y > -0.5 && y < h - 0.5)) {
      list.Delete(i);
      continue;
    }
    s.X = Round(x);
    s.Y = Round(y);
    s.Xc = float(xc);
    s.Yc = float(yc);
  }
}

}  // namespace

// The stars and marked points as they were before an edit moved them, kept in a snapshot.
struct TStarLists {
  TStarList Stars, Points;
};

void TAstroDocument::MoveMarks(const std::function<void(TAnnotationList&)>& annotations,
                               const TPositionMap& stars) {
  // Every TakeSnapshot clears the swap slot, so while it is held no snapshot shows the state just
  // before this move, and nothing is recorded.
  TAImage* snap = SwapImage_ ? nullptr : Undo_.Item(0);
  if (annotations && !Annotations.IsEmpty()) {
    std::vector<std::string> before = Annotations.ToLines();
    annotations(Annotations);
    // Only the first move after a snapshot is recorded; later moves keep the earliest state.
    if (snap && !snap->AnnotationLines) snap->AnnotationLines = std::move(before);
  }
  if (stars && (Stars.ItemCount() > 0 || Points_.ItemCount() > 0)) {
    if (snap && !snap->StarLists) {
      auto before = std::make_shared<TStarLists>();
      Stars.Assign(before->Stars);
      Points_.Assign(before->Points);
      snap->StarLists = std::move(before);
    }
    MoveStarList(Stars, stars, Width(), Height());
    MoveStarList(Points_, stars, Width(), Height());
    PointsChanged = 1;
    RefreshStars();
  }
}

void TAstroDocument::SwapMarks(TAImage& incoming, TAImage& outgoing) {
  // When the incoming image has no record, the marks did not move between the two states and stay
  // as they are; the outgoing image then needs no record.
  outgoing.AnnotationLines.reset();
  if (incoming.AnnotationLines) {
    outgoing.AnnotationLines = Annotations.ToLines();
    const bool modified = Annotations.Modified;
    Annotations.FromLines(*incoming.AnnotationLines);
    // Going back to other positions is a change of the document like any other.
    Annotations.Modified = modified || *outgoing.AnnotationLines != *incoming.AnnotationLines;
    incoming.AnnotationLines.reset();
  }
  outgoing.StarLists.reset();
  if (incoming.StarLists) {
    // The current lists go into the outgoing image and the recorded ones become current, so
    // swapping back restores them.
    auto now = std::make_shared<TStarLists>();
    Stars.Assign(now->Stars);
    Points_.Assign(now->Points);
    incoming.StarLists->Stars.Assign(Stars);
    incoming.StarLists->Points.Assign(Points_);
    outgoing.StarLists = std::move(now);
    incoming.StarLists.reset();
    PointsChanged = 1;
    RefreshStars();
  }
}

bool TAstroDocument::UndoRedo() {
  // The swap image means a redo; otherwise the newest snapshot is undone.
  TAImage* undoImage = SwapImage_ ? SwapImage_.get() : Undo_.Item(0);
  if (!undoImage) return false;
  TAImage& undo = *undoImage;
  SwapMarks(undo, *Image_);
  // A mask removed in the current state stays removed after the swap.
  if (!Image_->Mask->HasStorage() && undo.Mask->HasStorage()) undo.Mask->Release();
  // Two calls return to the start: with Undo_ = [a] and image X, the first gives image a with X in
  // the swap slot; the second gives image X with Undo_ = [a].
  if (SwapImage_) {
    Undo_.InsertFront(std::move(Image_));
    Image_ = std::move(SwapImage_);
  } else {
    SwapImage_ = std::move(Image_);
    Image_ = Undo_.Take(0);
  }
  return true;
}

void TAstroDocument::Compare() {
  // Only images of the same size are compared, so the view need not be rebuilt.
  if (!CanUndo() || !UndoSameSize()) return;
  UndoRedo();
  try {
    // The views draw the earlier image; the document swaps back whether drawing succeeds or
    // throws.
    RefreshViews();
  } catch (...) {
    UndoRedo();
    throw;
  }
  UndoRedo();
}

void TAstroDocument::RestoreAndFree() {
  if (!CanUndo()) throw EOrluError("Undo restore and free: NIL");
  if (SwapImage_) throw EOrluError("Undo restore and free: SwapImage");
  TAImage* snap = Undo_.Item(0);
  if (!snap) throw EOrluError("Undo restore and free: NIL");
  // Marks are swapped first, then the records are dropped, since this restore is not redoable.
  SwapMarks(*snap, *Image_);
  Image_->AnnotationLines.reset();
  Image_->StarLists.reset();
  // For the same size and kind, the pixels are copied back into the existing object, which keeps
  // its identity, and the snapshot is dropped.
  if (snap->SameSize(*Image_, true)) {
    if (!CopyIntoSameSize(*snap, *Image_)) ThrowOutOfMemory();
    Undo_.Take(0);
  } else {
    // The operation changed the size: copying back would need new memory that may fail
    // half-way; the snapshot object itself becomes the image instead.
    std::unique_ptr<TAImage> img = Undo_.Take(0);
    // The restored image keeps the document's serial id.
    img->SerialId = Image_->SerialId;
    Image_ = std::move(img);
  }
}

// Copies only the pixels back; snapshots and swap slot stay as they are.
void TAstroDocument::RestorePixels() { UndoImage().CopyPixels(*Image_); }

void TAstroDocument::UndoToLevel(int32_t k) {
  if (k <= 0 || Undo_.Empty()) return;
  // A k beyond the store is clamped, so it reaches the oldest level.
  k = Clamp(k, 1, Undo_.Count());
  if (!Undo_.Item(k - 1)) return;
  // The marks as they were at that level: kept by the earliest edit after it that moved
  // them (the annotations and the stars each by their own).
  TAImage at;
  for (int32_t j = k - 1; j >= 0; --j) {
    TAImage* s = Undo_.Item(j);
    if (s && s->AnnotationLines && !at.AnnotationLines)
      at.AnnotationLines.swap(s->AnnotationLines);
    if (s && s->StarLists && !at.StarLists) at.StarLists.swap(s->StarLists);
  }
  // The current marks land in Image_'s records, and Image_ becomes the swap image, so UndoRedo can
  // bring both back.
  SwapMarks(at, *Image_);
  SwapImage_ = std::move(Image_);
  // Release leaves an empty slot at k − 1; RemoveFront(k) erases it with the newer levels: with
  // Undo_ = [a,b,c] and k = 2, the image becomes b and Undo_ becomes [c].
  Image_ = Undo_.Release(k - 1);
  Image_->AnnotationLines.reset();
  Image_->StarLists.reset();
  Undo_.RemoveFront(k);
}

void TAstroDocument::DropSnapshot() {
  // Drops the redo image and the newest snapshot together.
  SwapImage_.reset();
  Undo_.RemoveFront(1);
}

const THistoryList* TAstroDocument::HistoryAtLevel(int32_t k) const {
  // Level 0 is the current image; a level k from 1 to SnapshotCount() − 1 reads snapshot k − 1;
  // any other level gives nullptr.
  if (k == 0) return &Image_->History;
  if (k < 1 || k > SnapshotCount() - 1) return nullptr;
  const TAImage* s = Undo_.Item(k - 1);
  return s ? &s->History : nullptr;
}

}  // namespace orlu
