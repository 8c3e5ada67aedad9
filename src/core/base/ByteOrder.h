// Little-endian fields of byte buffers (file headers and records), whatever the host's order.
#pragma once

#include <cstdint>

namespace orlu {

// Byte 0 is the least significant; p[1] is promoted to int before the shift, so its bits survive
// until the cast to 16 bits.
inline uint16_t GetU16LE(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The sign comes from the 16-bit pattern, so bytes 0xFF 0xFF read as −1.
inline int16_t GetI16LE(const uint8_t* p) { return int16_t(GetU16LE(p)); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32LE(const uint8_t* p) { return int32_t(GetU32LE(p)); }
// Low word at p, high word at p + 4.
inline uint64_t GetU64LE(const uint8_t* p) {
  return uint64_t(GetU32LE(p)) | (uint64_t(GetU32LE(p + 4)) << 32);
}

// Only the low 16 bits of v are written; higher bits are discarded.
inline void PutU16LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace orlu
