// Star pattern matching without prior knowledge of shift, rotation or scale: a segment matcher
// (pairs of stars by length and direction) and a triangle matcher (triangles by the shape
// ratios of their sides), both verifying each candidate similarity on all other stars through
// a coarse grid of the second list's stars.
//
// List A is transformed into list B: a result maps a position of A to the matching position
// of B, x′ = C·x + S·y + Tx, y′ = −S·x + C·y + Ty. Errors throw EOrluError with short texts
// ("Find scale min", "MakeSegmentA max", "GetStarPair", …).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orlu {

// Direction of (dx, dy) in radians, a fast approximation in single precision (about 0.3°).
float FastAngle(float dx, float dy);
// The same in degrees.
inline float FastAngleDeg(float dx, float dy) { return 57.29578f * FastAngle(dx, dy); }

struct TPatStar {
  float X = 0, Y = 0;  // pixels
  int32_t Id = 0;      // carried along, never used for matching
};
static_assert(sizeof(TPatStar) == 12);

struct TPatSegment {
  int32_t Length = 0;  // rounded pixel distance
  int16_t Angle = 0;   // whole degrees, −180 … 180; 0 when directions are not used
  uint8_t First = 0, Second = 0;
};
static_assert(sizeof(TPatSegment) == 8);

struct TPatTriangle {
  // Twice the longest side, rounded (half pixels). 32 bits: a side across a 30000-pixel
  // frame is longer than 16 bits of half pixels hold.
  int32_t LongSide = 0;
  int16_t Angle = 0;  // direction End2 → End1 in tenths of a degree; 0 without directions
  uint16_t Ratio1 = 0, Ratio2 = 0;  // |Apex End1|, |Apex End2| over the longest side, × 10000
  uint8_t Area = 0;                 // always 0
  uint8_t Apex = 0, End1 = 0, End2 = 0;
};

// Matched star pairs (index in A, index in B); pairs beyond kMax are ignored.
struct TPatMatches {
  static constexpr int32_t kMax = 100;
  int32_t Count = 0;
  std::array<std::array<uint8_t, 2>, kMax> Pairs{};

  void Clear() { Count = 0; }
  void Add(int32_t a, int32_t b) {
    if (Count >= kMax) return;
    Pairs[std::size_t(Count)] = {uint8_t(a), uint8_t(b)};
    ++Count;
  }
};

// 64 × 64 cells of 32 × 32 pixels over list B's stars; coordinates wrap every 2048 pixels
// (negative ones too); a cell keeps at most 4 stars, a fifth is dropped.
class TStarAccelerator {
 public:
  static constexpr int32_t kCells = 64, kCellSize = 32, kPerCell = 4;

  void Clear();
  // Enters index into the cells of the four corners (x ± d, y ± d), d = min(round(radius +
  // 0.49), 15), each distinct cell once.
  void Add(int32_t x, int32_t y, double radius, int32_t index);
  // The entries of the cell of (x, y).
  int32_t Lookup(int32_t x, int32_t y, const uint8_t*& entries) const;
  static int32_t CellOf(int64_t x, int64_t y);

 private:
  struct TCell {
    uint8_t Count = 0;
    std::array<uint8_t, kPerCell> Index{};
  };
  std::array<TCell, kCells * kCells> Cells_{};
};

// 79 × 79 cells of 128 × 128 ratio units over list B's triangles; a cell keeps at most 32
// triangles, a further one is dropped and Overflow set.
class TTriangleAccelerator {
 public:
  static constexpr int32_t kCells = 79, kCellSize = 128, kPerCell = 32;

  void Clear();
  void Add(int32_t ratio1, int32_t ratio2, int32_t index);
  // The entries of the cell of (ratio1, ratio2); none outside the table.
  int32_t Lookup(int32_t ratio1, int32_t ratio2, const uint16_t*& entries) const;
  bool Overflow() const { return Overflow_; }

 private:
  struct TCell {
    uint8_t Count = 0;
    std::array<uint16_t, kPerCell> Index{};
  };
  static int32_t CellOf(int32_t ratio1, int32_t ratio2);
  std::vector<TCell> Cells_ = std::vector<TCell>(std::size_t(kCells * kCells));
  bool Overflow_ = false;
};

// What both matchers share: the star tables, B's bounding box, the grid and the result.
class TPatternFinderBase {
 public:
  static constexpr int32_t kMaxA = 100, kMaxB = 250;
  // Stars beyond this distance from the origin are not taken (their sums would overflow).
  static constexpr double kMaxCoordinate = 1e7;

  // Empties both lists and the result.
  void Reset();
  // Appends a star; false (ignored) when the list is full or the position not finite.
  bool AddStarA(double x, double y, int32_t id = 0);
  bool AddStarB(double x, double y, int32_t id = 0);
  int32_t CountA() const { return int32_t(StarsA_.size()); }
  int32_t CountB() const { return int32_t(StarsB_.size()); }
  const TPatStar& StarA(int32_t i) const { return StarsA_[std::size_t(i)]; }
  const TPatStar& StarB(int32_t i) const { return StarsB_[std::size_t(i)]; }

  // Result of the last Search: Score 0 when nothing matched.
  double Score = 0;
  double Tx = 0, Ty = 0, S = 0, C = 1;
  TPatMatches Matches;

  // Positions of a matched pair; throws "GetStarPair" for an index outside the tables.
  void GetStarPair(int32_t indexA, int32_t indexB, double& xA, double& yA, double& xB,
                   double& yB) const;

 protected:
  // The first count stars (≤ 0: all), limited to the list and to 40.
  static int32_t PatternCount(int32_t count, int32_t stars);
  static void CheckScales(double scaleMax, double scaleMin);
  // Score 0 and the identity, no matches.
  void ClearResult();
  // How far apart two directions are, for a quarter turn of the given units; fold counts
  // them modulo a half turn.
  static int32_t TurnApart(int32_t a, int32_t b, int32_t quarter, bool fold);
  void FillGrid(double radius);
  // Verifies the similarity that carries A star j onto B star jb and k onto kb on all other
  // A stars; power 1 scores 1 − 0.2·(u/t) − 0.004·(u/t)², power 2 scores 1 − w·(u/t)².
  // Stops early, with a score not above mustBeat, once it cannot exceed mustBeat.
  double Verify(int32_t j, int32_t k, int32_t jb, int32_t kb, double tolerance, bool power2,
                double w, double mustBeat, double& tx, double& ty, double& s, double& c,
                TPatMatches& matches) const;
  // Verifies a candidate against the current result and takes it when it scores higher,
  // its Score then raised by margin; true when taken. matches is the caller's scratch.
  bool TryCandidate(int32_t j, int32_t k, int32_t jb, int32_t kb, double tolerance, bool power2,
                    double w, double margin, TPatMatches& matches);

  std::vector<TPatStar> StarsA_, StarsB_;
  double MinX_ = 0, MaxX_ = 0, MinY_ = 0, MaxY_ = 0;  // list B's bounding box
  TStarAccelerator Grid_;
  double RotationLimit_ = 180;
  double Tolerance_ = 1;
};

class TSegmentFinder : public TPatternFinderBase {
 public:
  static constexpr int32_t kMaxSegA = 1560, kMaxSegB = 3120;

  // Builds both segment tables and the grid; returns the number of B segments.
  int32_t Prepare(int32_t countA, int32_t countB, double tolerance, double rotationLimit,
                  double maxLengthB, double minLengthB, double minLengthA);
  void MakeSegmentA(int32_t count, bool useAngles, double minLength);
  void MakeSegmentB(int32_t count, bool useAngles, double maxLength, double minLength);
  // fold: directions count modulo 180° (ignored above a 45° rotation limit).
  void Search(bool fold, double scaleMax, double scaleMin);

  const std::vector<TPatSegment>& SegmentsA() const { return SegA_; }
  const std::vector<TPatSegment>& SegmentsB() const { return SegB_; }
  TPatSegment BestA, BestB;

 private:
  std::vector<TPatSegment> SegA_, SegB_;
};

class TTriangleFinder : public TPatternFinderBase {
 public:
  static constexpr int32_t kMaxTriangles = 9880;

  void Prepare(int32_t countA, int32_t countB, double tolerance, double rotationLimit,
               double maxSideB, double minSideB, double minSideA);
  // Triangles of the first count stars whose sides are all ≤ maxSide and one ≥ minSide;
  // throws "MakeTriangles max" beyond capacity.
  static void MakeTriangles(int32_t count, const std::vector<TPatStar>& stars, bool useAngles,
                            int32_t capacity, double maxSide, double minSide,
                            std::vector<TPatTriangle>& out);
  void Search(bool fold, bool exhaustive, bool lightWeight, double tolerance,
              double rotationLimit, double scaleMax, double scaleMin);

  const std::vector<TPatTriangle>& TrianglesA() const { return TriA_; }
  const std::vector<TPatTriangle>& TrianglesB() const { return TriB_; }
  const TTriangleAccelerator& TriangleIndex() const { return TriIndex_; }
  TPatTriangle BestA, BestB;

 private:
  std::vector<TPatTriangle> TriA_, TriB_;
  TTriangleAccelerator TriIndex_;
};

}  // namespace orlu
