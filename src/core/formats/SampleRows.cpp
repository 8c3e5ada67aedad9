// Plain loops that the compiler vectorises, each built twice (AVX2 and the baseline); the set
// to use is picked at the first call. Sources and destinations never overlap (restrict),
// which the vectoriser needs.
#include "formats/SampleRows.h"

#include "base/ProcessSwitches.h"

namespace orlu {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define ORLU_ROW_AVX2 1
#endif

// The bodies are inlined into each instance, where the instance's instruction set applies.
#define ORLU_ROW_BODY inline __attribute__((always_inline))

// A 16-bit sample stored little-endian, or big-endian when Be.
template <bool Be>
ORLU_ROW_BODY uint16_t Load16(const uint8_t* p) {
  // The byte order decides which byte is high: bytes 0x12, 0x34 give 0x1234 (4660) when Be and
  // 0x3412 (13330) otherwise.
  return Be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}

ORLU_ROW_BODY void WidenU8Body(const uint8_t* __restrict src, float* __restrict dst, int32_t n) {
  // Each byte becomes an exact float from 0 to 255; when n is zero or negative nothing is written.
  for (int32_t i = 0; i < n; ++i) dst[i] = float(src[i]);
}

template <bool Be>
ORLU_ROW_BODY void WidenU16Body(const uint8_t* __restrict src, float* __restrict dst, int32_t n) {
  // The source must hold 2 × n bytes; every 16-bit value up to 65535 is exact in a float.
  for (int32_t i = 0; i < n; ++i) dst[i] = float(Load16<Be>(src + 2 * i));
}

template <bool Be>
ORLU_ROW_BODY void SplitRgb16Body(const uint8_t* __restrict s, float* __restrict r,
                                  float* __restrict g, float* __restrict b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // The pixels are interleaved triples of 6 bytes, so pixel 2 reads bytes 12 to 17; the source
    // must hold 6 × n bytes, and each plane n floats.
    r[i] = float(Load16<Be>(s + 6 * i));
    g[i] = float(Load16<Be>(s + 6 * i + 2));
    b[i] = float(Load16<Be>(s + 6 * i + 4));
  }
}

ORLU_ROW_BODY uint32_t SplitRgb8Body(const uint8_t* __restrict s, float* __restrict r,
                                     float* __restrict g, float* __restrict b, int32_t n) {
  // Collects the XOR bits of neighbouring channels, so it stays zero only when every pixel has
  // equal red, green and blue. For example, (10, 10, 11) adds 0 | 1 and makes it nonzero. OR-ing,
  // instead of returning at the first colour pixel, keeps the loop free of early exits.
  uint32_t differ = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t cr = s[3 * i], cg = s[3 * i + 1], cb = s[3 * i + 2];
    r[i] = float(cr);
    g[i] = float(cg);
    b[i] = float(cb);
    differ |= uint32_t(cr ^ cg) | uint32_t(cg ^ cb);
  }
  return differ;
}

// Holds one function pointer per loop. Each instance fills its own constant table with the
// versions built for its instruction set.
struct TRowLoops {
  void (*WidenU8)(const uint8_t*, float*, int32_t);
  void (*WidenU16Le)(const uint8_t*, float*, int32_t);
  void (*WidenU16Be)(const uint8_t*, float*, int32_t);
  void (*SplitRgb16Le)(const uint8_t*, float*, float*, float*, int32_t);
  void (*SplitRgb16Be)(const uint8_t*, float*, float*, float*, int32_t);
  uint32_t (*SplitRgb8)(const uint8_t*, float*, float*, float*, int32_t);
};

using TSrc = const uint8_t* __restrict;
using TDst = float* __restrict;

// One instance of every loop, compiled with the given function attributes.
#define ORLU_ROW_INSTANCE(NAME, ATTR)                                                       \
  ATTR void NAME##WidenU8(TSrc s, TDst d, int32_t n) { WidenU8Body(s, d, n); }              \
  ATTR void NAME##WidenU16Le(TSrc s, TDst d, int32_t n) { WidenU16Body<false>(s, d, n); }   \
  ATTR void NAME##WidenU16Be(TSrc s, TDst d, int32_t n) { WidenU16Body<true>(s, d, n); }    \
  ATTR void NAME##SplitRgb16Le(TSrc s, TDst r, TDst g, TDst b, int32_t n) {                 \
    SplitRgb16Body<false>(s, r, g, b, n);                                                   \
  }                                                                                         \
  ATTR void NAME##SplitRgb16Be(TSrc s, TDst r, TDst g, TDst b, int32_t n) {                 \
    SplitRgb16Body<true>(s, r, g, b, n);                                                    \
  }                                                                                         \
  ATTR uint32_t NAME##SplitRgb8(TSrc s, TDst r, TDst g, TDst b, int32_t n) {                \
    return SplitRgb8Body(s, r, g, b, n);                                                    \
  }                                                                                         \
  constexpr TRowLoops k##NAME##Loops{NAME##WidenU8,      NAME##WidenU16Le,                  \
                                     NAME##WidenU16Be,   NAME##SplitRgb16Le,                \
                                     NAME##SplitRgb16Be, NAME##SplitRgb8};

// With empty attributes, this instance is built for the compiler's default target.
ORLU_ROW_INSTANCE(Base, )
#ifdef ORLU_ROW_AVX2
ORLU_ROW_INSTANCE(Avx2, __attribute__((target("avx2"))))
#endif

const TRowLoops& Loops() {
#ifdef ORLU_ROW_AVX2
  // The AVX2 table is used only when CpuHasAvx2 reports true. On other builds, or when it reports
  // false, the baseline table is returned.
  if (CpuHasAvx2()) return kAvx2Loops;
#endif
  return kBaseLoops;
}

}  // namespace

void WidenU8(const uint8_t* src, float* dst, int32_t n) { Loops().WidenU8(src, dst, n); }

// The bigEndian flag selects between the two byte orders of the same widening loop.
void WidenU16(const uint8_t* src, float* dst, int32_t n, bool bigEndian) {
  const TRowLoops& l = Loops();
  (bigEndian ? l.WidenU16Be : l.WidenU16Le)(src, dst, n);
}

bool SplitRgb8(const uint8_t* src, float* r, float* g, float* b, int32_t n) {
  // True when any pixel has channels that differ. A gray row, or n of zero, gives false.
  return Loops().SplitRgb8(src, r, g, b, n) != 0;
}

// The source holds n pixels of 6 bytes each, red first; each output plane receives n floats.
void SplitRgb16(const uint8_t* src, float* r, float* g, float* b, int32_t n, bool bigEndian) {
  const TRowLoops& l = Loops();
  (bigEndian ? l.SplitRgb16Be : l.SplitRgb16Le)(src, r, g, b, n);
}

}  // namespace orlu
