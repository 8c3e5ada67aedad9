// The linear congruential generator that the cosmetic filters draw their sample positions
// and noise from. Each run owns an instance seeded with a fixed value, so a replayed step
// gives the same pixels whatever the worker count or what ran before it.
#pragma once

#include <cstdint>

namespace orlu {

class TLcgRandom {
 public:
  explicit TLcgRandom(uint32_t seed = 0) : State_(seed) {}

  void Seed(uint32_t seed) { State_ = seed; }
  uint32_t State() const { return State_; }

  // 0 .. n − 1 (0 when n is 0): the high bits of the next state scaled to n.
  uint32_t Draw(uint32_t n) {
    Step();
    return static_cast<uint32_t>((static_cast<uint64_t>(State_) * n) >> 32);
  }
  // [0, 1).
  double Uniform() {
    Step();
    return static_cast<double>(State_) * (1.0 / 4294967296.0);
  }

 private:
  void Step() { State_ = State_ * 134775813u + 1u; }
  uint32_t State_;
};

}  // namespace orlu
