/*
 * Answers processor-feature questions and holds the two process-wide permission flags. The flags
 * are relaxed atomics that start as true, so any thread may set or read them without a lock, with
 * no ordering against other memory. The AVX2 and FMA probes run once and are cached in a
 * function-local static.
 */
#include "base/ProcessSwitches.h"

#include <atomic>

namespace orlu {

namespace {
std::atomic<bool> gPermitSSE{true};
std::atomic<bool> gPermitMT{true};
}  // namespace

bool CpuHasSSE2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse") && __builtin_cpu_supports("sse2");
#else
  // Targets other than x86 report no SSE2, so UseVectorCode is false there whatever the flag says.
  return false;
#endif
}

bool CpuRunsThisBuild() noexcept {
#if defined(__SSE2__)
  // A build compiled with SSE2 code needs the processor to have it; any other build runs
  // everywhere.
  return CpuHasSSE2();
#else
  return true;
#endif
}

namespace {
// Bit 0: AVX2, bit 1: FMA.
int CpuVectorFeatures() noexcept {
  static const int features = [] {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();  // the first call may come from a static initialiser
    return (__builtin_cpu_supports("avx2") ? 1 : 0) | (__builtin_cpu_supports("fma") ? 2 : 0);
#else
    return 0;
#endif
  }();
  return features;
}
}  // namespace

bool CpuHasAvx2() noexcept { return (CpuVectorFeatures() & 1) != 0; }
// Both bits must be set: a value of 3 means AVX2 and FMA, while 1 alone gives false.
bool CpuHasAvx2Fma() noexcept { return CpuVectorFeatures() == 3; }

void SetPermitSSE(bool on) noexcept { gPermitSSE.store(on, std::memory_order_relaxed); }
bool UseVectorCode() noexcept { return gPermitSSE.load(std::memory_order_relaxed) && CpuHasSSE2(); }

void SetPermitMT(bool on) noexcept { gPermitMT.store(on, std::memory_order_relaxed); }
bool PermitMultithreading() noexcept { return gPermitMT.load(std::memory_order_relaxed); }

}  // namespace orlu
