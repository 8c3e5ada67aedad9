#include "processing/IPConvolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

inline int32_t Mirror(int64_t c, int32_t n) {
  if (c < 0) c = -c;
  if (c >= n) c = 2 * int64_t(n) - c - 2;
  return int32_t(std::clamp<int64_t>(c, 0, n - 1));
}

TOpResult Result(bool ok) { return ok ? TOpResult::Done : TOpResult::Failed; }

// The engine's progress as rows of the plane, so that the wait window moves and can stop it.
TEngineProceed Proceed(TFilterRun& run, int32_t plane) {
  const int32_t h = run.Image().Height();
  return [&run, plane, h](int32_t item, int32_t items) {
    return run.ReportRow(plane, int32_t(int64_t(item) * h / std::max(items, 1)));
  };
}

// ---------------------------------------------------------------------------- Gauss

TOpResult RunGauss(TFilterRun& run) {
  const double sigma = run.Param(1, 1);
  const double f = std::clamp(1 - run.Param(2, 100) / 100, 0.0, 1.0);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    if (!GaussPlane(dst, &src, sigma, Proceed(run, p))) return TOpResult::Failed;
    // The source is always another plane here (the undo copy or a scratch copy).
    if (f > 0) dst.Blend(src, f, 1 - f);
  }
  return TOpResult::Done;
}

TOpResult RunUnsharp(TFilterRun& run) {
  const double sigma = run.Param(1, 2);
  const float c = float(run.Param(2, 1));
  const float keep = float(1 - run.Param(3, 0));
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    if (!GaussPlane(dst, &src, sigma, Proceed(run, p))) return TOpResult::Failed;
    const int64_t w = dst.Width;
    ParallelRows(dst.Height, 0, [&](int32_t y) {
      const float* s = src.Data + y * w;
      float* d = dst.Data + y * w;
      for (int64_t x = 0; x < w; ++x) {
        const float e = s[x] - d[x];
        d[x] = s[x] + c * (e >= 0 ? e : keep * e);
      }
    });
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- averages

// One kernel row of the circle: full weights for |dx| <= Span, then the partial cells.
struct TKernelRow {
  int32_t Span = -1;
  std::vector<std::pair<int32_t, double>> Partial;
};

struct TAverage {
  int32_t N = 1;
  bool Circle = false;
  std::vector<TKernelRow> Rows;  // dy = −h .. h
  double Total = 1;
};

TAverage MakeAverage(int32_t n, bool circle) {
  TAverage a;
  a.N = n;
  a.Circle = circle;
  const int32_t h = n / 2;
  const std::vector<double> k = AverageKernel(n, circle);
  a.Total = 0;
  for (double v : k) a.Total += v;
  for (int32_t dy = -h; dy <= h; ++dy) {
    TKernelRow r;
    const double* row = k.data() + size_t(dy + h) * size_t(n);
    while (r.Span < h && row[r.Span + 1 + h] == 1.0) ++r.Span;
    for (int32_t dx = -h; dx <= h; ++dx)
      if (std::abs(dx) > r.Span && row[dx + h] > 0) r.Partial.push_back({dx, row[dx + h]});
    a.Rows.push_back(std::move(r));
  }
  return a;
}

// Columns left − h .. right + h of source row y (mirrored) added into cs.
void AddExtendedRow(const TBWImage& src, int32_t y, int32_t left, int32_t right, int32_t h,
                    float* cs) {
  const float* row = src.RowPointer(0, y);
  const int32_t w = src.Width;
  const int32_t first = left - h, last = right + h;
  const int32_t a = std::max(first, 0), b = std::min(last, w - 1);
  for (int32_t x = first; x < a; ++x) cs[x - first] += row[Mirror(x, w)];
  float* d = cs + (a - first);
  const float* s = row + a;
  for (int32_t i = 0; i <= b - a; ++i) d[i] += s[i];
  for (int32_t x = std::max(b + 1, first); x <= last; ++x) cs[x - first] += row[Mirror(x, w)];
}

// The square: column sums of n rows, then sums of n columns; short kernels add directly
// (vectorised), long ones slide a running sum in double.
void SquareRow(const TAverage& a, const TRowJob& job, std::vector<float>& cs) {
  const int32_t h = a.N / 2, len = job.Right - job.Left + 1;
  cs.assign(size_t(len + 2 * h), 0.0f);
  for (int32_t dy = -h; dy <= h; ++dy)
    AddExtendedRow(job.Source, Mirror(int64_t(job.Row) + dy, job.Source.Height), job.Left,
                   job.Right, h, cs.data());
  float* out = job.Target.RowPointer(job.Left, job.Row);
  const double scale = 1.0 / (double(a.N) * a.N);
  if (a.N <= 15) {
    const float* c = cs.data();
    for (int32_t x = 0; x < len; ++x) out[x] = c[x];
    for (int32_t k = 1; k < a.N; ++k)
      for (int32_t x = 0; x < len; ++x) out[x] += c[x + k];
    const float fs = float(scale);
    for (int32_t x = 0; x < len; ++x) out[x] *= fs;
    return;
  }
  double s = 0;
  for (int32_t k = 0; k < a.N; ++k) s += cs[size_t(k)];
  for (int32_t x = 0; x < len; ++x) {
    out[x] = float(s * scale);
    if (x + 1 < len) s += double(cs[size_t(x + a.N)]) - cs[size_t(x)];
  }
}

// The circle: per kernel row a prefix sum of the source row gives the full span at once,
// the few partial cells are added one by one.
void CircleRow(const TAverage& a, const TRowJob& job, std::vector<double>& acc,
               std::vector<double>& prefix, std::vector<float>& line) {
  const int32_t h = a.N / 2, len = job.Right - job.Left + 1, ext = len + 2 * h;
  acc.assign(size_t(len), 0.0);
  prefix.resize(size_t(ext) + 1);
  for (int32_t dy = -h; dy <= h; ++dy) {
    const TKernelRow& kr = a.Rows[size_t(dy + h)];
    line.assign(size_t(ext), 0.0f);
    AddExtendedRow(job.Source, Mirror(int64_t(job.Row) + dy, job.Source.Height), job.Left,
                   job.Right, h, line.data());
    prefix[0] = 0;
    for (int32_t i = 0; i < ext; ++i) prefix[size_t(i) + 1] = prefix[size_t(i)] + line[size_t(i)];
    for (int32_t x = 0; x < len; ++x) {
      // Sample dx of output x sits at x + h + dx of the line.
      double s = kr.Span >= 0 ? prefix[size_t(x + h + kr.Span + 1)] - prefix[size_t(x + h - kr.Span)] : 0;
      for (const auto& [dx, wt] : kr.Partial) s += wt * line[size_t(x + h + dx)];
      acc[size_t(x)] += s;
    }
  }
  float* out = job.Target.RowPointer(job.Left, job.Row);
  for (int32_t x = 0; x < len; ++x) out[x] = float(acc[size_t(x)] / a.Total);
}

TOpResult RunAverage(TFilterRun& run, bool circle) {
  int32_t n = std::clamp(run.IntParam(1, 3), 1, 99);
  // The dialog gives odd sizes only; an even one is taken as the next odd size.
  if (n % 2 == 0) ++n;
  if (n <= 1)
    return Result(run.ProcessPlanes([](const TRowJob& job) {
      std::memcpy(job.Target.RowPointer(job.Left, job.Row), job.Source.RowPointer(job.Left, job.Row),
                  size_t(job.Right - job.Left + 1) * sizeof(float));
    }));
  const TAverage a = MakeAverage(n, circle);
  return Result(run.ProcessPlanes([&a](const TRowJob& job) {
    thread_local std::vector<float> cs;
    thread_local std::vector<double> acc, prefix;
    if (a.Circle)
      CircleRow(a, job, acc, prefix, cs);
    else
      SquareRow(a, job, cs);
  }));
}

TParamField Field(const char* prompt, const char* unit, double def, double step, double lo,
                  double hi, bool decimals = true) {
  return TParamField{prompt, unit, def, step, lo, hi, decimals};
}

}  // namespace

std::vector<double> AverageKernel(int32_t n, bool circle) {
  n = std::max(n, 1);
  const int32_t h = n / 2;
  std::vector<double> k(size_t(n) * size_t(n), 1.0);
  if (!circle) return k;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const double d = std::hypot(double(i - h), double(j - h));
      double& v = k[size_t(i) + size_t(j) * size_t(n)];
      v = d <= h ? 1.0 : d <= h + 1 ? h + 1 - d : 0.0;
    }
  return k;
}

void RegisterConvolveOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocGauss;
    op.Flags = kOpMergeAfter;
    op.Fields = {Field("Sigma", "pixels", 1, 0.1, 0, 384),
                 Field("Opacity", "%", 100, 1, 0, 100)};
    op.Run = RunGauss;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocUnsharpMask;
    op.Flags = kOpMergeAfter;
    op.Fields = {Field("Sigma", "pixels", 2, 0.1, 0, 384), Field("Coefficient", "", 1, 0.1, 0, 100),
                 Field("Adaptive", "", 0, 0.05, 0, 1)};
    op.Run = RunUnsharp;
    registry.Register(std::move(op));
  }
  for (const int32_t code : {int32_t(ocAverageSquare), int32_t(ocAverageCircle)}) {
    TFilterOperation op;
    op.Code = code;
    op.Fields = {SingleValueField("Size", " ?", "", 3, 2, 3, 99, false)};
    op.Caption = op.Fields[0].Prompt;
    const bool circle = code == ocAverageCircle;
    op.Run = [circle](TFilterRun& run) { return RunAverage(run, circle); };
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
