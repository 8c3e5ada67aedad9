// The star finder: fast detection of candidates on overlapping integer tiles, the measuring
// stage that turns candidates into a star list, the finder variants of alignment and plate
// work, the selection routines, and the non-window logic of the "Find stars" command.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stars/uStarList.h"

namespace orlu {

class TAImage;
class TStarOptions;

// Argument value that selects the default.
inline constexpr double kFinderDefault = -998877;

struct TDetection {
  int64_t Score = 0;  // rough flux on integer tiles; 0 means discarded
  int32_t X = 0;      // image pixel
  int32_t Y = 0;
};

class TStarFinder {
 public:
  static constexpr int32_t kTileSize = 72;
  static constexpr int32_t kTileStep = 60;
  static constexpr int32_t kMaxDetections = 250000;

  // capacity: size of the detection table (tests use small tables).
  explicit TStarFinder(int32_t capacity = kMaxDetections);
  TStarFinder(const TStarFinder&) = delete;
  TStarFinder& operator=(const TStarFinder&) = delete;

  // Detects candidates at the given level (in noise units above the tile's sky). Afterwards
  // the first Count() detections are valid, strongest first, ties by (Y, X): the result does
  // not depend on the number of workers. When more candidates turn up than the table holds,
  // the strongest are kept. workerCap > 0 replaces the cap on workers that grows with the
  // image height (tests).
  void FindStars(const TAImage& image, int32_t maxStars, int32_t level, int32_t workerCap = 0);
  // The same, then marks every kept detection by writing 200000 into the main plane.
  void FindStarsAndMark(TAImage& image, int32_t maxStars, bool markDetections, int32_t level);

  int32_t Count() const { return Count_; }
  int32_t RawCount() const { return RawCount_; }
  const TDetection& Detection(int32_t i) const { return Detections_[size_t(i)]; }

  // Tile columns (or rows) of a side: side div 60, plus one when side mod 60 exceeds 12.
  static int32_t TileCount(int32_t side);

 private:
  void Add(const TDetection& d);  // under Lock_

  std::vector<TDetection> Detections_;
  int32_t Capacity_;
  int32_t RawCount_ = 0;
  int32_t Count_ = 0;
  bool Heaped_ = false;  // Detections_ is a heap with the weakest on top (table full)
  std::mutex Lock_;
};

// Clears list and fills it with measured candidates in score order. Arguments equal to
// kFinderDefault take the defaults (which scale with the image size); the three ring sizes
// are taken together, from the aperture. fwhmMax <= 0 and aduMax <= 0 mean no limit.
void DetectAndMeasure(const TAImage& image, TStarList& list, int32_t maxStars, bool skipTop,
                      bool refineCentroid, double bkgWidth, double gap, double aperture,
                      double elongationMax, double aduMax, double snLevel, double fwhmMax,
                      double fwhmMin);

// Detection level (noise units) for an S/N level.
int32_t DetectionLevel(double snLevel);

// The n brightest stars, spread over the frame (image alignment).
TStarList FindBrightStars(const TAImage& image, int32_t n, bool skipTop, double fwhmMax,
                          double fwhmMin, double aduMax);
// The n brightest stars, optionally from the central half of the frame only, optionally
// spread over the frame.
TStarList FindCentralStars(const TAImage& image, int32_t n, bool centralOnly, bool distribute);
// The n brightest stars fully measured (recentred, aperture adapted when asked).
TStarList FindStarsGeneric(const TAImage& image, int32_t n, bool adaptAperture);

// Reorders a list sorted by flux so that stars beyond the first few of a crowded grid cell
// move behind bright stars of sparse cells. Flux is left as it is.
void DistributeByCells(TStarList& list, int32_t n, int32_t width, int32_t height);
// Deletes the last star of the quadrant holding most of the first 1000 stars; false (nothing
// deleted) with fewer than 4 stars.
bool TrimCrowdedQuadrant(TStarList& list, int32_t width, int32_t height);

// ---- "Find stars" command ------------------------------------------------------------

// The limits of the "Find stars" dialog. A maximum of 0 (or below) means no limit.
struct TFindStarsParams {
  int32_t Count = 20;
  double SNMin = 1.5, SNMax = 100000;
  double FWHMMin = 1.2, FWHMMax = 15;
  double ADUMin = 0, ADUMax = 1e9;
  double PSNRMin = 28, PSNRMax = 1000;
  int32_t Aperture = 6, Gap = 2, BkgWidth = 8;
  bool Distributed = true;
};

// The dialog's starting values from the star options.
TFindStarsParams FindStarsParams(const TStarOptions& options);
// What the dialog stores back on close: the star count and Distributed/Brightest.
void StoreFindStarsChoice(TStarOptions& options, const TFindStarsParams& params);

// The dialog's "Previous stars" button: shown when the caller allows it and the document has
// stars, enabled with more than 3; its caption gets " (" + the star count + ")".
struct TPreviousStarsButton {
  bool Visible = false;
  bool Enabled = false;
  std::string Caption;
};
TPreviousStarsButton PreviousStarsButton(bool allowed, int32_t starCount,
                                         const std::string& caption);

// Detects, measures (gain and noise terms from the options) and filters stars into list,
// brightest first, then keeps Count of them: the brightest, or with Distributed spread over
// the four quadrants.
void FindStarsCommand(const TAImage& image, TStarList& list, const TFindStarsParams& params,
                      const TStarOptions& options);

}  // namespace orlu
