// Every row of the writer table, written and read back through the load dispatch: data
// writers give the data back exactly, view writers the levels of the rendered view. Rows are
// taken from the table itself, so a writer added later is swept without a new test.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "formats/uRaster.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "visual/ImaRender.h"
#include "visual/Visualization.h"

using namespace orlu;
using orlu::testing_formats::TTempDir;

namespace {

struct TSide {
  int32_t W, H;
};
// Odd sides: BMP and TIFF rows are padded, and a row or column mix-up shows; a single pixel;
// rows longer than the 256 bytes of some buffers and codes.
constexpr TSide kSizes[] = {{7, 5}, {1, 1}, {301, 2}};

// Values that a writer of levels 0…top holds exactly (top 255 or 65535), or, for top 0, any
// float of at most seven significant digits (the text image keeps "%.7g").
std::vector<std::vector<float>> DataSamples(int32_t top) {
  if (top == 0)
    return {{-1.5f, 0.0f, 0.1f, 1234.25f, 3.5e-5f, -65536.0f, 1e6f, 2.75f},
            {1.0f, NAN, -2.5f, INFINITY, 0.5f, -INFINITY, 3.0f}};
  std::vector<std::vector<float>> sets = {{0, 1, 2, 127, 128, 200, 254, 255}};
  if (top >= 65535) sets.push_back({0, 1, 255, 256, 1000, 32767, 32768, 65534, 65535});
  return sets;
}

// w x h, monochrome or colour, sample (x, y) of plane k = values[(x + 3y + 5k) % n].
void DataFixture(TAImage& image, TSide side, const std::vector<float>& values, bool colour,
                 bool isFloat) {
  image.SetSize(side.W, side.H, colour);
  const size_t n = values.size();
  for (int32_t y = 0; y < side.H; ++y)
    for (int32_t x = 0; x < side.W; ++x) {
      auto v = [&](int k) { return values[size_t(x + 3 * y + 5 * k) % n]; };
      image.SetRGB(x, y, v(2), v(0), v(1));
    }
  image.IsFloat = isFloat ? 1 : 0;
  image.RefreshMinMax();
}

// A ramp that runs past both ends of the view range, so that the view clips on either side
// and differs from the data everywhere else.
void ViewFixture(TAImage& image, TSide side, bool colour) {
  image.SetSize(side.W, side.H, colour);
  for (int32_t y = 0; y < side.H; ++y)
    for (int32_t x = 0; x < side.W; ++x)
      image.SetRGB(x, y, float(900 - 60 * x - 20 * y), float(100 + 100 * x + 37 * y),
                   float(300 + 20 * x + 40 * y));
  image.RefreshMinMax();
  SetVisualization(image, 0, 750, 150);
}

// The reader of ".raw" files is the custom RAW reader, configured for what the raw writer
// writes: the image's size, 32-bit floats, planes red, green, blue.
TQVOptions ReadOptions(const TAImage& image) {
  const bool colour = image.IsColour();
  TQVOptions o;
  o.Raw.Enabled = true;
  o.Raw.FileExt = "*.raw";
  o.Raw.DimX = image.Width();
  o.Raw.DimY = image.Height();
  o.Raw.DimHeader = 0;
  o.Raw.BitsKind = 3;
  o.Raw.EndianPC = true;
  o.Raw.ImageKind = colour ? 5 : 0;
  o.Raw.YFlipped = false;
  return o;
}

int CountEntries(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The compression modes a writer's dialog entries offer (FITS: plain and tile-compressed).
std::vector<bool> CompressionModes(const TImageWriter& w) {
  for (const TSaveFilterEntry& e : w.Filters)
    if (e.Compression == TSaveCompression::On) return {false, true};
  return {false};
}

// Saves image with writer w into a folder of its own and reads it back; the folder must then
// hold the file alone (no temporary file left).
bool WriteAndRead(const TImageWriter& w, bool compressed, TAImage& image, TAImage& back,
                  const std::string& tag) {
  TTempDir dir;
  const std::string path = dir.Name("sweep" + w.Extensions.front());
  const TQVOptions o = ReadOptions(image);
  const TSaveResult r = SaveImageFile(image, path, w.Kind, compressed, o);
  EXPECT_EQ(r.Status, TSaveStatus::Written) << tag << ": " << r.Message;
  if (r.Status != TSaveStatus::Written) return false;
  EXPECT_EQ(CountEntries(dir.Path()), 1) << tag;
  LoadImage(BuiltinLoaders(), path, 0, back, o);
  EXPECT_TRUE(LoadSucceeded(back.Status)) << tag << ": " << LoadStatusMessage(back.Status);
  if (!LoadSucceeded(back.Status)) return false;
  EXPECT_EQ(back.Width(), image.Width()) << tag;
  EXPECT_EQ(back.Height(), image.Height()) << tag;
  return back.Width() == image.Width() && back.Height() == image.Height();
}

std::string Tag(const TImageWriter& w, TSide side, bool colour) {
  return std::string(w.Name) + " " + std::to_string(side.W) + "x" + std::to_string(side.H) +
         (colour ? " colour" : " mono");
}

}  // namespace

TEST(WriterSweep, TheTableHasEveryKindOnceWithAnExtension) {
  for (const TImageWriter& w : BuiltinWriters().Rows()) {
    ASSERT_FALSE(w.Extensions.empty()) << w.Name;
    for (const std::string& e : w.Extensions)
      EXPECT_TRUE(e.size() > 1 && e[0] == '.' && LowerExtension("a" + e) == e) << w.Name << e;
    EXPECT_EQ(BuiltinWriters().Find(w.Kind), &w) << w.Name;
  }
}

TEST(WriterSweep, DataWritersGiveTheDataBackExactly) {
  for (const TImageWriter& w : BuiltinWriters().Rows()) {
    if (w.View) continue;
    for (bool compressed : CompressionModes(w))
    for (const std::vector<float>& values : DataSamples(w.Levels))
    for (TSide side : kSizes)
      for (bool colour : {false, true}) {
        const std::string tag = Tag(w, side, colour) + (compressed ? " compressed" : "") +
                                " with " + std::to_string(values.size()) + " values";
        TAImage image;
        DataFixture(image, side, values, colour, w.Levels == 0);
        TAImage back;
        if (!WriteAndRead(w, compressed, image, back, tag)) continue;
        ASSERT_EQ(back.IsColour(), colour) << tag;
        for (int32_t y = 0; y < side.H; ++y)
          for (int32_t x = 0; x < side.W; ++x) {
            float r0, g0, b0, r1, g1, b1;
            image.GetRGB(x, y, r0, g0, b0);
            back.GetRGB(x, y, r1, g1, b1);
            auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
            ASSERT_TRUE(same(r0, r1) && same(g0, g1) && same(b0, b1))
                << tag << " at " << x << "," << y << ": " << r0 << " " << g0 << " " << b0
                << " came back as " << r1 << " " << g1 << " " << b1;
          }
      }
  }
}

TEST(WriterSweep, ViewWritersKeepTheLevelsOfTheView) {
  for (const TImageWriter& w : BuiltinWriters().Rows()) {
    if (!w.View) continue;
    for (TSide side : kSizes)
    for (bool colour : {false, true}) {
      const std::string tag = Tag(w, side, colour);
      TAImage image;
      ViewFixture(image, side, colour);
      // The levels the writer is given: the 8-bit rendering, or the 16-bit stretch.
      TBgraBitmap view;
      ASSERT_TRUE(view.SetSize(side.W, side.H) && RenderImage(image, view));
      TVisualStretch16 stretch(image);
      TAImage back;
      if (!WriteAndRead(w, false, image, back, tag)) continue;
      // A gray view may come back as one plane; a colour view must stay colour.
      if (colour) {
        EXPECT_TRUE(back.IsColour()) << tag;
      }
      // A lossy writer (JPEG at the default quality 91) keeps the luminance at full resolution
      // and moves it by a few levels on this ramp; its colour is subsampled 2 x 2, so colour is
      // compared through the luminance only.
      const float tolerance = w.Lossy ? 6.0f : 0.0f;
      auto luma = [](float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; };
      for (int32_t y = 0; y < side.H; ++y)
        for (int32_t x = 0; x < side.W; ++x) {
          float r, g, b;
          if (w.Levels == 255) {
            const uint32_t p = view.Pixel(x, y);
            r = float((p >> 16) & 0xFF), g = float((p >> 8) & 0xFF), b = float(p & 0xFF);
          } else {
            stretch.GetRGB(x, y, r, g, b);
          }
          float r1, g1, b1;
          back.GetRGB(x, y, r1, g1, b1);
          const bool same =
              w.Lossy ? std::abs(luma(r, g, b) - luma(r1, g1, b1)) <= tolerance
                      : r == r1 && g == g1 && b == b1;
          EXPECT_TRUE(same)
              << " came back as " << r1 << " " << g1 << " " << b1;
        }
    }
  }
}

// A save into a folder that does not exist fails with a message and creates nothing: not
// the folder, not the file, no temporary file.
TEST(WriterSweep, EveryWriterFailsCleanlyIntoAMissingFolder) {
  for (const TImageWriter& w : BuiltinWriters().Rows())
    for (bool colour : {false, true}) {
      const std::string tag = Tag(w, kSizes[0], colour);
      TTempDir dir;
      TAImage image;
      if (w.View)
        ViewFixture(image, kSizes[0], colour);
      else
        DataFixture(image, kSizes[0], {0, 7, 255}, colour, false);
      const std::string path = dir.Name("missing/out" + w.Extensions.front());
      const TSaveResult r = SaveImageFile(image, path, w.Kind, false, ReadOptions(image));
      EXPECT_EQ(r.Status, TSaveStatus::WriteFailed) << tag;
      EXPECT_FALSE(r.Message.empty()) << tag;
      EXPECT_EQ(CountEntries(dir.Path()), 0) << tag;
    }
}

// The loaders' table rows hold the extensions they are asked about: a file that a writer
// made opens under the writer's extension and under no foreign one.
TEST(WriterSweep, WrittenFilesOpenOnlyUnderTheirExtensions) {
  for (const TImageWriter& w : BuiltinWriters().Rows()) {
    const std::string tag = Tag(w, kSizes[0], false);
    TTempDir dir;
    TAImage image;
    if (w.View)
      ViewFixture(image, kSizes[0], false);
    else
      DataFixture(image, kSizes[0], {0, 7, 255}, false, false);
    const TQVOptions o = ReadOptions(image);
    const std::string path = dir.Name("made" + w.Extensions.front());
    ASSERT_EQ(SaveImageFile(image, path, w.Kind, false, o).Status, TSaveStatus::Written) << tag;
    for (const char* foreign : {".dat", ".qqq", ""}) {
      const std::string renamed = dir.Name(std::string("renamed") + foreign);
      std::filesystem::copy_file(path, renamed, std::filesystem::copy_options::overwrite_existing);
      TAImage back;
      LoadImage(BuiltinLoaders(), renamed, 0, back, o);
      EXPECT_EQ(LoadStatusMessage(back.Status), "Incompatible file format") << tag << foreign;
    }
  }
}
