// Camera RAW loader, the LibRaw mosaic path, the RAW decoder layer on LibRaw's processing,
// and the metadata readers. Metadata come from hostile files: every offset, count and
// nesting is bounded by the source size and by fixed budgets.
#include "formats/uLibraw.h"

#include <fcntl.h>
#include <libraw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/TextCoding.h"
#include "base/TextNumbers.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

// ============================================================================ text helpers
namespace {

// Control characters would split a line in ImportText and let file text forge cards.
std::string CleanText(std::string_view s) {
  // The text stops at the first NUL, so bytes after a terminator in a fixed-size field never reach
  // a card; with no NUL, find gives npos and substr keeps the whole view.
  const size_t nul = s.find('\0');
  std::string t(s.substr(0, nul));
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return Trim(t);
}

// Lines are joined with CRLF, and the first line gets no leading separator: "" then "A" gives "A",
// then "B" gives "A\r\nB".
void AddLine(std::string& text, std::string_view line) {
  if (!text.empty()) text += "\r\n";
  text += line;
}

// Reads exactly n decimal digits from position at; the caller must make sure that at + n is within
// s. Any non-digit fails, and with n at most 4 the value cannot overflow.
bool Digits(std::string_view s, size_t at, size_t n, int32_t& v) {
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "yyyy:mm:dd hh:mm:ss" as "yyyy-mm-ddThh:mm:ss"; empty for a date that is no date (the
// all-zero and blank dates cameras write when the clock was never set).
std::string ExifDateToIso(std::string_view s) {
  // Fewer than 19 characters cannot hold the fixed layout. Only the six digit fields are checked;
  // the characters between them are accepted as they are and overwritten below.
  if (s.size() < 19) return {};
  int32_t y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
      !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
    return {};
  // Each field is checked on its own: a day up to 31 whatever the month, and a second up to 60. A
  // year of 0000 or a month of 00 (the unset dates) gives an empty result.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return {};
  // Example: "2021:03:04 05:06:07" becomes "2021-03-04T05:06:07"; anything after the 19th
  // character is dropped.
  std::string t(s.substr(0, 19));
  t[4] = '-';
  t[7] = '-';
  t[10] = 'T';
  t[13] = ':';
  t[16] = ':';
  return t;
}

// ============================================================================ TIFF / EXIF

constexpr int32_t kMaxDirEntries = 100;
// Walk reads at most this many distinct directories, however many sub-directory pointers the file
// holds.
constexpr int32_t kMaxExifDirs = 16;
// A FITS header in the image description is at most the header reader's block limit.
constexpr uint64_t kMaxDescription = 200 * 2880;
// The most bytes read from any text tag other than a FITS description, so a huge count costs no
// more than this.
constexpr size_t kMaxTagText = 79;

// Needs four readable bytes at p: "II" with 42 little-endian, or "MM" with 42 big-endian.
bool IsTiffHeader(const uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// Offset of the TIFF header, or false when the source holds none where one is looked for.
bool FindTiffHeader(const TByteSource& src, uint64_t& base) {
  // Three places are tried in order: a TIFF file at offset 0, a JPEG-style "Exif" block whose
  // header sits at 12, then a scan of the file's start.
  uint8_t head[16];
  if (src.Read(0, head, 8) && IsTiffHeader(head)) {
    base = 0;
    return true;
  }
  if (src.Read(0, head, 16) && std::memcmp(head + 6, "Exif", 4) == 0 && IsTiffHeader(head + 12)) {
    base = 12;
    return true;
  }
  // The scan looks only for a full 8-byte header whose first-directory offset is 8, in either byte
  // order; a header with any other offset is not found this way.
  static constexpr uint8_t kIntel[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  static constexpr uint8_t kMotorola[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  uint8_t block[256];
  // Blocks of 256 bytes every 240 bytes overlap by 16, so an 8-byte signature that crosses a step
  // still lies whole in one block; the 16 blocks cover the first 3856 bytes.
  for (uint64_t b = 0; b < 16; ++b) {
    const uint64_t at = b * 240;
    if (at >= src.Size()) break;
    // The last block is cut to what is left of the source; fewer than 8 bytes cannot hold a
    // signature.
    const size_t n = size_t(std::min<uint64_t>(256, src.Size() - at));
    if (n < 8 || !src.Read(at, block, n)) break;
    for (size_t i = 0; i + 8 <= n; ++i) {
      if (std::memcmp(block + i, kIntel, 8) == 0 || std::memcmp(block + i, kMotorola, 8) == 0) {
        base = at + i;
        return true;
      }
    }
  }
  return false;
}

// Reads TIFF directory entries into a TExifMetadata in one byte order fixed at construction; every
// offset in the file counts from Base_, the position of the TIFF header.
class TTiffWalker {
 public:
  TTiffWalker(const TByteSource& src, uint64_t base, bool big, TExifMetadata& out)
      : Src_(src), Base_(base), Big_(big), Out_(out) {}

  // Breadth-first over a queue. Only the first directory and the EXIF sub-directories it points to
  // (tag 34665) are visited; the next-directory link after a directory's entries is not followed.
  void Walk(uint32_t firstDir) {
    std::vector<uint32_t> queue{firstDir};
    std::set<uint32_t> seen;
    for (size_t q = 0; q < queue.size() && int32_t(seen.size()) < kMaxExifDirs; ++q) {
      if (!seen.insert(queue[q]).second) continue;  // a directory pointing back at itself
      ReadDirectory(queue[q], queue);
    }
  }

  // Public so that ReadExifMetadata can read the first directory offset. On a failed read v is
  // left unchanged and false is returned.
  bool U16(uint64_t at, uint32_t& v) const {
    uint8_t b[2];
    if (!Src_.Read(at, b, 2)) return false;
    v = Big_ ? (uint32_t(b[0]) << 8 | b[1]) : (uint32_t(b[1]) << 8 | b[0]);
    return true;
  }
  bool U32(uint64_t at, uint32_t& v) const {
    uint8_t b[4];
    if (!Src_.Read(at, b, 4)) return false;
    v = Big_ ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
             : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    return true;
  }

 private:
  // Bytes per value of a TIFF field type; an unknown type gives 0, and ReadDirectory then skips
  // the entry.
  static uint64_t TypeSize(uint32_t type) {
    switch (type) {
      case 1: case 2: case 6: case 7: return 1;
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: return 8;
      default: return 0;
    }
  }

  // A directory is a 2-byte entry count followed by 12-byte entries of tag, type, count and value
  // or offset; at most kMaxDirEntries entries are read.
  void ReadDirectory(uint32_t dir, std::vector<uint32_t>& queue) {
    uint32_t n = 0;
    if (!U16(Base_ + dir, n)) return;
    n = std::min<uint32_t>(n, kMaxDirEntries);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t e = Base_ + dir + 2 + uint64_t(i) * 12;
      uint32_t tag = 0, type = 0, count = 0;
      if (!U16(e, tag) || !U16(e + 2, type) || !U32(e + 4, count)) return;
      const uint64_t bytes = TypeSize(type) * count;  // at most 8 × (2^32 - 1): no overflow
      uint64_t at = e + 8;
      // Values of up to four bytes sit in the entry itself; larger ones lie at an offset from the
      // header. Example: an ASCII tag with count 20 has its text at Base_ + off.
      if (bytes > 4) {
        uint32_t off = 0;
        if (!U32(e + 8, off)) return;
        at = Base_ + off;
      }
      // The value must lie wholly inside the source; comparing with Size() - at cannot overflow. A
      // bad value skips only its entry, while a failed read of the entry itself ends the
      // directory.
      if (bytes == 0 || at > Src_.Size() || bytes > Src_.Size() - at) continue;
      Entry(tag, type, count, at, queue);
    }
  }

  // Only the first value of the field is taken, so a BitsPerSample of 16,16,16 gives 16; rational
  // and other types give false.
  bool FirstInt(uint32_t type, uint64_t at, uint32_t& v) const {
    if (type == 3) return U16(at, v);
    if (type == 4 || type == 13) return U32(at, v);
    if (type == 1 || type == 7) {
      uint8_t b;
      if (!Src_.Read(at, &b, 1)) return false;
      v = b;
      return true;
    }
    return false;
  }

  // Reads min(count, limit) bytes and cuts at the first NUL; a failed read gives an empty string.
  std::string Text(uint64_t at, uint64_t count, uint64_t limit) const {
    std::string s(size_t(std::min(count, limit)), '\0');
    if (!Src_.Read(at, s.data(), s.size())) return {};
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  }

  void Entry(uint32_t tag, uint32_t type, uint32_t count, uint64_t at,
             std::vector<uint32_t>& queue) {
    uint32_t v = 0;
    // Unsigned values above INT32_MAX are clamped, so the int fields never turn negative.
    auto toInt = [](uint32_t x) { return int32_t(std::min<uint32_t>(x, INT32_MAX)); };
    switch (tag) {
      case 256: if (FirstInt(type, at, v)) Out_.Width = toInt(v); return;
      case 257: if (FirstInt(type, at, v)) Out_.Height = toInt(v); return;
      case 258: if (FirstInt(type, at, v)) Out_.BitsPerSample = toInt(v); return;
      case 259: if (FirstInt(type, at, v)) Out_.Compression = toInt(v); return;
      case 277: if (FirstInt(type, at, v)) Out_.SamplesPerPixel = toInt(v); return;
      case 339: if (FirstInt(type, at, v)) Out_.SampleFormat = toInt(v); return;
      // Only the first strip offset is kept, made absolute by adding Base_.
      case 273: if (FirstInt(type, at, v)) Out_.StripOffset = Base_ + v; return;
      case 34665:
        // The EXIF sub-directory offset counts from the header like the first one; Walk reads it
        // later unless it has been seen.
        if (FirstInt(type, at, v)) queue.push_back(v);
        return;
      // ExposureTime is read only as an unsigned rational, numerator then denominator.
      case 33434: {
        uint32_t num = 0, den = 0;
        // A zero denominator is no exposure at all, not an infinite one.
        if (type != 5 || !U32(at, num) || !U32(at + 4, den) || den == 0) return;
        double t = double(num) / double(den);
        // The floor keeps the 3-decimal value from printing 0.000: 1/8000 s = 0.000125 is written
        // as 0.001.
        if (t < 0.001) t = 0.001;
        std::string value = FormatFixed(t, 3);
        // The value is right-justified in 20 characters after the 10-character "EXPOSURE= ", so it
        // ends in column 30 as a FITS fixed-format value does; 1/250 gives 15 spaces and "0.004".
        if (value.size() < 20) value.insert(0, 20 - value.size(), ' ');
        AddLine(Out_.Text, "EXPOSURE= " + value);
        return;
      }
      default: break;
    }
    // From here on only ASCII fields are used.
    if (type != 2) return;
    if (tag == 270) {
      const std::string d = Text(at, count, kMaxDescription);
      // A description that starts like the first card of a FITS header is kept whole (up to
      // kMaxDescription) as the header and gives no COMMENT line.
      if (d.size() >= 9 && d.compare(2, 3, "MPL") == 0 && d[8] == '=') {
        Out_.FitsHeader = d;
        return;
      }
    }
    // Make and Model are kept for LoadCameraRaw's model test; when longer than four bytes they
    // still go on to become COMMENT lines below.
    if (tag == 271) Out_.Make = CleanText(Text(at, count, kMaxTagText));
    if (tag == 272) Out_.Model = CleanText(Text(at, count, kMaxTagText));
    // ASCII fields of four bytes or fewer give nothing, and tag 36868 is skipped, so only tags 306
    // and 36867 give DATE-OBS; a file with both gets two DATE-OBS lines, in reading order.
    if (count <= 4 || tag == 36868) return;
    const std::string s = Text(at, count, kMaxTagText);
    if (tag == 306 || tag == 36867) {
      const std::string iso = ExifDateToIso(s);
      if (!iso.empty()) AddLine(Out_.Text, "DATE-OBS= '" + iso + "'");
      return;
    }
    // Every other ASCII tag, including a description that is not a FITS header, becomes a COMMENT
    // line with control characters blanked.
    const std::string c = CleanText(s);
    if (!c.empty()) AddLine(Out_.Text, "COMMENT " + c);
  }

  const TByteSource& Src_;
  uint64_t Base_;
  bool Big_;
  TExifMetadata& Out_;
};

// ============================================================================ Canon CIFF

constexpr int32_t kMaxCiffDepth = 8;
// A directory that claims more entries than this is read as empty (count is set to 0 in Heap).
constexpr int32_t kMaxCiffEntries = 500;
// Distinct sub-heaps may share one directory; the budget keeps their tree small.
constexpr int32_t kCiffEntryBudget = 20000;

// Walks Canon CIFF heaps, always little-endian, collecting DATE-OBS and COMMENT lines into Text.
class TCiffWalker {
 public:
  explicit TCiffWalker(const TByteSource& src) : Src_(src) {}

  // A heap stores its directory offset in its last four bytes, counted from the heap start; each
  // 10-byte entry holds tag, size and an offset also counted from the heap start. Seen_ skips a
  // heap met before, and depth bounds the nesting.
  void Heap(uint64_t start, uint64_t len, int32_t depth) {
    if (depth > kMaxCiffDepth || len < 4 || !Seen_.insert({start, len}).second) return;
    uint32_t dirOff = 0, count = 0;
    // len >= 4 was checked above, so len - 4 cannot wrap; the directory must start before the
    // trailing offset.
    if (!U32(start + len - 4, dirOff) || dirOff > len - 4 || !U16(start + dirOff, count)) return;
    if (count > uint32_t(kMaxCiffEntries)) count = 0;
    // Budget_ is shared by all heaps of the walk, so the entries read in total never exceed
    // kCiffEntryBudget.
    for (uint32_t i = 0; i < count && Budget_ > 0; ++i, --Budget_) {
      const uint64_t e = dirOff + 2 + uint64_t(i) * 10;
      // An entry that runs into the trailing offset ends this heap's directory.
      if (e + 10 > len - 4) return;
      uint32_t tag = 0, size = 0, off = 0;
      if (!U16(start + e, tag) || !U32(start + e + 2, size) || !U32(start + e + 6, off)) return;
      // Written as size > len - off so that off + size cannot overflow.
      if (off > len || size > len - off) continue;  // outside this heap
      Entry(tag, start + off, size, depth);
    }
  }

  std::string Text;

 private:
  bool U16(uint64_t at, uint32_t& v) const {
    uint8_t b[2];
    if (!Src_.Read(at, b, 2)) return false;
    v = uint32_t(b[1]) << 8 | b[0];
    return true;
  }
  bool U32(uint64_t at, uint32_t& v) const {
    uint8_t b[4];
    if (!Src_.Read(at, b, 4)) return false;
    v = uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    return true;
  }

  void Entry(uint32_t tag, uint64_t at, uint32_t size, int32_t depth) {
    // The tag's high byte gives its kind; kinds 0x2800 and 0x3000 are sub-heaps, walked one level
    // deeper.
    const uint32_t kind = tag & 0xFF00;
    if (kind == 0x2800 || kind == 0x3000) {
      Heap(at, size, depth + 1);
      return;
    }
    // Tag 0x180E holds a 32-bit count of seconds, formatted as UTC: 86400 gives
    // 1970-01-02T00:00:00.
    if (tag == 0x180E) {
      uint32_t t = 0;
      if (size < 4 || !U32(at, t) || t == 0) return;  // 0: the clock was never set
      const time_t tt = time_t(t);
      struct tm tm {};
      if (!gmtime_r(&tt, &tm)) return;
      char buf[48];
      // The line is 31 characters for any four-digit year, well inside the buffer.
      std::snprintf(buf, sizeof buf, "DATE-OBS= '%04d-%02d-%02dT%02d:%02d:%02d'", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      AddLine(Text, buf);
      return;
    }
    // Only two string tags are read, at most 64 bytes each; 0x080A holds two NUL-separated strings
    // and both are written, 0x0815 only its first.
    if (tag != 0x080A && tag != 0x0815) return;
    std::string raw(std::min<uint32_t>(size, 64), '\0');
    if (!Src_.Read(at, raw.data(), raw.size())) return;
    const size_t nul = raw.find('\0');
    const std::string first = CleanText(raw);
    if (!first.empty()) AddLine(Text, "COMMENT " + first);
    if (tag == 0x080A && nul != std::string::npos) {
      // When the NUL is the last byte, substr(nul + 1) is empty and gives no line.
      const std::string second = CleanText(std::string_view(raw).substr(nul + 1));
      if (!second.empty()) AddLine(Text, "COMMENT " + second);
    }
  }

  const TByteSource& Src_;
  std::set<std::pair<uint64_t, uint64_t>> Seen_;
  // Counts down per entry read, across every heap of the walk.
  int32_t Budget_ = kCiffEntryBudget;
};

}  // namespace

// Three samples give three times the sample bits, clamped against overflow (16 gives 48); two or
// four samples give 64; otherwise the sample bits are returned.
int32_t TExifMetadata::BitDepth() const {
  if (SamplesPerPixel == 3) return BitsPerSample > INT32_MAX / 3 ? INT32_MAX : BitsPerSample * 3;
  if (SamplesPerPixel == 2 || SamplesPerPixel == 4) return 64;
  return BitsPerSample;
}

// Byte order comes from the header's first byte ('M' for big-endian), and the first directory
// offset sits four bytes into the header, counted from it.
TExifMetadata ReadExifMetadata(const TByteSource& source) {
  TExifMetadata out;
  try {
    uint64_t base = 0;
    if (!FindTiffHeader(source, base)) return out;
    uint8_t order = 0;
    if (!source.Read(base, &order, 1)) return out;
    // Set once a header is found, even if no directory can be read after it.
    out.HasTiffHeader = true;
    TTiffWalker walker(source, base, order == 'M', out);
    uint32_t first = 0;
    if (walker.U32(base + 4, first)) walker.Walk(first);
  } catch (...) {
    // Only memory can run short here; what was read so far stays.
  }
  return out;
}

// A CIFF file starts with "II", a 4-byte little-endian header length and "HEAP"; the root heap
// runs from the end of that header to the end of the file.
std::string ReadCiffMetadata(const TByteSource& source) {
  uint8_t head[10];
  if (!source.Read(0, head, 10) || head[0] != 'I' || head[1] != 'I' ||
      std::memcmp(head + 6, "HEAP", 4) != 0)
    return {};
  const uint64_t headerLength =
      uint64_t(head[2]) | uint64_t(head[3]) << 8 | uint64_t(head[4]) << 16 | uint64_t(head[5]) << 24;
  // A header length reaching the end of the file leaves no heap, so no text.
  if (headerLength >= source.Size()) return {};
  TCiffWalker walker(source);
  try {
    walker.Heap(headerLength, source.Size() - headerLength, 0);
  } catch (...) {
  }
  // Lines collected before an exception are still returned.
  return walker.Text;
}

// ============================================================================ LibRaw helpers
namespace {

struct TVisibleArea {
  int32_t RawWidth = 0, RawHeight = 0, Width = 0, Height = 0, Left = 0, Top = 0;
  int64_t Pitch = 0;  // samples per raw row
  int32_t Channels = 1;  // 1 for a mosaic; 3 or 4 for a linear (demosaiced) file
};

// The visible area of an unpacked context, acceptable by its sizes and margins.
bool AcceptedSizes(const libraw_data_t& ctx, TVisibleArea& a) {
  // The visible area must be more than 100 and less than 25000 on each side, with margins under
  // 4000; a width of exactly 100 is refused. Raw sizes are not compared here: the copies read
  // samples outside the raw buffer as 0.
  const libraw_image_sizes_t& s = ctx.sizes;
  a.RawWidth = s.raw_width;
  a.RawHeight = s.raw_height;
  a.Width = s.width;
  a.Height = s.height;
  a.Left = s.left_margin;
  a.Top = s.top_margin;
  return a.Width > 100 && a.Width < 25000 && a.Height > 100 && a.Height < 25000 && a.Left < 4000 &&
         a.Top < 4000;
}

// The visible area of an unpacked context when it is acceptable and backed by one 16-bit
// mosaic buffer.
bool AcceptedArea(const libraw_data_t& ctx, TVisibleArea& a) {
  // raw_pitch is in bytes, halved to 16-bit samples; a pitch of at least RawWidth keeps each row's
  // samples inside that row.
  a.Pitch = int64_t(ctx.rawdata.sizes.raw_pitch) / 2;
  a.Channels = 1;
  return AcceptedSizes(ctx, a) && ctx.rawdata.raw_image != nullptr && a.Pitch >= a.RawWidth;
}

// The same for a file that holds no mosaic but three or four 16-bit samples a pixel (a
// linear DNG): its first three samples are red, green and blue.
bool AcceptedLinearArea(const libraw_data_t& ctx, TVisibleArea& a) {
  const libraw_rawdata_t& r = ctx.rawdata;
  // Only a file with no mosaic but a 3- or 4-sample colour buffer qualifies; the 3-sample buffer
  // is preferred when both exist.
  if (r.raw_image || (!r.color3_image && !r.color4_image)) return false;
  a.Channels = r.color3_image ? 3 : 4;
  a.Pitch = int64_t(r.sizes.raw_pitch) / 2;  // samples per raw row, all channels
  // The pitch must cover every channel of every raw pixel in a row.
  return AcceptedSizes(ctx, a) && a.Pitch >= int64_t(a.RawWidth) * a.Channels;
}

// Visible linear samples into three planes of Width × Height floats, bottom row first.
// Samples outside the raw buffer read as 0.
void CopyLinear(const libraw_data_t& ctx, const TVisibleArea& a, float* red, float* green,
                float* blue) {
  // Either buffer is taken as a flat array of 16-bit samples from its first pixel.
  const uint16_t* raw = ctx.rawdata.color3_image ? &ctx.rawdata.color3_image[0][0]
                                                 : &ctx.rawdata.color4_image[0][0];
  float* planes[3] = {red, green, blue};
  for (int32_t r = 0; r < a.Height; ++r) {
    // Output row 0 is the bottom visible raw row: with Height 3000 and Top 10, r = 0 reads raw row
    // 3009.
    const int64_t srcRow = int64_t(a.Height - 1 - r) + a.Top;
    const int64_t row = int64_t(r) * a.Width;
    for (int32_t c = 0; c < a.Width; ++c) {
      const int64_t col = int64_t(c) + a.Left;
      // Pixels beyond the raw rows or columns give 0 in all three planes; with four channels the
      // fourth sample is not read.
      const bool inside = srcRow < a.RawHeight && col < a.RawWidth;
      const uint16_t* px = inside ? raw + srcRow * a.Pitch + col * a.Channels : nullptr;
      for (int32_t p = 0; p < 3; ++p) planes[p][row + c] = px ? float(px[p]) : 0.0f;
    }
  }
}

// Visible mosaic into a plane of Width × Height floats, bottom row first. Samples outside
// the raw buffer read as 0.
void CopyMosaic(const libraw_data_t& ctx, const TVisibleArea& a, float* plane) {
  const uint16_t* raw = ctx.rawdata.raw_image;
  for (int32_t r = 0; r < a.Height; ++r) {
    float* dst = plane + int64_t(r) * a.Width;
    const int64_t srcRow = int64_t(a.Height - 1 - r) + a.Top;
    // A row below the raw buffer is filled with zeros as a whole.
    if (srcRow >= a.RawHeight) {
      std::fill(dst, dst + a.Width, 0.0f);
      continue;
    }
    const uint16_t* src = raw + srcRow * a.Pitch;
    for (int32_t c = 0; c < a.Width; ++c) {
      const int64_t col = int64_t(c) + a.Left;
      dst[c] = col < a.RawWidth ? float(src[col]) : 0.0f;
    }
  }
}

// A context that reports damaged data (a short read, a corrupt compressed stream) through
// its flag instead of printing: such a file is refused rather than loaded half filled.
libraw_data_t* NewContext(bool* dataError) {
  // The data-error handler sets the bool passed to it; the pointer is kept by the context, so it
  // must live as long as the context (here it points into static state).
  libraw_data_t* ctx = libraw_init(0);
  if (!ctx) return nullptr;
  libraw_set_dataerror_handler(
      ctx, [](void* flag, const char*, const int) { *static_cast<bool*>(flag) = true; },
      dataError);
  // Memory errors are reported to a handler that does nothing, so LibRaw prints nothing for them.
  libraw_set_memerror_handler(ctx, [](void*, const char*, const char*) {}, nullptr);
  return ctx;
}

// Open and unpack; false when LibRaw refuses the file or finds its data damaged.
bool OpenAndUnpack(libraw_data_t* ctx, const std::string& path, bool& dataError) {
  // The flag is reset before each file, so an error left by an earlier file cannot refuse this
  // one; a data error raised during a successful unpack still gives false.
  dataError = false;
  return libraw_open_file(ctx, path.c_str()) == LIBRAW_SUCCESS &&
         libraw_unpack(ctx) == LIBRAW_SUCCESS && !dataError;
}

// Recycles a context on every way out of a decode.
class TRecycle {
 public:
  // Release disarms the guard, leaving the context to the caller.
  explicit TRecycle(libraw_data_t* ctx) : Ctx_(ctx) {}
  ~TRecycle() {
    // libraw_recycle frees the file's data but keeps the context for the next file.
    if (Ctx_) libraw_recycle(Ctx_);
  }
  void Release() { Ctx_ = nullptr; }
  TRecycle(const TRecycle&) = delete;
  TRecycle& operator=(const TRecycle&) = delete;

 private:
  libraw_data_t* Ctx_;
};

// The one LibRaw context of the mosaic path, created on first use, closed at exit.
struct TLibRawState {
  // Held for a whole mosaic load, which also guards PretendMissing.
  std::mutex Lock;
  libraw_data_t* Ctx = nullptr;
  bool DataError = false;
  // Creation is tried only once: a context that failed to be created is not asked for again, and
  // the mosaic path then loads nothing.
  bool Tried = false;
  bool PretendMissing = false;
  ~TLibRawState() {
    if (Ctx) libraw_close(Ctx);
  }
};

// A function-local static: built on first call and destroyed at exit, which closes the context.
TLibRawState& LibRawState() {
  static TLibRawState state;
  return state;
}

// ============================================================================ decoder layer state

struct TKpState {
  // One state shared by the kp_ functions, in the order kp_openw, then kp_stamp and kp_extent,
  // then kp_fetch, which releases it.
  libraw_data_t* Ctx = nullptr;
  bool DataError = false;
  bool HasData = false;
  bool Mosaic = false;
  bool Linear = false;  // a mosaic was asked for; the file held linear colour samples
  TVisibleArea Area;
  libraw_processed_image_t* Processed = nullptr;
  // The file's timestamp in seconds as LibRaw reports it, 0 when not positive.
  double Stamp = 0;

  // The context is recycled but kept for the next open; Mosaic, Linear and Area are left as they
  // were, but HasData false stops every reader from using them.
  void Release() {
    if (Processed) libraw_dcraw_clear_mem(Processed);
    Processed = nullptr;
    if (Ctx) libraw_recycle(Ctx);
    HasData = false;
    Stamp = 0;
  }
  ~TKpState() {
    Release();
    if (Ctx) libraw_close(Ctx);
  }
};

TKpState& KpState() {
  static TKpState state;
  return state;
}

// Each wide character is appended as one code point; values of 0x110000 and above are dropped.
std::string WideToUtf8(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) {
    const uint32_t c = uint32_t(*w);
    if (c < 0x110000) AppendUtf8(s, c);
  }
  return s;
}

bool OpenKp(TKpState& k, const std::string& path, int32_t flags) {
  // The context is created on the first open and kept; its error flag points into this state.
  if (!k.Ctx) k.Ctx = NewContext(&k.DataError);
  if (!k.Ctx || !OpenAndUnpack(k.Ctx, path, k.DataError)) return false;
  libraw_data_t& ctx = *k.Ctx;
  k.Stamp = ctx.other.timestamp > 0 ? double(ctx.other.timestamp) : 0.0;
  k.Linear = false;
  // The mosaic path does no processing: the unpacked data stay in the context for kp_fetch.
  if (flags & kKpMosaic) {
    k.Mosaic = true;
    if (AcceptedArea(ctx, k.Area)) return true;
    // No mosaic to deliver: the undemosaiced data of a linear file are its colour samples.
    k.Mosaic = false;
    // A file with neither a mosaic nor linear colour samples fails.
    k.Linear = AcceptedLinearArea(ctx, k.Area);
    return k.Linear;
  }
  k.Mosaic = false;
  libraw_output_params_t& p = ctx.params;
  // Half size, bilinear or AHD, camera or automatic white balance follow the flag bits one for
  // one.
  p.half_size = (flags & kKpHalfSize) ? 1 : 0;
  p.user_qual = (flags & kKpFastInterpolation) ? 0 : 3;  // bilinear, or AHD
  p.use_camera_wb = (flags & kKpCameraWB) ? 1 : 0;
  p.use_auto_wb = (flags & kKpSoftwareWB) ? 1 : 0;
  // Linear 16-bit samples: astronomical data are measured, not looked at.
  p.output_bps = 16;
  // Gamma of 1 and no automatic brightening keep the 16-bit output proportional to the sensor
  // values.
  p.gamm[0] = 1.0;
  p.gamm[1] = 1.0;
  p.no_auto_bright = 1;
  // A data error found during processing refuses the file even when processing reports success.
  if (libraw_dcraw_process(k.Ctx) != LIBRAW_SUCCESS || k.DataError) return false;
  int err = 0;
  k.Processed = libraw_dcraw_make_mem_image(k.Ctx, &err);
  if (!k.Processed) return false;
  const libraw_processed_image_t& im = *k.Processed;
  // Example: 6000 × 4000 with three colours needs 144,000,000 bytes; the checks make sure kp_fetch
  // reads no further than the buffer holds.
  const uint64_t need = uint64_t(im.width) * im.height * im.colors * 2;
  const bool ok = im.type == LIBRAW_IMAGE_BITMAP && im.bits == 16 &&
                  (im.colors == 1 || im.colors == 3) && im.width > 0 && im.height > 0 &&
                  im.data_size >= need;
  // The processed image is freed separately through libraw_dcraw_clear_mem in Release, so
  // recycling the context here leaves it in place.
  libraw_recycle(k.Ctx);  // the processed copy is all that is needed from here
  return ok;
}

}  // namespace

// ============================================================================ decoder layer

int32_t kp_openw(const char* path, int32_t flags, const wchar_t* widePath) {
  // Any earlier file's data are released first, so each open replaces the one before.
  TKpState& k = KpState();
  try {
    k.Release();
    // A non-empty narrow path wins; otherwise the wide path is converted to UTF-8.
    const std::string p = (path && *path) ? std::string(path) : WideToUtf8(widePath);
    if (p.empty()) return 0;
    if (OpenKp(k, p, flags)) {
      k.HasData = true;
      // kKpDecodedColour tells the caller that a mosaic request gave colour planes instead;
      // failures and exceptions give 0 with the state released.
      return k.Linear ? kKpDecodedColour : 1;
    }
  } catch (...) {
  }
  k.Release();
  return 0;
}

// A null pointer gives 0; otherwise the stamp is written (0 without data) and 1 is returned.
int32_t kp_stamp(double* seconds) {
  const TKpState& k = KpState();
  if (!seconds) return 0;
  *seconds = k.HasData ? k.Stamp : 0.0;
  return 1;
}

// Mosaic and linear data report their visible area; processed data report the processed size,
// which is halved in half-size mode. Both outputs are 0 without data.
int32_t kp_extent(int32_t* width, int32_t* height) {
  const TKpState& k = KpState();
  int32_t w = 0, h = 0;
  if (k.HasData && (k.Mosaic || k.Linear)) {
    w = k.Area.Width;
    h = k.Area.Height;
  } else if (k.HasData && k.Processed) {
    w = k.Processed->width;
    h = k.Processed->height;
  }
  if (width) *width = w;
  if (height) *height = h;
  return k.HasData ? 1 : 0;
}

// Copies into the planes and then always releases, so a call with null planes only discards the
// data; the mosaic needs red alone.
int32_t kp_fetch(float* red, float* green, float* blue) {
  TKpState& k = KpState();
  int32_t done = 0;
  if (k.HasData && k.Mosaic && red) {
    CopyMosaic(*k.Ctx, k.Area, red);
    done = 1;
  } else if (k.HasData && k.Linear && red && green && blue) {
    CopyLinear(*k.Ctx, k.Area, red, green, blue);
    done = 1;
  } else if (k.HasData && k.Processed && red && green && blue) {
    const libraw_processed_image_t& im = *k.Processed;
    const int32_t w = im.width, h = im.height, n = im.colors;
    const auto* data = reinterpret_cast<const uint8_t*>(im.data);
    float* planes[3] = {red, green, blue};
    for (int32_t r = 0; r < h; ++r) {
      // Processed rows are flipped to bottom first; with w = 4 and three colours a row is 24
      // bytes.
      const uint8_t* src = data + (int64_t(h - 1 - r) * w) * n * 2;
      const int64_t row = int64_t(r) * w;
      for (int32_t c = 0; c < w; ++c) {
        for (int32_t p = 0; p < 3; ++p) {
          uint16_t v;
          // memcpy reads the 16-bit sample in native order without alignment demands; a one-colour
          // image gives the same sample to all three planes.
          std::memcpy(&v, src + (int64_t(c) * n + (n == 3 ? p : 0)) * 2, 2);
          planes[p][row + c] = float(v);
        }
      }
    }
    done = 1;
  }
  // Releases even when nothing was copied, so a fetch always ends the decode.
  k.Release();
  return done;
}

// ============================================================================ seams
namespace {

// The built-in table routes the decoder calls to the kp_ functions above.
constexpr TRawDecoderApi kBuiltinDecoder{&kp_openw, &kp_stamp, &kp_extent, &kp_fetch};
// Atomic so that a decoder set or restored on another thread is seen whole; the table pointed to
// must stay valid while it is installed.
std::atomic<const TRawDecoderApi*> gDecoder{&kBuiltinDecoder};

// The decoder library keeps one decode in flight; so does the LibRaw context.
std::mutex& DecoderLock() {
  // Guards a whole open, extent and fetch sequence in LoadThroughDecoder, since the kp_ state
  // holds one file at a time.
  static std::mutex m;
  return m;
}

}  // namespace

const TRawDecoderApi* RawDecoderLibrary() { return gDecoder.load(); }
void SetRawDecoderLibrary(const TRawDecoderApi* api) { gDecoder.store(api); }
void RestoreRawDecoderLibrary() { gDecoder.store(&kBuiltinDecoder); }

// When set, LoadLibRawMosaic returns at once and leaves the image and its status untouched.
void PretendLibRawMissing(bool missing) {
  TLibRawState& s = LibRawState();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.PretendMissing = missing;
}

// ============================================================================ loader

int32_t DcrawFlags(const TDslrOptions& o, bool preview) {
  // Colour is made when colour synthesis is on or for a preview; the interpolation bit is set
  // unless HQ is asked for.
  const bool colour = o.DCColorSynthesis || preview;
  int32_t flags = o.HQInterpolation ? 0 : kKpFastInterpolation;
  // Binning only matters when colour is made; a preview always gets fast interpolation at half
  // size, whatever HQInterpolation says.
  if ((o.Binning2x2 && colour) || preview) flags = kKpFastInterpolation | kKpHalfSize;
  if (o.CameraWB) flags += kKpCameraWB;
  if (o.SoftwareWB) flags += kKpSoftwareWB;
  // Without colour the mosaic is asked for; for example, no synthesis and no preview with CameraWB
  // gives fast interpolation, camera WB and mosaic.
  if (!colour) flags += kKpMosaic;
  return flags;
}

// The list is semicolon-separated; each item is trimmed, lower-cased, stripped of a leading '*'
// and given a leading dot before it is compared with LowerExtension's result, so "*.NEF; cr2"
// matches both ".nef" and ".cr2".
bool ExtensionListed(std::string_view path, std::string_view list) {
  const std::string ext = LowerExtension(path);
  if (ext.empty()) return false;
  while (!list.empty()) {
    const size_t semi = list.find(';');
    std::string item = std::string(TrimView(list.substr(0, semi)));
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    for (char& c : item)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!item.empty() && item[0] == '*') item.erase(0, 1);
    if (item.empty()) continue;
    // Items that are empty after trimming and stripping are skipped.
    if (item[0] != '.') item.insert(0, 1, '.');
    if (item == ext) return true;
  }
  return false;
}

namespace {

// The mosaic through LibRaw; metadata lines (possibly empty) go into the header.
void LoadLibRawMosaic(const std::string& path, const std::string& metadata, TAImage& image) {
  // The lock is held for the whole load, since the one context serves every file in turn.
  TLibRawState& s = LibRawState();
  std::lock_guard<std::mutex> lock(s.Lock);
  if (s.PretendMissing) return;
  // Tried stays set even if creation fails, so a missing LibRaw is found out once.
  if (!s.Tried) {
    s.Tried = true;
    s.Ctx = NewContext(&s.DataError);
  }
  if (!s.Ctx) return;
  // Recycles the context on every return from here, including after a failed open.
  TRecycle recycle(s.Ctx);
  if (!OpenAndUnpack(s.Ctx, path, s.DataError)) return;
  TVisibleArea a;
  if (!AcceptedArea(*s.Ctx, a)) return;
  // Refused before the image is sized, with the status set and nothing else touched.
  if (a.Width > kMaxImageSide || a.Height > kMaxImageSide) {
    image.Status |= kStatusRefusedTooLarge;
    return;
  }
  // A mono image; the mosaic is copied bottom row first as 16-bit values in floats.
  image.SetSize(a.Width, a.Height, false);
  image.IsFloat = 0;
  CopyMosaic(*s.Ctx, a, image.MainPlane->Data);
  image.Header.SetGeometry(a.Width, a.Height, false, 16);
  if (!metadata.empty()) image.Header.ImportText(metadata);
  image.Status |= kStatusLoaded;
}

void LoadThroughDecoder(const TDslrOptions& o, const std::string& path, bool preview,
                        const std::string& metadata, TAImage& image) {
  std::lock_guard<std::mutex> lock(DecoderLock());
  const TRawDecoderApi* api = RawDecoderLibrary();
  if (!api) return;  // without the library these files cannot be opened
  const int32_t opened = api->OpenW(path.c_str(), DcrawFlags(o, preview), nullptr);
  if (!opened) return;
  // Colour also when the decoder answered a mosaic request with linear colour samples.
  const bool colour = o.DCColorSynthesis || preview || opened == kKpDecodedColour;
  double t = 0;
  api->Stamp(&t);
  // Releases the decoder's data on every way out that does not fetch.
  struct TRelease {
    // Fetch with null planes only releases the decoder's data; the guard is disarmed just before
    // the real fetch, which releases them itself.
    const TRawDecoderApi* Api;
    ~TRelease() {
      if (Api) Api->Fetch(nullptr, nullptr, nullptr);
    }
  } release{api};
  int32_t w = 0, h = 0;
  api->Extent(&w, &h);
  if (w <= 0 || h <= 0) {
    image.Status |= kStatusFailed;
    return;
  }
  if (w > kMaxImageSide || h > kMaxImageSide) {
    image.Status |= kStatusRefusedTooLarge;
    return;
  }
  image.SetSize(w, h, colour);
  image.IsFloat = 0;
  // The fetch below releases the data whether it succeeds or not, so the guard must not fetch
  // again.
  release.Api = nullptr;
  const bool fetched = colour ? api->Fetch(image.RedPlane->Data, image.MainPlane->Data,
                                           image.BluePlane->Data) != 0
                              : api->Fetch(image.MainPlane->Data, nullptr, nullptr) != 0;
  if (!fetched) {
    image.Status |= kStatusRefusedDecoder;
    return;
  }
  // The geometry cards give the full-sized image: a 3000 × 2000 preview is recorded as 6000 ×
  // 4000.
  const int32_t scale = preview ? 2 : 1;  // previews are decoded at half size
  image.Header.SetGeometry(w * scale, h * scale, colour, 16);
  image.Status |= kStatusLoaded;
  // The seconds are turned into days and offset by 25569 for SetDateTime: 86400 seconds gives
  // 25570.
  if (t != 0) image.Header.SetDateTime("DATE-OBS", "", t / 86400.0 + 25569.0);
  if (!metadata.empty()) image.Header.ImportText(metadata);
}

}  // namespace

void LoadCameraRaw(const TDslrOptions& o, const std::string& path, bool preview,
                   TAImage& image) {
  // ".cr3" always goes through LibRaw, with no metadata, whatever the extension setting lists.
  if (IsPseudoPath(path)) return;
  const std::string ext = LowerExtension(path);
  if (ext == ".cr3") {
    LoadLibRawMosaic(path, {}, image);
    return;
  }
  if (!ExtensionListed(path, o.FileExtensions)) return;
  std::string metadata;
  TExifMetadata exif;
  {
    // The source is scoped so the file is closed before LibRaw or the decoder opens it.
    const TFileSource source(path);
    if (ext == ".crw") {
      metadata = ReadCiffMetadata(source);
    } else {
      exif = ReadExifMetadata(source);
      metadata = exif.Text;
    }
  }
  // A NEF whose model holds "NIKON Z " goes through the mosaic path with its metadata, unless the
  // model holds "NIKON Z 5" (which also covers "NIKON Z 50"); that path never makes colour,
  // whatever the options.
  if (ext == ".nef" && exif.Model.find("NIKON Z ") != std::string::npos &&
      exif.Model.find("NIKON Z 5") == std::string::npos) {
    LoadLibRawMosaic(path, metadata, image);
    return;
  }
  LoadThroughDecoder(o, path, preview, metadata, image);
}

void RegisterCameraRawLoader(TLoaderTable& table) {
  // No extensions are given to the table, so the dispatch asks this loader about every file, and
  // LoadCameraRaw filters them itself; the open filter takes its list from the DSLR options.
  table.Register(kSlotCameraRaw,
                 {.Name = "camera RAW",
                  .Extensions = {},  // a setting (and ".cr3"): the loader checks them itself
                  .Filters = {OpenFilterFrom(4, "DSLR RAW  ",
                                             [](const TQVOptions& o) {
                                               return o.Dslr.FileExtensions;
                                             })},
                  .Load = [](const TLoadRequest& rq, TAImage& image) {
                    LoadCameraRaw(rq.Options.Dslr, rq.Path, rq.Preview != nullptr, image);
                  }});
}

}  // namespace orlu
