#include "stars/uStarStats.h"

#include <algorithm>
#include <cmath>

namespace orlu {

void SortSingles(float* a, int64_t first, int64_t last) {
  if (a == nullptr || last <= first) return;
  // NaN last keeps the ordering strict and weak, so the sort stays in bounds whatever the
  // data; the statistics below drop NaN before sorting anyway.
  std::sort(a + first, a + last + 1, [](float u, float v) {
    return u < v || (!std::isnan(u) && std::isnan(v));
  });
}

namespace {
// For arrays already cleared of NaN: the plain order, which sorts faster.
void SortFinite(float* a, int64_t n) { std::sort(a, a + n); }
}  // namespace

int64_t DropNonFinite(float* a, int64_t n) {
  if (a == nullptr || n <= 0) return 0;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i)
    if (std::isfinite(a[i])) a[k++] = a[i];
  return k;
}

TLevelSpread MedianAndSpread(float* a, int64_t n) {
  n = DropNonFinite(a, n);
  if (n < 1) return {};
  SortFinite(a, n);
  TLevelSpread r;
  r.Spread = (double(a[2 * n / 3]) - double(a[n / 3])) / 2;
  r.Level = n % 2 == 1 ? double(a[n / 2]) : (double(a[n / 2]) + double(a[n / 2 - 1])) / 2;
  return r;
}

TLevelSpread ClippedMean(float* a, int64_t n) {
  n = DropNonFinite(a, n);
  if (n < 10) return MedianAndSpread(a, n);
  SortFinite(a, n);
  const double lo = a[n / 3], hi = a[2 * n / 3], d = hi - lo;
  TLevelSpread r;
  r.Spread = d / 2;
  // Outliers are pushed alternately to both ends so that the trimmed middle keeps its
  // balance whichever side they came from.
  bool plus = true;
  for (int64_t i = 0; i < n; ++i) {
    const double v = a[i];
    if (v < lo - d || v > hi + d) {
      a[i] = plus ? 1e25f : -1e25f;
      plus = !plus;
    }
  }
  SortFinite(a, n);
  const int64_t i0 = n / 3 + 1, i1 = 2 * n / 3 - 1;
  if (i1 < i0) return r;
  double sum = 0;
  for (int64_t i = i0; i <= i1; ++i) sum += a[i];
  r.Level = sum / double(i1 - i0 + 1);
  return r;
}

}  // namespace orlu
