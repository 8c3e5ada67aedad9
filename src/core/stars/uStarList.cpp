/*
 * Holds a growable array of fixed-size star records whose live count (ItemCount_) is kept apart
 * from the vector's size, so storage is reused after Clear, Truncate and deletions. Add stamps
 * each record with a running Id from NextId_, and order-preserving deletions shift later records
 * down without renumbering them. Around the list sit helpers for the star table: column headers
 * and cell text, sorting by column with a click state, a row selection whose indices feed the
 * context-menu actions, and the statistics and separation message texts. Row indices that other
 * code holds become stale after any deletion or sort.
 */
#include "stars/uStarList.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "options/uQuorvane.h"
#include "stars/uStarTextPvt.h"
#include "wcs/LibAstro.h"

namespace orlu {

using starpvt::Fix;

// Storage starts at kInitialCapacity records while the count is zero; the vector's size is
// storage, not the number of stars.
TStarList::TStarList() : Items_(kInitialCapacity) {}

TStarItem* TStarList::Item(int32_t i) {
  return i >= 0 && i < ItemCount_ ? &Items_[size_t(i)] : nullptr;
}

const TStarItem* TStarList::Item(int32_t i) const {
  return i >= 0 && i < ItemCount_ ? &Items_[size_t(i)] : nullptr;
}

// Keeps the storage; only the count and the Id counter reset, so the next Add reuses slot 0 and
// gets Id 1.
void TStarList::Clear() {
  ItemCount_ = 0;
  NextId_ = 1;
}

// Copying goes through Add, so dst's records are renumbered 1, 2, … in list order and the source's
// Ids are not kept.
void TStarList::Assign(TStarList& dst) const {
  if (&dst == this) {
    // Clearing first would lose the records; renumbering in place is the same result.
    dst.NextId_ = 1;
    for (TStarItem& s : dst.Items()) s.Id = dst.NextId_++;
    return;
  }
  dst.Clear();
  for (const TStarItem& s : Items()) dst.Add(s);
}

// Returns false without change once kMaxStars records are held. Growth doubles the storage, at
// least to kInitialCapacity and at most to kMaxStars; e.g. a full 1000-slot list grows to 2000
// unless kMaxStars is smaller. An allocation failure surfaces as EOrluError, not bad_alloc.
bool TStarList::Add(const TStarItem& star) {
  if (ItemCount_ >= kMaxStars) return false;
  if (ItemCount_ >= Capacity()) {
    const size_t grown = std::min<size_t>(std::max<size_t>(Items_.size() * 2, kInitialCapacity),
                                          size_t(kMaxStars));
    try {
      Items_.resize(grown);
    } catch (const std::bad_alloc&) {
      throw EOrluError(kOutOfMemoryText);
    }
  }
  // Whatever Id the caller's record carries is overwritten with the list's next number.
  TStarItem& s = Items_[size_t(ItemCount_++)];
  s = star;
  s.Id = NextId_++;
  return true;
}

// A star within 2.2 pixels of the centroid on both axes (a square, not a circle) is removed and
// false is returned. Otherwise the star is appended, so true means added, and false can also mean
// the list was full.
bool TStarList::ToggleAt(const TStarItem& star) {
  const int32_t i = FindNearCentroid(2.2, star.Yc, star.Xc);
  if (i >= 0) {
    Delete(i);
    return false;
  }
  return Add(star);
}

bool TStarList::AddNew(int32_t x, int32_t y, float background, uint8_t bkgWidth, uint8_t gap,
                       uint8_t aperture) {
  return Add(InitStar(x, y, background, bkgWidth, gap, aperture));
}

// Shifts every later record down one, keeping order and Ids; an out-of-range index is ignored.
void TStarList::Delete(int32_t i) {
  if (i < 0 || i >= ItemCount_) return;
  std::copy(Items_.begin() + i + 1, Items_.begin() + ItemCount_, Items_.begin() + i);
  --ItemCount_;
}

// Only shrinks: a negative n or one at or above the count leaves the list as it is.
void TStarList::Truncate(int32_t n) {
  if (n >= 0 && n < ItemCount_) ItemCount_ = n;
}

namespace {

// Removes the records for which drop holds, keeping the order; returns how many went.
template <class Pred>
int32_t RemoveIf(std::vector<TStarItem>& items, int32_t& count, Pred drop) {
  // std::remove_if keeps the survivors in order; the slots past the new count hold leftover values
  // that nothing reads.
  const auto end = std::remove_if(items.begin(), items.begin() + count, drop);
  const auto removed = static_cast<int32_t>((items.begin() + count) - end);
  count -= removed;
  return removed;
}

}  // namespace

// The arguments run x1, x2, y2, y1. Bounds are inclusive and tested on the integer pixel, not the
// centroid; with x1 = 10 and x2 = 20, X = 20 stays and X = 21 goes.
int32_t TStarList::DeleteOutside(int32_t x1, int32_t x2, int32_t y2, int32_t y1) {
  return RemoveIf(Items_, ItemCount_, [&](const TStarItem& s) {
    return s.X < x1 || s.X > x2 || s.Y < y1 || s.Y > y2;
  });
}

int32_t TStarList::DeleteInside(int32_t x1, int32_t x2, int32_t y2, int32_t y1) {
  return RemoveIf(Items_, ItemCount_, [&](const TStarItem& s) {
    return s.X >= x1 && s.X <= x2 && s.Y >= y1 && s.Y <= y2;
  });
}

// Only the first match in list order is deleted, even when several stars lie within tol.
bool TStarList::DeleteNear(int32_t x, int32_t y, int32_t tol) {
  const int32_t i = FindNear(x, y, tol);
  if (i < 0) return false;
  Delete(i);
  return true;
}

namespace {

// NaN sorts as the faintest, so that the ordering stays strict and weak.
double FluxKey(double f) { return std::isnan(f) ? -HUGE_VAL : f; }

}  // namespace

// Brightest first. std::sort is not stable, so stars of equal flux may come out in any order.
void TStarList::SortByFlux() {
  std::sort(Items_.begin(), Items_.begin() + ItemCount_,
            [](const TStarItem& a, const TStarItem& b) { return FluxKey(a.Flux) > FluxKey(b.Flux); });
}

// Marks row i alone and reports whether any row, i included, was current before. An out-of-range i
// changes nothing and returns false.
bool TStarList::SetCurrent(int32_t i) {
  if (i < 0 || i >= ItemCount_) return false;
  bool any = false;
  for (int32_t k = 0; k < ItemCount_; ++k) {
    any = any || Items_[size_t(k)].Current;
    Items_[size_t(k)].Current = k == i;
  }
  return any;
}

// Returns whether a current row existed before clearing, so the caller can tell if anything
// changed.
bool TStarList::ClearCurrent() {
  bool any = false;
  for (TStarItem& s : Items()) {
    any = any || s.Current;
    s.Current = false;
  }
  return any;
}

// Mirroring maps pixel p to size − 1 − p: with width 100, Xc 10.5 becomes 88.5 and X 10 becomes
// 89. The integer pixel is computed in double and saturated to the int32 range.
void TStarList::MirrorPositions(bool mirrorX, bool mirrorY, int32_t width, int32_t height) {
  for (TStarItem& s : Items()) {
    if (mirrorX) {
      s.Xc = float(width - 1) - s.Xc;
      s.X = SaturateCast<int32_t>(double(width) - 1.0 - double(s.X));
    }
    if (mirrorY) {
      s.Yc = float(height - 1) - s.Yc;
      s.Y = SaturateCast<int32_t>(double(height) - 1.0 - double(s.Y));
    }
  }
}

bool TStarList::IntegerPosition(int32_t i, int32_t& x, int32_t& y) const {
  const TStarItem* s = Item(i);
  if (!s) return false;
  int32_t rx = 0, ry = 0;
  // Only a strictly positive centroid that rounds successfully is used; a centroid at 0 or below
  // falls back to the integer pixel the star was measured from.
  if (s->Xc > 0 && s->Yc > 0 && TryRound(s->Xc, rx) && TryRound(s->Yc, ry)) {
    x = rx;
    y = ry;
  } else {
    x = s->X;
    y = s->Y;
  }
  return true;
}

// The tolerance is inclusive and applied per axis (a square), and the first match in list order
// wins.
int32_t TStarList::FindNear(int32_t x, int32_t y, int32_t tol) const {
  for (int32_t i = 0; i < ItemCount_; ++i) {
    const TStarItem& s = Items_[size_t(i)];
    // 64-bit differences: positions far apart must not overflow into a match.
    if (std::abs(int64_t(s.X) - x) <= tol && std::abs(int64_t(s.Y) - y) <= tol) return i;
  }
  return -1;
}

// The arguments run tol, y, x. The float centroid is compared in double, inclusive on both axes.
int32_t TStarList::FindNearCentroid(double tol, double y, double x) const {
  for (int32_t i = 0; i < ItemCount_; ++i) {
    const TStarItem& s = Items_[size_t(i)];
    if (std::fabs(s.Xc - x) <= tol && std::fabs(s.Yc - y) <= tol) return i;
  }
  return -1;
}

// Counts a colour index only below 10, a narrower test than HasBV's kBVPresentBelow.
bool TStarList::AnyBV() const {
  return std::any_of(Items().begin(), Items().end(), [](const TStarItem& s) { return s.BV < 10; });
}

bool TStarList::AnyRADec() const {
  return std::any_of(Items().begin(), Items().end(), [](const TStarItem& s) { return s.HasRADec; });
}

int32_t TStarList::CountRefAstrometric() const {
  return int32_t(std::count_if(Items().begin(), Items().end(),
                               [](const TStarItem& s) { return s.RefAstrometric; }));
}

int32_t TStarList::CountRefPhotometric() const {
  return int32_t(std::count_if(Items().begin(), Items().end(),
                               [](const TStarItem& s) { return s.RefPhotometric; }));
}

// An empty list returns TMeans as default-constructed. Otherwise each mean is a plain average over
// every record, with no check for non-finite values.
TStarList::TMeans TStarList::Means() const {
  TMeans m;
  if (ItemCount_ == 0) return m;
  for (const TStarItem& s : Items()) {
    m.FWHM += s.FWHM;
    m.Roundness += s.Roundness;
    m.SN += s.SN;
    m.PSNR += s.PSNR;
  }
  const double n = ItemCount_;
  m.FWHM /= n;
  m.Roundness /= n;
  m.SN /= n;
  m.PSNR /= n;
  return m;
}

// Takes astrometric reference stars only and skips NaN residuals; fewer than two values give 0.
// With 0.2, 0.5, 0.9, 1.1 the median is (0.5 + 0.9) / 2 = 0.7.
double TStarList::MedianErrPos() const {
  std::vector<float> v;
  for (const TStarItem& s : Items())
    if (s.RefAstrometric && !std::isnan(s.ErrPos)) v.push_back(s.ErrPos);
  if (v.size() < 2) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (double(v[n / 2]) + double(v[n / 2 - 1])) / 2.0;
}

// Diagonal of the bounding box of the first n centroids, e.g. Xc from 10 to 40 and Yc from 20 to
// 60 gives hypot(30, 40) = 50. Fewer than two stars give 0.
double TStarList::SpreadDiagonal(int32_t n) const {
  const int32_t m = std::min(n, ItemCount_);
  if (m < 2) return 0;
  double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
  for (int32_t i = 0; i < m; ++i) {
    const TStarItem& s = Items_[size_t(i)];
    x0 = std::min<double>(x0, s.Xc);
    x1 = std::max<double>(x1, s.Xc);
    y0 = std::min<double>(y0, s.Yc);
    y1 = std::max<double>(y1, s.Yc);
  }
  return std::hypot(x1 - x0, y1 - y0);
}

// ---------------------------------------------------------------------------------------
// Columns

const char* StarColumnHeader(TStarColumn column) {
  // Every enumerator has a case; the empty string after the switch only covers a value outside the
  // enumeration.
  switch (column) {
    case TStarColumn::Row: return "N#";
    case TStarColumn::Xc: return "Xc";
    case TStarColumn::Yc: return "Yc";
    case TStarColumn::ADU: return "ADU";
    case TStarColumn::RefA: return "A";
    case TStarColumn::RefP: return "P";
    case TStarColumn::RADeg: return "R.A.\u00B0";
    case TStarColumn::DecDeg: return "DEC.\u00B0";
    case TStarColumn::RAHms: return "R.A.";
    case TStarColumn::DecHms: return "DEC";
    case TStarColumn::Mag: return "Mag.";
    case TStarColumn::BV: return "B-V";
    case TStarColumn::OCPos: return "OC pos";
    case TStarColumn::OCMag: return "OC mag";
    case TStarColumn::FWHM: return "FWHM";
    case TStarColumn::Round: return "Round";
    case TStarColumn::SN: return "S/N";
    case TStarColumn::PSNR: return "PSNR";
    case TStarColumn::AGB: return "A_G_B";
    case TStarColumn::Name: return "Name";
  }
  return "";
}

// Row, ADU, A, P, Mag and A_G_B always appear; the other columns depend on the option flags. The
// order here is the table's column order.
std::vector<TStarColumn> VisibleStarColumns(const TStarOptions& o) {
  using C = TStarColumn;
  std::vector<C> v{C::Row};
  if (o.FieldXY) v.insert(v.end(), {C::Xc, C::Yc});
  v.insert(v.end(), {C::ADU, C::RefA, C::RefP});
  if (o.FieldRADecDeg) v.insert(v.end(), {C::RADeg, C::DecDeg});
  if (o.FieldRADecHms) v.insert(v.end(), {C::RAHms, C::DecHms});
  v.push_back(C::Mag);
  if (o.FieldBV) v.push_back(C::BV);
  if (o.FieldOC) v.insert(v.end(), {C::OCPos, C::OCMag});
  if (o.FieldFWHM) v.insert(v.end(), {C::FWHM, C::Round});
  if (o.FieldSN) v.push_back(C::SN);
  if (o.FieldPSNR) v.push_back(C::PSNR);
  v.push_back(C::AGB);
  if (o.FieldName) v.push_back(C::Name);
  return v;
}

namespace {

// A finite value as "0.00…" with the given decimals, else empty.
std::string Cell(double v, int decimals) {
  // NaN and infinities show as an empty cell rather than as text.
  return std::isfinite(v) ? FormatFixed(v, decimals) : std::string();
}

// Sky columns need both the HasRADec flag and finite coordinates.
bool HasSky(const TStarItem& s) {
  return s.HasRADec && std::isfinite(s.RA) && std::isfinite(s.Dec);
}

}  // namespace

// Rows are shown from 1. The widening to int64 keeps row + 1 from overflowing. A_G_B shows the
// three ring sizes as numbers, e.g. "6_2_8".
std::string StarCellText(const TStarItem& s, TStarColumn column, int32_t row) {
  switch (column) {
    case TStarColumn::Row: return std::to_string(int64_t(row) + 1);
    case TStarColumn::Xc: return Cell(s.Xc, 2);
    case TStarColumn::Yc: return Cell(s.Yc, 2);
    case TStarColumn::ADU: return std::isfinite(s.Flux) ? FormatG(s.Flux, 9) : std::string();
    case TStarColumn::RefA: return s.RefAstrometric ? "A" : "";
    case TStarColumn::RefP: return s.RefPhotometric ? "P" : "";
    case TStarColumn::RADeg: return HasSky(s) ? Cell(s.RA, 6) : std::string();
    case TStarColumn::DecDeg: return HasSky(s) ? Cell(s.Dec, 6) : std::string();
    case TStarColumn::RAHms: return HasSky(s) ? RAToText(s.RA) : std::string();
    case TStarColumn::DecHms: return HasSky(s) ? DecToText(s.Dec) : std::string();
    case TStarColumn::Mag: return s.HasMag ? Cell(s.Mag, 3) : std::string();
    case TStarColumn::BV: return s.HasBV() ? Cell(s.BV, 3) : std::string();
    case TStarColumn::OCPos: return s.ErrPos >= 0 ? Cell(s.ErrPos, 2) : std::string();
    case TStarColumn::OCMag: return s.ErrMag >= 0 ? Cell(s.ErrMag, 2) : std::string();
    case TStarColumn::FWHM: return Cell(s.FWHM, 2);
    case TStarColumn::Round: return Cell(s.Roundness, 2);
    case TStarColumn::SN: return Cell(s.SN, 1);
    case TStarColumn::PSNR: return std::isfinite(s.PSNR) ? std::to_string(Round(s.PSNR)) : "";
    case TStarColumn::AGB:
      return std::to_string(s.Aperture) + "_" + std::to_string(s.Gap) + "_" +
             std::to_string(s.BkgWidth);
    case TStarColumn::Name: return s.NameText();
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Sorting

namespace {

// The sort key of a record: larger first in the first order. Invalid values give nullopt-like
// "missing" (valid = false) and go last in both orders.
struct TKey {
  // Valid false puts a record last in either sort direction; Num serves numeric columns and Text
  // the Name column.
  bool Valid = true;
  double Num = 0;
  std::string Text;
};

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Keys are built so that the larger value comes first in the normal order. Row negates the Id, so
// lower Ids come first, and Mag is negated, so brighter stars come first. RefA weighs A twice: A
// and P give 3, A alone 2, P alone 1. A_G_B packs the three byte-sized values in place order, e.g.
// 6, 2, 8 gives 6·65536 + 2·256 + 8 = 393736.
TKey KeyOf(const TStarItem& s, TStarColumn c) {
  auto num = [](double v, bool valid = true) {
    TKey k;
    k.Valid = valid && !std::isnan(v);
    k.Num = k.Valid ? v : 0;
    return k;
  };
  switch (c) {
    case TStarColumn::Row: return num(-double(s.Id));
    case TStarColumn::Xc: return num(s.Xc);
    case TStarColumn::Yc: return num(s.Yc);
    case TStarColumn::ADU: return num(s.Flux);
    case TStarColumn::RefA: return num(2.0 * s.RefAstrometric + s.RefPhotometric);
    case TStarColumn::RefP: return num(2.0 * s.RefPhotometric + s.RefAstrometric);
    case TStarColumn::RADeg:
    case TStarColumn::RAHms: return num(s.RA, s.HasRADec);
    case TStarColumn::DecDeg:
    case TStarColumn::DecHms: return num(s.Dec, s.HasRADec);
    case TStarColumn::Mag: return num(-s.Mag, s.HasMag);
    case TStarColumn::BV: return num(s.BV, s.HasBV());
    case TStarColumn::OCPos: return num(s.ErrPos, s.ErrPos >= 0);
    case TStarColumn::OCMag: return num(s.ErrMag, s.ErrMag >= 0);
    case TStarColumn::FWHM: return num(s.FWHM);
    case TStarColumn::Round: return num(s.Roundness);
    case TStarColumn::SN: return num(s.SN);
    case TStarColumn::PSNR: return num(s.PSNR);
    case TStarColumn::AGB:
      return num(double(s.Aperture) * 65536.0 + double(s.Gap) * 256.0 + s.BkgWidth);
    case TStarColumn::Name: {
      TKey k;
      k.Valid = s.HasName();
      k.Text = LowerAscii(s.NameText());
      return k;
    }
  }
  return {};
}

}  // namespace

// Records are copied out with their keys, stable-sorted and written back, so equal keys keep their
// previous order. Invalid keys go last in both directions, and reverse gives ascending order.
// Names compare after ASCII-only lowercasing. Ids are not changed.
void SortStars(TStarList& list, TStarColumn column, bool reverse) {
  auto items = list.Items();
  std::vector<std::pair<TKey, TStarItem>> keyed;
  keyed.reserve(items.size());
  for (const TStarItem& s : items) keyed.emplace_back(KeyOf(s, column), s);
  const bool text = column == TStarColumn::Name;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first.Valid != b.first.Valid) return a.first.Valid;
    if (!a.first.Valid) return false;
    if (text) return reverse ? a.first.Text < b.first.Text : a.first.Text > b.first.Text;
    return reverse ? a.first.Num < b.first.Num : a.first.Num > b.first.Num;
  });
  for (size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].second;
}

// Clicking the same column again flips the direction, while a new column starts unreversed. The
// result is the reverse flag for SortStars.
bool TStarSortState::Click(TStarColumn column) {
  if (HasColumn_ && Column_ == column) {
    Reversed_ = !Reversed_;
  } else {
    HasColumn_ = true;
    Column_ = column;
    Reversed_ = false;
  }
  return Reversed_;
}

// ---------------------------------------------------------------------------------------
// Selection and context menu

bool TStarSelection::Toggle(int32_t row) {
  // Removing a selected row always succeeds; adding fails (false) only when kMaxRows rows are
  // already selected.
  const auto it = std::find(Rows_.begin(), Rows_.end(), row);
  if (it != Rows_.end()) {
    Rows_.erase(it);
    return true;
  }
  if (Rows_.size() >= kMaxRows) return false;
  Rows_.push_back(row);
  return true;
}

bool TStarSelection::Contains(int32_t row) const {
  return std::find(Rows_.begin(), Rows_.end(), row) != Rows_.end();
}

// Selected rows within 0 … count − 1 are returned in selection order. Only when none qualify is
// the current row used, and only if it is in range.
std::vector<int32_t> TStarSelection::RowsToActOn(int32_t currentRow, int32_t count) const {
  std::vector<int32_t> r;
  for (const int32_t row : Rows_)
    if (row >= 0 && row < count) r.push_back(row);
  if (r.empty() && currentRow >= 0 && currentRow < count) r.push_back(currentRow);
  return r;
}

// Drops selected indices that no longer exist after the list shrank.
void TStarSelection::Forget(int32_t count) {
  std::erase_if(Rows_, [&](int32_t row) { return row < 0 || row >= count; });
}

// Duplicates are removed first, so that a row listed twice does not delete its successor as well.
void DeleteStarRows(TStarList& list, std::span<const int32_t> rows) {
  std::vector<int32_t> r(rows.begin(), rows.end());
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  // From the last row up, so that earlier indices stay valid.
  for (auto it = r.rbegin(); it != r.rend(); ++it) list.Delete(*it);
}

// Clears the reference and validity flags only; the RA, Dec and Mag values stay in the record.
// Out-of-range rows are skipped.
void ResetCalibration(TStarList& list, std::span<const int32_t> rows) {
  for (const int32_t row : rows) {
    if (TStarItem* s = list.Item(row)) {
      s->RefAstrometric = false;
      s->RefPhotometric = false;
      s->HasRADec = false;
      s->HasMag = false;
    }
  }
}

// The flag toggles only when the star has coordinates; false means nothing changed.
bool ToggleRefAstrometric(TStarItem& star) {
  if (!star.HasRADec) return false;
  star.RefAstrometric = !star.RefAstrometric;
  return true;
}

bool ToggleRefPhotometric(TStarItem& star) {
  if (!star.HasMag) return false;
  star.RefPhotometric = !star.RefPhotometric;
  return true;
}

// Gives sky coordinates, or the pixel centroid without them, then the magnitude, or the flux
// without one. A non-finite flux shows as "0".
std::string StarPositionMagText(const TStarItem& s) {
  std::string t = HasSky(s) ? RAToText(s.RA) + " " + DecToText(s.Dec)
                            : Fix(s.Xc, 2) + " " + Fix(s.Yc, 2);
  t += "  ";
  t += s.HasMag ? Fix(s.Mag, 3) : (std::isfinite(s.Flux) ? FormatG(s.Flux, 9) : "0");
  return t;
}

// Empty unless the star has sky coordinates and a positive RA. The search radius is 12 arcseconds
// expressed in degrees.
std::string StarObjectDatabaseLink(const TStarItem& s) {
  if (!HasSky(s) || !(s.RA > 0)) return {};
  return ObjectDatabaseLink(12.0 / 3600.0, s.Dec, s.RA);
}

// A pair comes back in two cases: exactly two rows selected and both in range, or nothing selected
// and a list of exactly two stars.
std::optional<std::pair<int32_t, int32_t>> SeparationRows(const TStarList& list,
                                                          const TStarSelection& selection) {
  const std::vector<int32_t> rows = selection.RowsToActOn(-1, list.ItemCount());
  if (selection.Rows().size() == 2 && rows.size() == 2) return std::pair(rows[0], rows[1]);
  if (selection.Rows().empty() && list.ItemCount() == 2) return std::pair(0, 1);
  return std::nullopt;
}

// Lines are separated by "\r", and the inclination and PSNR are rounded to whole numbers.
TStarMessage StarStatisticsMessage(const TStarList& list, double inclinationDeg) {
  const TStarList::TMeans m = list.Means();
  TStarMessage msg;
  msg.Title = Tr("Statistics") + ": " + std::to_string(list.ItemCount()) + " " + Tr("stars");
  msg.Text = Tr("FWHM") + " = " + Fix(m.FWHM, 1, 3, false) + "\r" + Tr("Roundness") + " = " +
             Fix(m.Roundness, 2, 4, false) + "          \r" + Tr("Inclination") + " = " +
             std::to_string(Round(inclinationDeg)) + "\u00B0\r" + Tr("S/N") + " = " +
             Fix(m.SN, 1, 3, false) + "\r" + Tr("PSNR") + " = " + std::to_string(Round(m.PSNR));
  return msg;
}

// The row numbers join the title only when both are positive. Degrees are converted to radians for
// the sky functions, which take the second star's values first.
TStarMessage StarSeparationMessage(const TStarItem& a, const TStarItem& b, int32_t rowA,
                                   int32_t rowB) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  TStarMessage msg;
  msg.Title = Tr("Stars");
  if (HasSky(a) && HasSky(b)) {
    if (rowA > 0 && rowB > 0) {
      msg.Title += ' ';
      msg.Title += std::to_string(rowA);
      msg.Title += '-';
      msg.Title += std::to_string(rowB);
    }
    const double d1 = a.Dec * kRad, r1 = a.RA * kRad, d2 = b.Dec * kRad, r2 = b.RA * kRad;
    const double sep = AngularSeparation(d2, d1, r2, r1);
    const double north = PositionAngleNorth(d2, d1, r2, r1) / kRad;
    const double west = PositionAngleWest(d2, d1, r2, r1) / kRad;
    msg.Text = Tr("Separation") + " = " + ArcToText(sep) + "\r" + Tr("Position angle") + " " +
               Tr("North") + " = " + Fix(north, 3, 6, false) + "\u00B0\r" +
               Tr("Position angle") + " " + Tr("West") + " = " + Fix(west, 3, 6, false) +
               "\u00B0";
  } else {
    // Pixel fallback: the angle runs from +x toward +y. dx = 3 and dy = 4 give "5.00 pixel" and
    // 53.130°.
    const double dx = double(b.Xc) - a.Xc, dy = double(b.Yc) - a.Yc;
    msg.Text = Tr("Separation") + " = " + Fix(std::hypot(dx, dy), 2, 6, false) + " pixel\r" +
               Tr("Angle") + " = " + Fix(std::atan2(dy, dx) / kRad, 3, 6, false) + "\u00B0";
  }
  return msg;
}

}  // namespace orlu
