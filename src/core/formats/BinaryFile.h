// Read-only access to a regular file by 64-bit offset, and random-access byte sources (a file
// or a buffer) for the readers of hostile layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/uio.h>

#include "base/ByteOrder.h"

namespace orlu {

class TBWImage;

// One open regular file; not thread-safe. Reads never move a shared position.
class TBinaryFile {
 public:
  TBinaryFile() = default;
  ~TBinaryFile();
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;

  // Opens path read-only. False (nothing open) for a missing file and for anything that is
  // not a regular file: a pipe or device could block or never end.
  bool Open(const std::string& path);
  bool IsOpen() const { return Fd_ >= 0; }
  // Size in bytes at the time of Open.
  int64_t Size() const { return Size_; }
  // All n bytes at offset into buf; false when fewer could be read (buf partly written).
  bool ReadAt(int64_t offset, void* buf, int64_t n) const;
  // Up to n bytes at offset; the count read (short at the end of the file or on an error).
  int64_t ReadSome(int64_t offset, void* buf, int64_t n) const;
  // Scattered read of the bytes at offset into the count buffers of iov, in order; true
  // when every buffer was filled.
  bool ReadScattered(int64_t offset, const struct iovec* iov, int32_t count) const;
  // The file holds n bytes from offset (offset >= 0, n >= 0, no overflow).
  bool Holds(int64_t offset, int64_t n) const {
    return offset >= 0 && n >= 0 && offset <= Size_ && n <= Size_ - offset;
  }

 private:
  int Fd_ = -1;
  int64_t Size_ = 0;
};

// Random-access bytes of a file or a buffer; the metadata readers see nothing else.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies n bytes from offset; false (buf unspecified) unless all n lie inside the source.
  virtual bool Read(uint64_t offset, void* buf, size_t n) const = 0;
};

class TMemorySource final : public TByteSource {
 public:
  TMemorySource(const void* data, size_t size) : Data_(static_cast<const uint8_t*>(data)), Size_(size) {}
  uint64_t Size() const override { return Size_; }
  bool Read(uint64_t offset, void* buf, size_t n) const override;

 private:
  const uint8_t* Data_;
  size_t Size_;
};

// A regular file opened read-only; Size() is 0 when it could not be opened.
class TFileSource final : public TByteSource {
 public:
  explicit TFileSource(const std::string& path);
  ~TFileSource() override;
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;
  uint64_t Size() const override { return Size_; }
  bool Read(uint64_t offset, void* buf, size_t n) const override;

 private:
  int Fd_ = -1;
  uint64_t Size_ = 0;
};

// Reads plane.Count unsigned samples of 1 or 2 bytes stored row after row from offset into
// the plane; with topRowFirst the file's first row becomes the plane's last row (the file
// stores the top row first). bigEndian applies to 2-byte samples. False when the file does
// not hold them all (the plane is then partly written).
bool ReadPlaneSamples(const TBinaryFile& file, int64_t offset, TBWImage& plane,
                      int32_t bytesPerSample, bool bigEndian, bool topRowFirst);
// The same from memory: src holds plane.Count little-endian 16-bit samples.
void DecodeU16Rows(const uint8_t* src, TBWImage& plane, bool topRowFirst);

// A fixed-size text field: cut at its first NUL, trailing blanks removed.
std::string FieldText(const uint8_t* p, size_t n);

}  // namespace orlu
