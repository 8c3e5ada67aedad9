/*
 * Tests of the image document: the undo store with its snapshots and swap image, generated and
 * duplicate file names, the cards written before saving, saving and reopening, window and observer
 * hooks, selections, and a few size and time helpers. Options, the naming counters, the remembered
 * selection, the allocation-failure hook and the document host are all process-wide. DocumentTest
 * resets or restores them around each test so nothing leaks between tests. Fake host, window, tool
 * window and header editor classes record the calls they receive so the tests can count them.
 */
#include "document/uAstroDoc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/PixelMemory.h"
#include "fits/ImaFiles.h"
#include "options/uQuorvane.h"

using namespace orlu;

namespace {

// Creates a fresh folder for one test and removes it on destruction.
class TTempDir {
 public:
  TTempDir() {
    // The static counter keeps folders distinct when one process creates several.
    static std::atomic<int> counter{0};
    Path_ = std::filesystem::temp_directory_path() /
            ("orlu-doc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(Path_);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside a destructor.
    std::filesystem::remove_all(Path_, ec);
  }
  // The trailing slash lets callers append a file name directly.
  std::string Folder() const { return Path_.string() + "/"; }
  // Writes a one-byte file to occupy a name on disk, and returns its full path.
  std::string Touch(const std::string& name) const {
    std::ofstream(Folder() + name) << "x";
    return Folder() + name;
  }

 private:
  std::filesystem::path Path_;
};

// Options and process-wide naming state restored after each test.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = Options();
    // Naming counters restart, so generated names begin at 01 in every test.
    TAstroDocument::ResetNaming();
    RememberedSelection() = TSelectionMemory();
  }
  void TearDown() override {
    Options() = Saved_;
    // A count of 0 cancels any allocation failure still pending from the test.
    FailNextPixelAllocations(0);
    SetDocumentHost(nullptr);
  }

 private:
  TQVOptions Saved_;
};

// The last NewDocument argument is true, which keeps an allocation failure from being shown
// through the host (see NewDocumentReportsOutOfMemoryUnlessQuiet).
std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour, float v) {
  auto doc = TAstroDocument::NewDocument(w, h, colour, true);
  doc->Image().Fill(v);
  return doc;
}

// Every fill here is uniform, so pixel (0, 0) tells which state an image holds.
float V(const TAImage& img) { return img.Value(0, 0); }

// An operation as a filter runs it: snapshot first, then the change.
void Operation(TAstroDocument& doc, float v) {
  doc.TakeSnapshot();
  doc.Image().Fill(v);
}

// ============================================================================ undo

struct UndoStep {
  char Kind;  // 'o' operation (arg = value), 'u' Undo/Redo, 'l' UndoToLevel(arg)
  int32_t Arg;
  float Current;  // value of the image afterwards
  int32_t Count;  // snapshots afterwards
  bool Swap;      // swap image present afterwards
};

struct UndoCase {
  const char* Name;
  int32_t Levels;
  std::vector<UndoStep> Steps;
};

// The swap image holds the state that was undone, and a further UndoRedo with it present redoes.
// In the first case, undo after A (1) and B (2) shows 1 with the swap holding 2, and the next
// UndoRedo brings 2 back with no swap.
TEST_F(DocumentTest, UndoSequencesFollowTheStoreRules) {
  const std::vector<UndoCase> cases = {
      {"L1: A, B, undo shows A, redo shows B", 1,
       {{'o', 1, 1, 1, false}, {'o', 2, 2, 1, false}, {'u', 0, 1, 0, true},
        {'u', 0, 2, 1, false}}},
      {"L1: A, undo, C drops A; undo returns before C", 1,
       {{'o', 1, 1, 1, false}, {'u', 0, 0, 0, true}, {'o', 3, 3, 1, false},
        {'u', 0, 0, 0, true}, {'u', 0, 3, 1, false}}},
      {"L5: five operations, UndoToLevel(3), then redo to the newest", 5,
       {{'o', 1, 1, 1, false}, {'o', 2, 2, 2, false}, {'o', 3, 3, 3, false},
        {'o', 4, 4, 4, false}, {'o', 5, 5, 5, false}, {'l', 3, 2, 2, true},
        {'u', 0, 5, 3, false}}},
      {"L5: a sixth operation recycles the oldest", 5,
       {{'o', 1, 1, 1, false}, {'o', 2, 2, 2, false}, {'o', 3, 3, 3, false},
        {'o', 4, 4, 4, false}, {'o', 5, 5, 5, false}, {'o', 6, 6, 5, false},
        {'l', 5, 1, 0, true}, {'u', 0, 6, 1, false}}},
      {"L5: level beyond the count is clamped; level 0 does nothing", 5,
       {{'o', 1, 1, 1, false}, {'o', 2, 2, 2, false}, {'l', 0, 2, 2, false},
        {'l', 9, 0, 0, true}, {'u', 0, 2, 1, false}}},
      {"empty store: Undo/Redo and UndoToLevel do nothing", 5,
       {{'u', 0, 0, 0, false}, {'l', 1, 0, 0, false}}},
      {"L5: undo, then an operation takes the swap image as its snapshot", 5,
       {{'o', 1, 1, 1, false}, {'o', 2, 2, 2, false}, {'u', 0, 1, 1, true},
        {'o', 7, 7, 2, false}, {'u', 0, 1, 1, true}, {'u', 0, 7, 2, false}}},
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The level is read from the options when snapshots are taken, so it is set before the
    // document is made.
    Options().Misc.UndoLevels64 = c.Levels;
    auto doc = MakeDoc(4, 3, false, 0);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const UndoStep& s = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (s.Kind == 'o') Operation(*doc, float(s.Arg));
      if (s.Kind == 'u') doc->UndoRedo();
      if (s.Kind == 'l') doc->UndoToLevel(s.Arg);
      EXPECT_EQ(V(doc->Image()), s.Current);
      EXPECT_EQ(doc->SnapshotCount(), s.Count);
      EXPECT_EQ(doc->SwapImage() != nullptr, s.Swap);
      // Undo stays possible while either a snapshot or a swap image exists.
      EXPECT_EQ(doc->CanUndo(), s.Count > 0 || s.Swap);
    }
  }
}

// UndoLevels clamps the setting into [1, kMaxUndoLevels].
TEST_F(DocumentTest, UndoLevelsFromTheSettingsAreHeldInRange) {
  TQVOptions o;
  for (auto [set, want] : std::vector<std::pair<int32_t, int32_t>>{
           {5, 5}, {0, 1}, {-3, 1}, {1, 1}, {kMaxUndoLevels, kMaxUndoLevels}, {1000000, kMaxUndoLevels}}) {
    o.Misc.UndoLevels64 = set;
    EXPECT_EQ(UndoLevels(o), want) << set;
  }
  // A level of 0 in the settings still keeps one snapshot to undo to.
  Options().Misc.UndoLevels64 = 0;
  auto doc = MakeDoc(4, 3, false, 0);
  Operation(*doc, 1);
  Operation(*doc, 2);
  // With the level at 0, only the state before the second operation remains.
  EXPECT_EQ(doc->SnapshotCount(), 1);
  EXPECT_EQ(V(doc->UndoImage()), 1);
}

// With two levels, the third operation reuses the oldest snapshot object instead of allocating a
// new one.
TEST_F(DocumentTest, SnapshotsRecycleTheOldestObjectAndCarryTheSerialId) {
  Options().Misc.UndoLevels64 = 2;
  auto doc = MakeDoc(4, 3, true, 0);
  Operation(*doc, 1);
  Operation(*doc, 2);
  // Item(1) is the older of the two snapshots.
  const TAImage* oldest = doc->Undo().Item(1);
  Operation(*doc, 3);
  EXPECT_EQ(doc->Undo().Item(0), oldest);  // reused, not reallocated
  EXPECT_EQ(V(*doc->Undo().Item(0)), 2);
  // The snapshot takes the image's SerialId and colour kind along with its pixels.
  EXPECT_EQ(doc->Undo().Item(0)->SerialId, doc->Image().SerialId);
  EXPECT_TRUE(doc->Undo().Item(0)->IsColour());
}

// Of the two snapshots, the older one is grey; the newer one is colour and has a mask.
TEST_F(DocumentTest, UndoRedoSwitchesColourKindAndDropsAStaleMask) {
  auto doc = MakeDoc(6, 5, false, 4);
  doc->TakeSnapshot();
  doc->Image().SetColour(true);
  ASSERT_TRUE(doc->Image().Mask->Allocate());
  // The snapshot has the mask; the image loses it before Undo/Redo.
  doc->TakeSnapshot();
  doc->Image().Mask->Release();
  EXPECT_TRUE(doc->UndoImage().Mask->HasStorage());
  ASSERT_TRUE(doc->UndoRedo());
  // The state brought back comes without the mask storage that its snapshot had.
  EXPECT_FALSE(doc->Image().Mask->HasStorage());
  ASSERT_TRUE(doc->UndoRedo());
  // Level 2 is the grey state, taken before the switch to colour.
  doc->UndoToLevel(2);
  EXPECT_FALSE(doc->Image().IsColour());
  doc->UndoRedo();
  EXPECT_TRUE(doc->Image().IsColour());
}

// With one allocation made to fail, TakeSnapshot must raise and leave every snapshot object, value
// and mask, the swap image and the current image exactly as they were. The cases cover a new
// snapshot object, recycling at the same size and at another size, and reuse of the swap image at
// the same size and at another size.
TEST_F(DocumentTest, FailedSnapshotLeavesStoreAndSwapAsTheyWere) {
  struct FailCase {
    const char* Name;
    std::function<void(TAstroDocument&)> Prepare;  // builds the store, then the change
  };
  // The 9×7 image cannot reuse a 5×4 buffer, so the next snapshot must allocate.
  auto bigger = [](TAstroDocument& d) {
    auto img = std::make_unique<TAImage>();
    img->SetSize(9, 7, d.IsColour());
    img->Fill(50);
    d.ReplaceImage(std::move(img), true);
  };
  const std::vector<FailCase> cases = {
      {"new snapshot object", [](TAstroDocument& d) { Operation(d, 1); }},
      {"recycled snapshot of the same size, mask to copy",
       [](TAstroDocument& d) {
         Options().Misc.UndoLevels64 = 1;
         Operation(d, 1);
         ASSERT_TRUE(d.Image().Mask->Allocate());
       }},
      {"recycled snapshot of another size",
       [&](TAstroDocument& d) {
         Options().Misc.UndoLevels64 = 1;
         Operation(d, 1);
         bigger(d);
       }},
      {"swap image of the same size",
       [](TAstroDocument& d) {
         Operation(d, 1);
         d.UndoRedo();
         ASSERT_TRUE(d.Image().Mask->Allocate());
       }},
      {"swap image of another size",
       [&](TAstroDocument& d) {
         d.TakeSnapshot();
         bigger(d);
         d.UndoRedo();
       }},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Options().Misc.UndoLevels64 = 5;
    auto doc = MakeDoc(5, 4, true, 0);
    c.Prepare(*doc);
    std::vector<const TAImage*> before;
    std::vector<float> values;
    for (int32_t i = 0; i < doc->SnapshotCount(); ++i) {
      before.push_back(doc->Undo().Item(i));
      values.push_back(V(*doc->Undo().Item(i)));
    }
    const TAImage* swap = doc->SwapImage();
    const float swapValue = swap ? V(*swap) : -1;
    const bool swapMask = swap && swap->Mask->HasStorage();
    const TAImage* current = &doc->Image();
    // Set just before the call, so only the snapshot's own allocation fails.
    FailNextPixelAllocations(1);
    try {
      doc->TakeSnapshot();
      ADD_FAILURE() << "no error raised";
    } catch (const EOrluError& e) {
      EXPECT_STREQ(e.what(), kOutOfMemoryText);
    }
    FailNextPixelAllocations(0);
    ASSERT_EQ(doc->SnapshotCount(), int32_t(before.size()));
    for (int32_t i = 0; i < doc->SnapshotCount(); ++i) {
      EXPECT_EQ(doc->Undo().Item(i), before[size_t(i)]);
      EXPECT_EQ(V(*doc->Undo().Item(i)), values[size_t(i)]);
      EXPECT_FALSE(doc->Undo().Item(i)->Mask->HasStorage());
    }
    EXPECT_EQ(doc->SwapImage(), swap);
    if (swap) {
      EXPECT_EQ(V(*doc->SwapImage()), swapValue);
      EXPECT_EQ(doc->SwapImage()->Mask->HasStorage(), swapMask);
    }
    EXPECT_EQ(&doc->Image(), current);
    // The store still works once memory is back.
    const float now = V(doc->Image());
    // A snapshot that succeeds clears the swap image, so there is nothing left to redo.
    doc->TakeSnapshot();
    EXPECT_EQ(V(doc->UndoImage()), now);
    EXPECT_EQ(doc->SwapImage(), nullptr);
  }
}

// RestoreAndFree puts back the newest snapshot and removes it from the store. It raises when there
// is no snapshot, and when a swap image is present.
TEST_F(DocumentTest, RestoreAndFreeAndItsErrors) {
  auto doc = MakeDoc(4, 4, false, 0);
  try {
    doc->RestoreAndFree();
    ADD_FAILURE();
  } catch (const EOrluError& e) {
    EXPECT_STREQ(e.what(), "Undo restore and free: NIL");
  }
  // UndoImage also raises on an empty store.
  EXPECT_THROW(doc->UndoImage(), EOrluError);
  Operation(*doc, 1);
  Operation(*doc, 2);
  doc->RestoreAndFree();
  EXPECT_EQ(V(doc->Image()), 1);
  EXPECT_EQ(doc->SnapshotCount(), 1);
  doc->UndoRedo();
  try {
    doc->RestoreAndFree();
    ADD_FAILURE();
  } catch (const EOrluError& e) {
    EXPECT_STREQ(e.what(), "Undo restore and free: SwapImage");
  }
  // A cancelled operation that had changed the size gets the old image back whole.
  doc->UndoRedo();
  // The following ReplaceImage changes size and colour kind; RestoreAndFree must bring back both.
  doc->TakeSnapshot();
  auto big = std::make_unique<TAImage>();
  big->SetSize(10, 10, true);
  doc->ReplaceImage(std::move(big), false);
  doc->RestoreAndFree();
  EXPECT_EQ(doc->Width(), 4);
  EXPECT_FALSE(doc->IsColour());
  EXPECT_EQ(V(doc->Image()), 1);
}

// Compare ends with the same image object, one snapshot and no swap. RestorePixels copies the
// snapshot's pixels back, and DropSnapshot removes the snapshot.
TEST_F(DocumentTest, CompareRestoresTheCurrentStateAndDropSnapshotFrees) {
  auto doc = MakeDoc(4, 4, false, 0);
  Operation(*doc, 3);
  const TAImage* current = &doc->Image();
  doc->Compare();
  EXPECT_EQ(&doc->Image(), current);
  EXPECT_EQ(doc->SnapshotCount(), 1);
  EXPECT_EQ(doc->SwapImage(), nullptr);
  doc->Image().Fill(8);
  doc->RestorePixels();
  EXPECT_EQ(V(doc->Image()), 0);
  doc->DropSnapshot();
  EXPECT_FALSE(doc->CanUndo());
}

// Level 0 is the current image with three history entries, and each higher level is one snapshot
// back. Only levels from 0 to SnapshotCount − 1 answer; the others give nullptr.
TEST_F(DocumentTest, HistoryAtLevelListsTheStatesOfTheUndoDialog) {
  auto doc = MakeDoc(4, 4, false, 0);
  for (int32_t code : {0, 2, 4}) {
    doc->TakeSnapshot();
    doc->Image().History.Add(code, false);
  }
  ASSERT_EQ(doc->SnapshotCount(), 3);
  EXPECT_EQ(doc->HistoryAtLevel(0)->Count(), 3);
  EXPECT_EQ(doc->HistoryAtLevel(1)->Count(), 2);
  EXPECT_EQ(doc->HistoryAtLevel(2)->Count(), 1);
  EXPECT_EQ(doc->HistoryAtLevel(3), nullptr);
  EXPECT_EQ(doc->HistoryAtLevel(-1), nullptr);
  // Entry 1 names the second operation; choosing it goes to the state before it.
  doc->UndoToLevel(1 + 1);
  EXPECT_EQ(doc->Image().History.Count(), 1);
}

// ============================================================================ naming

TEST_F(DocumentTest, GeneratedNamesCountPerKindAndSkipFilesOnDisk) {
  // The new name keeps the folder of the old file name.
  TTempDir dir;
  auto doc = MakeDoc(2, 2, false, 0);
  doc->SetFileName(dir.Folder() + "x.fit");
  std::vector<std::string> names;
  // Each kind counts on its own: three kind-0 names reach NoName03 while Flat, Dark and Mask stay
  // at 01.
  for (int32_t kind : {0, 0, 2, 0, 1, 5}) {
    doc->MakeName(kind);
    names.push_back(doc->FileNamePart());
    EXPECT_EQ(doc->FileName(), dir.Folder() + names.back());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NoName01.fit", "NoName02.fit", "Flat01.fit",
                                             "NoName03.fit", "Dark01.fit", "Mask01.fit"}));
  // Names already on disk are skipped, so the next kind-0 name jumps from 04 to 06.
  dir.Touch("NoName04.fit");
  dir.Touch("NoName05.fit");
  doc->MakeName(0);
  EXPECT_EQ(doc->FileNamePart(), "NoName06.fit");
  // The counter runs to 100, then starts again at 1.
  TAstroDocument::ResetNaming();
  // Numbers have at least two digits, and the counter wraps from 100 back to 01.
  for (int i = 0; i < 99; ++i) doc->MakeName(3);
  EXPECT_EQ(doc->FileNamePart(), "FDark99.fit");
  doc->MakeName(3);
  EXPECT_EQ(doc->FileNamePart(), "FDark100.fit");
  doc->MakeName(3);
  EXPECT_EQ(doc->FileNamePart(), "FDark01.fit");
}

// A duplicate adds or raises a two-digit "-NN" suffix starting at 02, and −99 wraps to 02. A
// suffix of 00 or of letters does not count as a number, so a new suffix is appended. A name
// without a usable stem, or a generated NoName, becomes a fresh untitled name.
TEST_F(DocumentTest, DuplicateNames) {
  struct NameCase {
    std::string Name;
    std::vector<std::string> OnDisk;
    std::vector<std::string> Expected;  // successive duplicates of Name
  };
  const std::vector<NameCase> cases = {
      {"image.fits", {}, {"image-02.fits", "image-03.fits"}},
      {"ab.fit", {}, {"ab-02.fit"}},
      {"abc", {}, {"NoName01.fit"}},
      {"a.fit", {}, {"NoName01.fit"}},  // first dot before position 3
      {"NoName07.fit", {}, {"NoName01.fit"}},
      {"M31-02.fit", {}, {"M31-03.fit", "M31-04.fit"}},
      {"M31-99.fit", {}, {"M31-02.fit"}},
      {"x-00.fit", {}, {"x-00-02.fit"}},  // "00" is no number above 0
      {"x-ab.fit", {}, {"x-ab-02.fit"}},
      {"my.file.fits", {}, {"my.file-02.fits"}},
      {"M31.fit", {"M31-02.fit", "M31-04.fit"}, {"M31-03.fit", "M31-05.fit"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Counters and names remembered from the previous case are cleared. Within a case, the second
    // duplicate of the same name gets the next number.
    TAstroDocument::ResetNaming();
    TTempDir dir;
    for (const std::string& f : c.OnDisk) dir.Touch(f);
    for (const std::string& want : c.Expected) {
      auto doc = MakeDoc(2, 2, false, 0);
      doc->SetFileName(dir.Folder() + c.Name);
      doc->MakeDuplicateName();
      EXPECT_EQ(doc->FileName(), dir.Folder() + want);
    }
  }
}

// Only 98 suffixes exist (02…99) and one is taken on disk, so 97 distinct duplicates fit and the
// 98th falls back to an untitled name.
TEST_F(DocumentTest, DuplicateNamesRunOutIntoAnUntitledName) {
  TTempDir dir;
  dir.Touch("M31-50.fit");  // one of the 98 names is taken on disk
  std::set<std::string> seen;
  auto doc = MakeDoc(2, 2, false, 0);
  for (int i = 0; i < 97; ++i) {
    doc->SetFileName(dir.Folder() + "M31.fit");
    doc->MakeDuplicateName();
    EXPECT_NE(doc->FileNamePart(), "M31-50.fit");
    EXPECT_TRUE(seen.insert(doc->FileNamePart()).second) << doc->FileNamePart();
  }
  doc->SetFileName(dir.Folder() + "M31.fit");
  doc->MakeDuplicateName();
  EXPECT_EQ(doc->FileName(), dir.Folder() + "NoName01.fit");
}

TEST_F(DocumentTest, FileNameHelpers) {
  // FrameFileName inserts "_n" before the extension, except for frame 1. A dot in the folder part
  // is not taken as an extension.
  EXPECT_EQ(TAstroDocument::FrameFileName("/d/cube.fits", 3), "/d/cube_3.fits");
  EXPECT_EQ(TAstroDocument::FrameFileName("/d/cube.fits", 1), "/d/cube.fits");
  EXPECT_EQ(TAstroDocument::FrameFileName("/d.x/cube", 2), "/d.x/cube_2");
  auto doc = MakeDoc(2, 2, false, 0);
  doc->SetFileName("/data/M31.fit");
  EXPECT_EQ(doc->Title(), "#0 M31.fit");
  // The extension may be given with or without its dot.
  EXPECT_EQ(doc->SuggestedFileName(".png"), "M31.png");
  EXPECT_EQ(doc->SuggestedFileName("jpg"), "M31.jpg");
  // Rename keeps the folder and changes only the name.
  doc->Rename("M33.fit");
  EXPECT_EQ(doc->FileName(), "/data/M33.fit");
  // Per the rows, a path with a folder is foreign unless its extension is a FITS one (case
  // ignored), and a path without a folder is never foreign.
  const std::vector<std::pair<std::string, bool>> foreign = {
      {"/d/a.jpg", true}, {"/d/a.PNG", true},  {"/d/a.fits", false}, {"/d/a.FZ", false},
      {"/d/a.fts", false}, {"/d/a", true},     {"a.jpg", false},      {"NoName01.fit", false}};
  for (const auto& [name, want] : foreign) {
    doc->SetFileName(name);
    EXPECT_EQ(doc->IsForeignFile(), want) << name;
  }
}

// ============================================================================ saving

struct KeywordCase {
  const char* Name;
  std::function<void(TQVOptions&, TAImage&)> Setup;
  std::function<void(const TFitsStrings&)> Check;
};

// Each case starts from default options and a minimal header, then PrepareSave writes the
// save-time cards. The defaults add CREATOR, keep existing observatory cards, and write the
// visualization and ROWORDER cards.
TEST_F(DocumentTest, SaveTimeKeywords) {
  auto all = [](TQVOptions& o) {
    o.File.AddObsKeysOnSave = true;
    o.File.AddInsKeysOnSave = true;
    o.Observatory.Origin = "Hill";
    o.Observatory.Observer = "Bob";
    o.Observatory.Telescope = "Newton";
    o.Observatory.Camera = "Cam";
  };
  const std::vector<KeywordCase> cases = {
      {"CREATOR added when missing", [](TQVOptions&, TAImage&) {},
       [](const TFitsStrings& h) { EXPECT_EQ(h.GetString("CREATOR"), "OrluFV 4.0"); }},
      {"CREATOR kept when present",
       [](TQVOptions&, TAImage& i) { i.Header.SetString("CREATOR", "Other", true); },
       [](const TFitsStrings& h) { EXPECT_EQ(h.GetString("CREATOR"), "Other"); }},
      {"no CREATOR without the option",
       [](TQVOptions& o, TAImage&) { o.File.AddCreatorKey = false; },
       [](const TFitsStrings& h) { EXPECT_FALSE(h.HasKey("CREATOR")); }},
      {"DontOverwriteKeys keeps OBSERVER, adds a missing ORIGIN",
       [&](TQVOptions& o, TAImage& i) {
         all(o);
         i.Header.SetString("OBSERVER", "Ann", true);
       },
       [](const TFitsStrings& h) {
         EXPECT_EQ(h.GetString("OBSERVER"), "Ann");
         EXPECT_EQ(h.GetString("ORIGIN"), "Hill");
         EXPECT_EQ(h.GetString("TELESCOP"), "Newton");
         EXPECT_EQ(h.GetString("INSTRUME"), "Cam");
         // DIAMETER and FOCALLEN come from the default options, since all() does not set them.
         EXPECT_EQ(h.GetReal("DIAMETER"), 300);
         EXPECT_EQ(h.GetReal("FOCALLEN"), 1800);
         EXPECT_TRUE(h.HasKey("SITELONG"));
         EXPECT_TRUE(h.HasKey("SITELAT"));
       }},
      {"overwriting replaces OBSERVER",
       [&](TQVOptions& o, TAImage& i) {
         all(o);
         o.File.DontOverwriteKeys = false;
         i.Header.SetString("OBSERVER", "Ann", true);
       },
       [](const TFitsStrings& h) { EXPECT_EQ(h.GetString("OBSERVER"), "Bob"); }},
      {"an empty option never blanks an existing value",
       [&](TQVOptions& o, TAImage& i) {
         all(o);
         o.File.DontOverwriteKeys = false;
         o.Observatory.Observer.clear();
         o.Observatory.Origin.clear();
         i.Header.SetString("OBSERVER", "Ann", true);
       },
       [](const TFitsStrings& h) {
         EXPECT_EQ(h.GetString("OBSERVER"), "Ann");
         bool found = false;
         // ORIGIN is still written when missing, even though its option is empty.
         EXPECT_EQ(h.GetString("ORIGIN", found), "");
         EXPECT_TRUE(found);  // still written when missing
       }},
      {"no observatory cards without the option", [](TQVOptions&, TAImage&) {},
       [](const TFitsStrings& h) {
         EXPECT_FALSE(h.HasKey("ORIGIN"));
         EXPECT_FALSE(h.HasKey("TELESCOP"));
       }},
      {"visualization cards removed without AddVisuKeys",
       [](TQVOptions& o, TAImage& i) {
         o.File.AddVisuKeys = false;
         for (const char* k : {"ORLUUMIN", "ORLUUMAX", "ORLUUTYP"}) i.Header.SetReal(k, true, 1);
         i.Header.SetString("ORLUUCRV", "0 0 1 1", true);
       },
       [](const TFitsStrings& h) {
         for (const char* k : {"ORLUUMIN", "ORLUUMAX", "ORLUUTYP", "ORLUUCRV"})
           EXPECT_FALSE(h.HasKey(k)) << k;
       }},
      {"visualization cards written, curve with type 1002",
       [](TQVOptions&, TAImage& i) {
         i.Visu.Low = 10;
         i.Visu.High = 900;
         i.Visu.TransferType = kTransferCurve;
       },
       [](const TFitsStrings& h) {
         EXPECT_EQ(h.GetReal("ORLUUMIN"), 10);
         EXPECT_EQ(h.GetReal("ORLUUMAX"), 900);
         // A curve transfer is stored as type 1002.
         EXPECT_EQ(h.GetReal("ORLUUTYP"), 1002);
         // A real card, as the other programs reading it expect.
         bool found = false;
         const std::string raw = h.GetRawValue("ORLUUTYP", found);
         EXPECT_NE(raw.find_first_of(".E"), std::string::npos) << raw;
         EXPECT_TRUE(h.HasKey("ORLUUCRV"));
       }},
      {"ROWORDER replaced",
       [](TQVOptions&, TAImage& i) { i.Header.SetString("ROWORDER", "TOP-DOWN", true); },
       [](const TFitsStrings& h) { EXPECT_EQ(h.GetString("ROWORDER"), "BOTTOM-UP"); }},
      {"no ROWORDER without the option",
       [](TQVOptions& o, TAImage&) { o.File.RowOrderFITS = false; },
       [](const TFitsStrings& h) { EXPECT_FALSE(h.HasKey("ROWORDER")); }},
      {"PPOLY pair with AddPolyKeys",
       [](TQVOptions&, TAImage& i) {
         i.HasPoly = 1;
         i.Poly0 = 20;
         i.Poly1 = -1.0857;
       },
       [](const TFitsStrings& h) {
         EXPECT_EQ(h.GetReal("PPOLY0"), 20);
         EXPECT_EQ(h.GetReal("PPOLY1"), -1.0857);
       }},
      {"history cards replace the old ones",
       [](TQVOptions& o, TAImage& i) {
         o.File.SaveHistory = true;
         // The header starts with an old history record, which the image's own list replaces.
         i.Header.WriteHistory({THistoryItem().RecordLine()});
         i.History.Add(0, false, std::vector<double>{100.0});
       },
       [](const TFitsStrings& h) {
         const std::vector<std::string> lines = h.ReadHistory();
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].substr(0, 17), "Add constant: 100");
       }},
      {"an empty history removes the header's records (a cleared history stays cleared)",
       [](TQVOptions& o, TAImage& i) {
         o.File.SaveHistory = true;
         THistoryList l;
         l.Add(2, false, std::vector<double>{3.0});
         i.Header.WriteHistory(l.RecordLines());
         // A plain HISTORY line is not a record, so it survives a cleared history.
         i.Header.AddHistory("written by another program");
       },
       [](const TFitsStrings& h) {
         EXPECT_EQ(h.ReadHistory().size(), 0u);
         EXPECT_NE(h.Text().find("HISTORY written by another program"), std::string::npos);
       }},
      {"without SaveHistory the header's records stay",
       [](TQVOptions& o, TAImage& i) {
         o.File.SaveHistory = false;
         THistoryList l;
         l.Add(2, false, std::vector<double>{3.0});
         i.Header.WriteHistory(l.RecordLines());
       },
       [](const TFitsStrings& h) { EXPECT_EQ(h.ReadHistory().size(), 1u); }},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQVOptions o;
    auto doc = MakeDoc(3, 2, false, 5);
    doc->Image().Header.InitMinimal();
    c.Setup(o, doc->Image());
    doc->PrepareSave(o);
    c.Check(doc->Image().Header);
  }
}

// Header window with edits waiting to be applied.
class FakeHeaderEdits : public IHeaderEdits {
 public:
  bool Pending = true;
  bool HasPendingEdits() const override { return Pending; }
  // Clears the pending flag, so the edits are applied only once.
  void ApplyPendingEdits(TFitsStrings& h) override {
    // The edited text replaces the whole header, as the header window does.
    h.Clear();
    h.InitMinimal();
    h.SetString("OBJECT", "edited", true);
    Pending = false;
  }
  void DiscardPendingState() override { Pending = false; }
};

// Pending edits replace the whole header, so PrepareSave must apply them before adding CREATOR and
// history, or those cards would be wiped.
TEST_F(DocumentTest, PendingHeaderEditsComeBeforeTheSaveCards) {
  TQVOptions o;
  o.File.SaveHistory = true;
  auto doc = MakeDoc(3, 2, false, 5);
  doc->Image().History.Add(0, false, std::vector<double>{1.0});
  FakeHeaderEdits edits;
  doc->SetHeaderEditor(&edits);
  EXPECT_TRUE(doc->IsModified());
  doc->PrepareSave(o);
  const TFitsStrings& h = doc->Image().Header;
  EXPECT_EQ(h.GetString("OBJECT"), "edited");
  EXPECT_TRUE(h.HasKey("CREATOR"));
  EXPECT_EQ(h.ReadHistory().size(), 1u);
  edits.Pending = true;
  doc->SetModified();
  // MarkUnmodified also clears the editor's pending state; otherwise the pending edits would keep
  // the document modified.
  doc->MarkUnmodified();
  EXPECT_FALSE(doc->IsModified());
  doc->SetHeaderEditor(nullptr);
}

// SaveData applies pending header edits even when the save fails or writes only a view. Only a
// successful data save clears the modified state.
TEST_F(DocumentTest, AppliedHeaderEditsKeepTheDocumentModifiedUntilADataSave) {
  TTempDir dir;
  struct Row {
    const char* name;
    std::string path;
    TWriterKind writer;
    bool modifiedAfter;
  };
  const Row rows[] = {
      {"save into a missing folder fails", dir.Folder() + "missing/out.fits", TWriterKind::FitsData,
       true},
      {"a view save writes no data", dir.Folder() + "view.png", TWriterKind::ViewPng8, true},
      {"a data save", dir.Folder() + "out.fits", TWriterKind::FitsData, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TQVOptions o;
    auto doc = MakeDoc(3, 2, false, 5);
    doc->MarkUnmodified();
    FakeHeaderEdits edits;
    doc->SetHeaderEditor(&edits);
    // Pending edits alone make the document modified.
    ASSERT_TRUE(doc->IsModified());
    doc->SaveData(r.path, r.writer, false, o);
    EXPECT_EQ(doc->Image().Header.GetString("OBJECT"), "edited");
    // The window has nothing pending any more: the document itself carries the edits.
    doc->SetHeaderEditor(nullptr);
    EXPECT_EQ(doc->IsModified(), r.modifiedAfter);
  }
}

// Pixel (x, y) holds 100·y + x, so (3, 2) holds 203.
TEST_F(DocumentTest, RoundTripOpenChangeUndoRedoSaveReopen) {
  TTempDir dir;
  const std::string in = dir.Folder() + "in.fits";
  {
    TAImage img;
    img.SetSize(7, 5, false);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) img.SetAll(x, y, float(100 * y + x));
    img.Header.SetString("OBJECT", "M42", true);
    ASSERT_TRUE(WriteFits(img, in, false));
  }
  Options().File.SaveHistory = true;
  std::string error;
  auto doc = TAstroDocument::OpenFile(in, 0, &error);
  ASSERT_NE(doc, nullptr) << error;
  EXPECT_EQ(doc->FileName(), in);
  EXPECT_FALSE(doc->IsModified());
  const float original = doc->Image().Value(3, 2);
  ASSERT_EQ(original, 203);

  doc->TakeSnapshot();
  doc->Image().AddConst(1000);
  doc->Image().History.Add(0, false, std::vector<double>{1000.0});
  // AfterChange marks the document modified after the direct change.
  doc->AfterChange();
  EXPECT_TRUE(doc->IsModified());
  doc->UndoRedo();
  EXPECT_EQ(doc->Image().Value(3, 2), original);
  // Undo also brings back the history list, which is empty in the original.
  EXPECT_EQ(doc->Image().History.Count(), 0);
  doc->UndoRedo();
  EXPECT_EQ(doc->Image().Value(3, 2), original + 1000);

  const std::string out = dir.Folder() + "out.fits";
  const TSaveResult r = doc->SaveData(out, ChooseDataWriter(out), false, Options());
  ASSERT_EQ(r.Status, TSaveStatus::Written) << r.Message;
  // A successful data save adopts the new path and clears the modified state.
  EXPECT_EQ(doc->FileName(), out);
  EXPECT_FALSE(doc->IsModified());

  auto back = TAstroDocument::OpenFile(out, 0, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_TRUE(back->Image().SameImage(doc->Image()));
  EXPECT_EQ(back->Image().Header.GetString("OBJECT"), "M42");
  EXPECT_EQ(back->Image().Header.GetString("CREATOR"), "OrluFV 4.0");
  // The history entry with its parameter round-trips through the file's records.
  ASSERT_EQ(back->Image().History.Count(), 1);
  EXPECT_EQ(back->Image().History.Item(0)->Code, 0);
  EXPECT_EQ(back->Image().History.Item(0)->Params[0], 1000);
  // A file that does not load gives no document and the "Open" box text.
  EXPECT_EQ(TAstroDocument::OpenFile(dir.Folder() + "missing.fits", 0, &error), nullptr);
  EXPECT_NE(error.find("missing.fits"), std::string::npos);
}

// Annotations travel with the document: their changes make it modified, saving writes their
// cards, reopening reads them, and an emptied list removes the old cards.
TEST_F(DocumentTest, AnnotationsAreSavedReopenedAndRemoved) {
  TTempDir dir;
  const std::string path = dir.Folder() + "ann.fits";
  auto doc = MakeDoc(40, 30, false, 5);
  const TAnnParseResult parsed = doc->Annotations.FromLines(
      {"09>M31[Arial#10 0 0] 10 20 30 25 14211256 14211256 2 1 0", "03 1 2 3 4 255 255 1 0 0"});
  ASSERT_TRUE(parsed.Ok);
  ASSERT_EQ(parsed.Added, 2);
  // Setting the annotations' own Modified flag is enough to make the document modified.
  doc->Annotations.Modified = true;
  EXPECT_TRUE(doc->IsModified());
  ASSERT_EQ(doc->SaveData(path, ChooseDataWriter(path), false, Options()).Status,
            TSaveStatus::Written);
  EXPECT_FALSE(doc->IsModified());

  std::string error;
  auto back = TAstroDocument::OpenFile(path, 0, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(back->Annotations.ToLines(), doc->Annotations.ToLines());
  EXPECT_FALSE(back->IsModified());

  auto copy = back->Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Annotations.Count(), 2);

  // Clearing the list marks the document modified without setting the flag by hand.
  back->Annotations.Clear();
  EXPECT_TRUE(back->IsModified());
  ASSERT_EQ(back->SaveData(path, ChooseDataWriter(path), false, Options()).Status,
            TSaveStatus::Written);
  auto empty = TAstroDocument::OpenFile(path, 0, &error);
  ASSERT_NE(empty, nullptr) << error;
  EXPECT_EQ(empty->Annotations.Count(), 0);
  // Saving an empty list removes the old annotation cards from the header.
  EXPECT_EQ(empty->Image().Header.Text().find("{ANNOTATE"), std::string::npos);
}

// ============================================================================ windows

class FakeWindow : public IImageWindow {
 public:
  std::vector<TDocumentEvent> Events;
  int Closing = 0, Closed = 0, Shown = 0, Recreated = 0;
  int32_t Thumb = 0;
  bool ThumbVisible = false;
  void DocumentChanged(TAstroDocument&, TDocumentEvent e) override { Events.push_back(e); }
  void DocumentClosing(TAstroDocument&) override { ++Closing; }
  double Zoom() const override { return 2; }
  void SetThumbSize(int32_t s) override { Thumb = s; }
  bool ThumbnailShown() const override { return ThumbVisible; }
  void SetThumbnailShown(bool s) override { ThumbVisible = s; }
  void ShowWindow() override { ++Shown; }
  void RecreateView(double) override { ++Recreated; }
  void CloseWindow() override { ++Closed; }
};

// Returns nullptr from CreateImageWindow while FailWindows is set. It keeps the windows it
// creates, and records errors as "caption|text" and status lines as "text|ms".
class FakeHost : public IDocumentHost {
 public:
  std::vector<std::unique_ptr<FakeWindow>> Windows;
  std::vector<TAstroDocument*> Registered;
  std::vector<std::string> Errors;
  std::vector<std::string> Status;
  std::vector<TPixelRect> MaskRects;
  bool FailWindows = false;
  bool Mask = false;
  IImageWindow* CreateImageWindow(TAstroDocument&, double, bool) override {
    if (FailWindows) return nullptr;
    Windows.push_back(std::make_unique<FakeWindow>());
    return Windows.back().get();
  }
  void RegisterDocument(TAstroDocument& d) override { Registered.push_back(&d); }
  void UnregisterDocument(TAstroDocument& d) override {
    std::erase(Registered, &d);
  }
  void ShowError(const std::string& c, const std::string& t) override {
    Errors.push_back(c + "|" + t);
  }
  void ShowStatus(const std::string& t, int32_t ms) override {
    Status.push_back(t + "|" + std::to_string(ms));
  }
  bool MaskMode() const override { return Mask; }
  void DrawRectIntoMask(TAstroDocument&, const TPixelRect& r) override { MaskRects.push_back(r); }
};

// Like a tool window, it forgets its document when told the document is closing.
class FakeToolWindow : public IDocumentObserver {
 public:
  TAstroDocument* Doc = nullptr;
  int Changes = 0;
  void DocumentChanged(TAstroDocument&, TDocumentEvent) override { ++Changes; }
  void DocumentClosing(TAstroDocument&) override { Doc = nullptr; }
};

TEST_F(DocumentTest, WindowsNumbersAndClosing) {
  FakeHost host;
  SetDocumentHost(&host);
  Options().Image.ThumbSize = 150;
  auto a = MakeDoc(4, 4, false, 0);
  auto b = MakeDoc(4, 4, false, 0);
  ASSERT_TRUE(a->CreateWindow(1, true));
  ASSERT_TRUE(b->CreateWindow(1, true));
  // Documents are numbered in the order their windows are created.
  EXPECT_EQ(b->Number(), a->Number() + 1);
  EXPECT_EQ(host.Windows[0]->Thumb, 150);
  EXPECT_EQ(host.Registered.size(), 2u);
  try {
    // A document that already has a window raises on a second CreateWindow.
    a->CreateWindow(1, true);
    ADD_FAILURE();
  } catch (const EOrluError& e) {
    EXPECT_STREQ(e.what(), "Create view failed");
  }
  host.FailWindows = true;
  auto c = MakeDoc(4, 4, false, 0);
  EXPECT_FALSE(c->CreateWindow(1, true));
  ASSERT_EQ(host.Errors.size(), 1u);
  // The message joins its lines with "\r".
  EXPECT_EQ(host.Errors[0], "Error|Out of memory\rHint: Close some images");

  FakeToolWindow tool;
  tool.Doc = a.get();
  a->Attach(&tool);
  // RefreshStatistics notifies attached observers and the image window with a Statistics event.
  a->RefreshStatistics();
  EXPECT_EQ(tool.Changes, 1);
  EXPECT_EQ(host.Windows[0]->Events.back(), TDocumentEvent::Statistics);
  // Close tells observers the document is closing and closes the window.
  a->Close();
  EXPECT_EQ(tool.Doc, nullptr);
  EXPECT_EQ(host.Windows[0]->Closed, 1);
  a.reset();
  // Destroying the document then tells the window it is closing and unregisters the document.
  EXPECT_EQ(host.Windows[0]->Closing, 1);
  EXPECT_EQ(host.Registered.size(), 1u);

  // Duplicate names are forgotten once no image window is open.
  host.FailWindows = false;
  b->SetFileName("/nonexistent-orlu-dir/M31.fit");
  auto d1 = b->Duplicate();
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->FileNamePart(), "M31-02.fit");
  d1.reset();
  // A window that goes first is forgotten: no call reaches it afterwards.
  const size_t events = host.Windows[1]->Events.size();
  // ReleaseWindow detaches the window, so later refreshes and the destructor never reach it.
  b->ReleaseWindow();
  EXPECT_EQ(b->ImageWindow(), nullptr);
  b->RefreshViews();
  b.reset();
  EXPECT_EQ(host.Windows[1]->Closing, 0);
  EXPECT_EQ(host.Windows[1]->Events.size(), events);
  EXPECT_TRUE(host.Registered.empty());
  auto e = MakeDoc(4, 4, false, 0);
  e->SetFileName("/nonexistent-orlu-dir/M31.fit");
  e->MakeDuplicateName();
  // No window is open any more, so M31-02 is given out again.
  EXPECT_EQ(e->FileNamePart(), "M31-02.fit");
}

// Duplicate copies pixels, header, history, mask, the rectangle selection and UseWcs. It gives the
// copy a duplicate name, marks it modified, and opens and shows its window with the source's
// thumbnail state.
TEST_F(DocumentTest, DuplicateCopiesImageSelectionAndMask) {
  FakeHost host;
  SetDocumentHost(&host);
  auto src = MakeDoc(8, 6, true, 0);
  src->Image().SetRGB(2, 3, 1, 2, 3);
  src->Image().Header.SetString("OBJECT", "M1", true);
  src->Image().History.Add(0, false);
  ASSERT_TRUE(src->Image().Mask->Allocate());
  src->Image().Mask->SetWeight(1, 1, 500);
  src->SelectRect(1, 1, 4, 3);
  src->UseWcs = 0;
  src->SetFileName("/nonexistent-orlu-dir/crab.fits");
  ASSERT_TRUE(src->CreateWindow(1, true));
  host.Windows[0]->ThumbVisible = true;
  auto dup = src->Duplicate();
  ASSERT_NE(dup, nullptr);
  EXPECT_TRUE(dup->Image().SameImage(src->Image()));
  EXPECT_EQ(dup->Image().Header.GetString("OBJECT"), "M1");
  EXPECT_EQ(dup->Image().History.Count(), 1);
  EXPECT_EQ(dup->Image().Mask->Weight(1, 1), 500);
  EXPECT_EQ(dup->SelectionKind(), 1);
  EXPECT_EQ(dup->SelectionRect(), src->SelectionRect());
  EXPECT_EQ(dup->UseWcs, 0);
  EXPECT_EQ(dup->FileNamePart(), "crab-02.fits");
  EXPECT_TRUE(dup->IsModified());
  ASSERT_NE(dup->ImageWindow(), nullptr);
  EXPECT_EQ(host.Windows.back()->Shown, 1);
  EXPECT_TRUE(host.Windows.back()->ThumbVisible);
}

// With the quiet flag an allocation failure returns nullptr silently; without it, one error goes
// to the host.
TEST_F(DocumentTest, NewDocumentReportsOutOfMemoryUnlessQuiet) {
  FakeHost host;
  SetDocumentHost(&host);
  FailNextPixelAllocations(1);
  EXPECT_EQ(TAstroDocument::NewDocument(100, 100, false, true), nullptr);
  EXPECT_TRUE(host.Errors.empty());
  FailNextPixelAllocations(1);
  EXPECT_EQ(TAstroDocument::NewDocument(100, 100, false, false), nullptr);
  EXPECT_EQ(host.Errors.size(), 1u);
  FailNextPixelAllocations(0);
  auto doc = TAstroDocument::NewDocument(3, 2, true, false);
  ASSERT_NE(doc, nullptr);
  // A new document starts filled with zeros.
  EXPECT_EQ(doc->Image().Value(2, 1), 0);
}

// With true, ReplaceImage keeps the SerialId, the header and the history of the old image, updates
// the size cards (NAXIS3 is 3 for colour), recreates the view once, and resizes the mask.
TEST_F(DocumentTest, ReplaceImageKeepsIdentityHeaderAndHistory) {
  FakeHost host;
  SetDocumentHost(&host);
  auto doc = MakeDoc(8, 8, false, 1);
  ASSERT_TRUE(doc->CreateWindow(1, true));
  doc->Image().Header.SetString("OBJECT", "M2", true);
  doc->Image().History.Add(2, false);
  const int32_t serial = doc->Image().SerialId;
  auto img = std::make_unique<TAImage>();
  img->SetSize(4, 3, true);
  doc->ReplaceImage(std::move(img), true);
  EXPECT_EQ(doc->Image().SerialId, serial);
  EXPECT_EQ(doc->Image().Header.GetString("OBJECT"), "M2");
  EXPECT_EQ(doc->Image().Header.GetInt("NAXIS1"), 4);
  EXPECT_EQ(doc->Image().Header.GetInt("NAXIS3"), 3);
  EXPECT_EQ(doc->Image().History.Count(), 1);
  EXPECT_EQ(host.Windows[0]->Recreated, 1);
  EXPECT_EQ(doc->Image().Mask->Width, 4);
}

// ============================================================================ selection

TEST_F(DocumentTest, MarkedPointsToggleAndGiveWayToOtherSelections) {
  // Large enough that the measurement's peak walk stays on the clicked pixels of a flat
  // image (near a border it leans inwards).
  auto doc = MakeDoc(60, 50, false, 0);
  doc->MarkPoint(23, 24);
  EXPECT_EQ(doc->SelectionText(), "Point:  X = 23  Y = 24    ");
  // Points outside the 60×50 image are ignored.
  doc->MarkPoint(62, 4);  // outside: nothing
  doc->MarkPoint(28, 26);
  EXPECT_EQ(doc->MarkedPoints(), (std::vector<TPoint32>{{23, 24}, {28, 26}}));
  EXPECT_EQ(doc->SelectionText(), "");  // the text names a single point only
  doc->MarkPoint(25, 22);                // within 2.2 pixels of a point: unmarked
  EXPECT_EQ(doc->MarkedPoints(), (std::vector<TPoint32>{{28, 26}}));
  // Duplicate copies the marked points.
  EXPECT_EQ(doc->Duplicate()->MarkedPoints(), doc->MarkedPoints());
  struct Row {
    const char* what;
    std::function<void(TAstroDocument&)> act;
  } const rows[] = {
      {"rectangle", [](TAstroDocument& d) { d.SelectRect(1, 1, 4, 4); }},
      {"line", [](TAstroDocument& d) { d.SelectLine({1, 1}, {4, 4}); }},
      {"new size", [](TAstroDocument& d) {
         auto img = std::make_unique<TAImage>();
         img->SetSize(6, 6, false);
         const int32_t w = d.Width(), h = d.Height();
         d.ReplaceImage(std::move(img), false);
         // AfterResize is given the size from before the replacement.
         d.AfterResize(w, h);
       }},
      {"cleared", [](TAstroDocument& d) { d.ClearPoints(); }},
  };
  // Each action that makes a new selection, changes the size or clears the points empties the
  // marked points.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    doc->MarkPoint(2, 2);
    ASSERT_FALSE(doc->MarkedPoints().empty());
    r.act(*doc);
    EXPECT_TRUE(doc->MarkedPoints().empty());
  }
}

TEST_F(DocumentTest, SelectionSettersClampToTheImage) {
  FakeHost host;
  SetDocumentHost(&host);
  auto doc = MakeDoc(10, 8, false, 0);
  // Equal corners make no selection.
  doc->SelectRect(3, 3, 3, 3);
  EXPECT_EQ(doc->SelectionKind(), 0);
  // Corners are ordered and clamped: x 12 and 4 become 4…9, and y −5 and 2 become 0…2. The text
  // counts pixels inclusively, so that is 6x3.
  doc->SelectRect(12, -5, 4, 2);
  EXPECT_EQ(doc->SelectionKind(), 1);
  EXPECT_EQ(doc->SelectionRect(), (TPixelRect{4, 0, 9, 2}));
  EXPECT_EQ(doc->SelectionText(), "Rectangle:  6x3  (4, 0) - (9, 2)");
  ASSERT_FALSE(host.Status.empty());
  // The status line shows the text for 4000 ms.
  EXPECT_EQ(host.Status.back(), "Rectangle:  6x3  (4, 0) - (9, 2)|4000");
  // The remembered list starts with the newest rectangle.
  EXPECT_EQ(RememberedSelection().Rects.front(), doc->SelectionRect());
  // A width of 100 is clamped to the image's full width.
  doc->SelectCentred(100, 1);
  EXPECT_EQ(doc->SelectionRect(), (TPixelRect{0, 3, 9, 5}));
  for (int i = 0; i < 5; ++i) doc->SelectRect(0, 0, i + 1, 1);
  // The remembered list holds at most four rectangles.
  EXPECT_EQ(RememberedSelection().Rects.size(), 4u);

  // Line end points are clamped one coordinate at a time, giving a length of √50 ≈ 7.1.
  doc->SelectLine({-3, 2}, {5, 40});
  EXPECT_EQ(doc->SelectionKind(), 2);
  EXPECT_EQ(doc->SelectionLine()[0], (TPoint32{0, 2}));
  EXPECT_EQ(doc->SelectionLine()[1], (TPoint32{5, 7}));
  EXPECT_EQ(doc->SelectionText(), "Line:   7.1  (0, 2) - (5, 7)");
  EXPECT_EQ(doc->SelectionBounds(), (TPixelRect{0, 0, 9, 7}));

  // A selection made on a bigger image is cut to the image after it shrank.
  doc->SelectRect(2, 2, 9, 7);
  auto small = std::make_unique<TAImage>();
  small->SetSize(5, 4, false);
  doc->ReplaceImage(std::move(small), false);
  // A selection made on the 10×8 image is cut to the 5×4 image that replaced it.
  EXPECT_EQ(doc->SelectionBounds(), (TPixelRect{2, 2, 4, 3}));
  // An unknown kind is stored as 0, no selection.
  doc->SetSelectionKind(7);
  EXPECT_EQ(doc->SelectionKind(), 0);

  // Mask mode: the rectangle goes to the mask tool, no selection is kept.
  host.Mask = true;
  doc->SelectRect(0, 0, 3, 3);
  EXPECT_EQ(doc->SelectionKind(), 0);
  ASSERT_EQ(host.MaskRects.size(), 1u);
  ASSERT_TRUE(doc->Image().Mask->Allocate());
  doc->Image().Mask->SetWeight(1, 2, 9);
  // With no selection the bounds come from the mask's nonzero weights, here the single pixel (1,
  // 2).
  EXPECT_EQ(doc->SelectionOrMaskBounds(), (TPixelRect{1, 2, 1, 2}));
}

TEST_F(DocumentTest, SizeMemoryAndObservationTime) {
  // The expected values match four bytes per value, three planes for colour, and megabytes of 10^6
  // bytes: 30000²·3·4 bytes gives 10800.
  EXPECT_EQ(TAstroDocument::MemoryMBOf(30000, 30000, true), 10800);
  EXPECT_EQ(TAstroDocument::MemoryMBOf(1000, 1000, false), 4);
  EXPECT_EQ(TAstroDocument::MemoryMBOf(100, 100, false), 0);
  EXPECT_EQ(TAstroDocument::MemoryMBOf(500, 500, false), 1);  // 1e6 + 700001
  auto doc = MakeDoc(7, 5, true, 0);
  EXPECT_EQ(doc->MemoryMB(), 0);
  // The centre is half of each side, rounded down: 7 → 3 and 5 → 2.
  EXPECT_EQ(doc->CentreX(), 3);
  EXPECT_EQ(doc->CentreY(), 2);
  EXPECT_EQ(doc->MinDimension(), 5);
  // Without DATE-OBS the observation time is 0.
  EXPECT_EQ(doc->ObservationJD(), 0);
  doc->Image().Header.SetString("DATE-OBS", "2000-01-01T12:00:00", true);
  EXPECT_DOUBLE_EQ(doc->ObservationJD(), 2451545.0);
  // The offset is in hours: −12 moves the Julian date back by half a day.
  Options().File.FITSTimeOffset = -12;
  EXPECT_DOUBLE_EQ(doc->ObservationJD(), 2451544.5);
  double ra = 0, dec = 0;
  // With no pointing available, Pointing returns false and sets both values to −1.
  EXPECT_FALSE(doc->Pointing(ra, dec));
  EXPECT_EQ(ra, -1);
  EXPECT_EQ(dec, -1);
  Options().Image.OutSideMode = omConstant;
  Options().Image.OutSideValue = 77;
  doc->ApplyOutsideValue();
  EXPECT_EQ(doc->Image().OutsideValue(), 77);
}

TEST_F(DocumentTest, FlipWithoutImageMirrorsOnlyTheMask) {
  auto doc = MakeDoc(4, 3, false, 0);
  doc->Image().SetAll(0, 0, 5);
  ASSERT_TRUE(doc->Image().Mask->Allocate());
  doc->Image().Mask->SetWeight(0, 0, 100);
  // Per the expectations, the first two flags choose horizontal and vertical flipping, the fourth
  // includes the mask and the fifth the image. Here only the mask is mirrored.
  doc->Flip(true, false, false, true, false);
  EXPECT_EQ(doc->Image().Value(0, 0), 5);
  EXPECT_EQ(doc->Image().Mask->Weight(3, 0), 100);
  EXPECT_EQ(doc->Image().Mask->Weight(0, 0), 0);
  doc->Flip(false, true, false, true, true);
  EXPECT_EQ(doc->Image().Value(0, 2), 5);
  EXPECT_EQ(doc->Image().Mask->Weight(3, 2), 100);
  // A flip marks the document modified.
  EXPECT_TRUE(doc->IsModified());
}

}  // namespace
