// The star list: a growable array of star records in the order the star window shows them,
// with its operations, and the star window's list logic (columns, sorting, selection, the
// context menu's texts and edits) as plain functions that the window only displays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "stars/uStarItem.h"

namespace orlu {

class TStarOptions;

class TStarList {
 public:
  static constexpr int32_t kInitialCapacity = 20;
  // No list grows beyond this: an append to a full list is refused (the list unchanged).
  static constexpr int32_t kMaxStars = 1000000;

  TStarList();

  // ---- Contents ----
  int32_t ItemCount() const { return ItemCount_; }
  int32_t NextId() const { return NextId_; }
  // Records allocated; starts at 20 and doubles whenever an append finds the list full.
  int32_t Capacity() const { return static_cast<int32_t>(Items_.size()); }
  // The record at i (0-based), or nullptr when out of range. Valid until the next change.
  TStarItem* Item(int32_t i);
  const TStarItem* Item(int32_t i) const;
  std::span<TStarItem> Items() { return {Items_.data(), size_t(ItemCount_)}; }
  std::span<const TStarItem> Items() const { return {Items_.data(), size_t(ItemCount_)}; }

  // ---- Changes (out-of-range indices do nothing) ----
  void Clear();  // no records, NextId 1
  // dst is cleared and receives copies of all records, renumbered from 1.
  void Assign(TStarList& dst) const;
  // Appends a copy with Id = NextId, then NextId + 1. False (nothing appended) when the list
  // holds kMaxStars already. Throws EOrluError "Out of memory" when growing fails.
  bool Add(const TStarItem& star);
  // Removes the record whose centroid lies within 2.2 pixels of star's in X and Y and
  // returns false; otherwise appends star and returns true.
  bool ToggleAt(const TStarItem& star);
  // Add of InitStar (x, y, background, bkgWidth, gap, aperture).
  bool AddNew(int32_t x, int32_t y, float background, uint8_t bkgWidth, uint8_t gap,
              uint8_t aperture);
  void Delete(int32_t i);  // later records move up
  void Truncate(int32_t n);  // keeps the first n when 0 <= n < ItemCount
  // Deletes records with X outside x1…x2 or Y outside y1…y2; returns how many.
  int32_t DeleteOutside(int32_t x1, int32_t x2, int32_t y2, int32_t y1);
  // Deletes records with X in x1…x2 and Y in y1…y2; returns how many.
  int32_t DeleteInside(int32_t x1, int32_t x2, int32_t y2, int32_t y1);
  // Deletes the record FindNear returns; false when there is none.
  bool DeleteNear(int32_t x, int32_t y, int32_t tol);
  // Brightest first (largest Flux); records without a finite flux go last.
  void SortByFlux();
  // Current on record i only; returns whether any record was current before. An index out
  // of range changes nothing and returns false.
  bool SetCurrent(int32_t i);
  // No record current; returns whether one was.
  bool ClearCurrent();
  // Mirrors X and Xc (and/or Y and Yc) in an image of width × height.
  void MirrorPositions(bool mirrorX, bool mirrorY, int32_t width, int32_t height);

  // ---- Queries ----
  // (round(Xc), round(Yc)) when both centroids are positive (and fit), else (X, Y);
  // false, x and y untouched, when i is out of range.
  bool IntegerPosition(int32_t i, int32_t& x, int32_t& y) const;
  // First record with |X − x| <= tol and |Y − y| <= tol, else −1.
  int32_t FindNear(int32_t x, int32_t y, int32_t tol) const;
  // First record with |Xc − x| <= tol and |Yc − y| <= tol, else −1.
  int32_t FindNearCentroid(double tol, double y, double x) const;
  bool AnyBV() const;     // some record has a B−V
  bool AnyRADec() const;  // some record has sky coordinates
  int32_t CountRefAstrometric() const;
  int32_t CountRefPhotometric() const;
  struct TMeans {
    double FWHM = 0, Roundness = 0, SN = 0, PSNR = 0;
  };
  // Arithmetic means over all records; zeros for an empty list.
  TMeans Means() const;
  // Median of ErrPos over the astrometric references; 0 with fewer than 2.
  double MedianErrPos() const;
  // Diagonal of the bounding box of Xc, Yc over the first min(n, ItemCount) records; 0 when
  // that is below 2.
  double SpreadDiagonal(int32_t n) const;

 private:
  std::vector<TStarItem> Items_;  // Capacity() records, the first ItemCount_ in use
  int32_t ItemCount_ = 0;
  int32_t NextId_ = 1;
};

// ---------------------------------------------------------------------------------------
// Star window: columns

enum class TStarColumn : int32_t {
  Row, Xc, Yc, ADU, RefA, RefP, RADeg, DecDeg, RAHms, DecHms, Mag, BV, OCPos, OCMag,
  FWHM, Round, SN, PSNR, AGB, Name
};

// The header text, untranslated ("N#", "Xc", …, "Name").
const char* StarColumnHeader(TStarColumn column);
// The columns shown, in order: "N#", "ADU", "A", "P", "Mag." and "A_G_B" always, the others
// by the column switches of the star options (in pairs where they come in pairs).
std::vector<TStarColumn> VisibleStarColumns(const TStarOptions& options);
// The text of a cell; empty when the value is not valid (or not finite). row is 0-based;
// the "N#" column shows row + 1. "A" and "P" hold "A" and "P" when the flag is set (the
// window may draw an icon instead).
std::string StarCellText(const TStarItem& star, TStarColumn column, int32_t row);

// ---------------------------------------------------------------------------------------
// Star window: sorting

// Sorts by a column. In the first order the largest key comes first, except: the row
// number by Id, smallest first; "Mag." smallest magnitude first; "A" astrometric, then
// photometric references first; "P" photometric, then astrometric first. reverse gives the
// opposite order. Records without a valid value go last in either order. Stable.
void SortStars(TStarList& list, TStarColumn column, bool reverse);

// Header clicks: the first click on a column sorts in its first order, a second click on the
// same column in reverse, a third in the first order again.
class TStarSortState {
 public:
  // The order to apply for a click on column: false = first order, true = reverse.
  bool Click(TStarColumn column);

 private:
  bool HasColumn_ = false;
  TStarColumn Column_ = TStarColumn::Row;
  bool Reversed_ = false;
};

// ---------------------------------------------------------------------------------------
// Star window: selection and the context menu's operations

// Up to 20 selected rows, toggled with the key "1".
class TStarSelection {
 public:
  static constexpr size_t kMaxRows = 20;
  // Adds the row, or removes it when selected; false when adding would exceed kMaxRows.
  bool Toggle(int32_t row);
  void Clear() { Rows_.clear(); }
  bool Contains(int32_t row) const;
  const std::vector<int32_t>& Rows() const { return Rows_; }  // in the order selected
  // The selected rows below count, or the current row (when in range) when none is.
  std::vector<int32_t> RowsToActOn(int32_t currentRow, int32_t count) const;
  // Drops rows that no longer exist after the list shrank to count.
  void Forget(int32_t count);

 private:
  std::vector<int32_t> Rows_;
};

// "Delete" → "Selected": deletes the given rows (any order, duplicates and out-of-range
// rows ignored).
void DeleteStarRows(TStarList& list, std::span<const int32_t> rows);
// "Reset calibration": clears RefAstrometric, RefPhotometric, HasRADec and HasMag.
void ResetCalibration(TStarList& list, std::span<const int32_t> rows);
// Key "A": toggles RefAstrometric when the star has sky coordinates; false when it could not.
bool ToggleRefAstrometric(TStarItem& star);
// Key "P": toggles RefPhotometric when the star has a magnitude; false when it could not.
bool ToggleRefPhotometric(TStarItem& star);
// "Copy to clipboard" → "R.A. Dec Mag": the RA and Dec texts (or Xc and Yc in "0.00"),
// two spaces, the magnitude in "0.000" (or, without one, the flux in "%.9g").
std::string StarPositionMagText(const TStarItem& star);

// The object-database link for a star (radius 12″); empty unless it has sky coordinates
// with a positive RA.
std::string StarObjectDatabaseLink(const TStarItem& star);
// "Separation" acts on the first two selected rows, or on the two stars of a list of two;
// nothing (the command disabled) otherwise. The pair holds 0-based rows.
std::optional<std::pair<int32_t, int32_t>> SeparationRows(const TStarList& list,
                                                          const TStarSelection& selection);

// A message box: its title and its text (lines separated by "\r"), translated.
struct TStarMessage {
  std::string Title;
  std::string Text;
};
// "Statistics" of the list, with the mean inclination in degrees (measured by the caller).
TStarMessage StarStatisticsMessage(const TStarList& list, double inclinationDeg);
// "Separation" between stars a and b. With rowA and rowB (1-based, > 0) the title names them.
TStarMessage StarSeparationMessage(const TStarItem& a, const TStarItem& b, int32_t rowA = 0,
                                   int32_t rowB = 0);

}  // namespace orlu
