// Process-wide switches that the parallel and vector code consult. The settings object
// applies its PermitSSE and PermitMT options here once at start-up and when they change.
#pragma once

namespace orlu {

// The processor has SSE and SSE2.
bool CpuHasSSE2() noexcept;
// The processor runs this build: SSE2 is asked for only where the compiler emits it.
bool CpuRunsThisBuild() noexcept;
// The processor has AVX2 (and FMA), for loops built a second time for it. Asked on first
// use rather than through an ifunc resolver, which runs while the program is relocated,
// before a sanitizer's runtime is set up (an instrumented resolver crashes before main).
bool CpuHasAvx2() noexcept;
bool CpuHasAvx2Fma() noexcept;

void SetPermitSSE(bool on) noexcept;
// Vector code may run: permitted and supported by the processor.
bool UseVectorCode() noexcept;

void SetPermitMT(bool on) noexcept;
bool PermitMultithreading() noexcept;

}  // namespace orlu
