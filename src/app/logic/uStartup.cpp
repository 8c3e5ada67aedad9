/*
 * Parses command-line file arguments, converts the stored main-window placement, and encodes and
 * decodes the hand-over message that passes absolute file paths to a running copy. EncodeHandOver
 * and DecodeHandOver both run each path through AcceptablePath, so the sender refuses any path the
 * receiver would refuse. HandOverMessageSize lets a reader that gets bytes piecemeal learn the
 * total length from the first 8 bytes before DecodeHandOver sees the whole message. Every integer
 * goes through PutU32 and GetU32 as little-endian 32 bits.
 */
#include "logic/uStartup.h"

#include <algorithm>

namespace orlu {

namespace {

constexpr std::string_view kMagic = "ORLU";

// Appends v low byte first, so 0x00000A20 gives the bytes 20 0A 00 00.
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Reads back what PutU32 writes; the caller must make sure at + 4 does not pass s.size().
uint32_t GetU32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * i);
  return v;
}

// The single test both sides of the hand-over apply to a path.
bool AcceptablePath(std::string_view p) {
  return !p.empty() && p.size() <= size_t(kHandOverMaxPathBytes) && p.front() == '/' &&
         p.find('\0') == std::string_view::npos && IsValidUtf8(p);
}

}  // namespace

// Scans left to right. When args[i] names no file, it tries args[i] + " " + args[i+1], then adds
// args[i+2], and so on, and keeps the shortest join that exists. Example: {"My", "Stars.fit",
// "b.fit"} where only "My Stars.fit" and "b.fit" exist gives {"My Stars.fit", "b.fit"}. Only
// single blanks are put back between pieces.
std::vector<std::string> RebuildFileArguments(
    const std::vector<std::string>& args, const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < args.size()) {
    if (args[i].empty()) {
      ++i;
      continue;
    }
    size_t next = i + 1;
    std::string path = args[i];
    // When no join matches, next stays i + 1, so the unknown argument is kept alone and the
    // following ones are read again on their own.
    if (!exists(path)) {
      std::string joined = args[i];
      for (size_t j = i + 1; j < args.size(); ++j) {
        joined += ' ';
        joined += args[j];
        if (exists(joined)) {
          path = joined;
          next = j + 1;
          break;
        }
      }
    }
    out.push_back(std::move(path));
    i = next;
  }
  return out;
}

TPlacementUse PlacementAtStart(const TPlacement& stored) {
  // 9 × 9 is the marker PlacementToStore writes for a maximized window, not a real size.
  if (stored.W > 9 && stored.H > 9) return TPlacementUse::Bounds;
  if (stored.W == 9 && stored.H == 9) return TPlacementUse::Maximized;
  return TPlacementUse::Designed;
}

// Each upper bound is raised to at least its lower one because std::clamp needs lo <= hi. With
// screenW = 150 the width is held at exactly 200.
TPlacement PlacementToStore(const TPlacement& w, bool maximized, int32_t screenW,
                            int32_t screenH) {
  TPlacement p;
  p.X = std::clamp(w.X, 0, 9999);
  p.Y = std::clamp(w.Y, 0, 9999);
  if (maximized) {
    p.W = p.H = 9;
  } else {
    p.W = std::clamp(w.W, 200, std::max(200, screenW));
    p.H = std::clamp(w.H, 150, std::max(150, screenH));
  }
  return p;
}

std::string AbsolutePath(const std::string& path, const std::string& cwd) {
  if (path.empty() || path.front() == '/') return path;
  std::string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  // "./name" reads better without its "./".
  std::string_view rest = path;
  while (rest.size() > 2 && rest.substr(0, 2) == "./") rest.remove_prefix(2);
  // With cwd "/home/u" and path "./a.fit", base becomes "/home/u/" and the result is
  // "/home/u/a.fit". A lone "./" is kept, because the loop only strips when more than two bytes
  // remain.
  return base + std::string(rest);
}

std::string EncodeHandOver(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > size_t(kHandOverMaxPaths)) return {};
  std::string body;
  for (const std::string& p : paths) {
    if (!AcceptablePath(p)) return {};
    PutU32(body, uint32_t(p.size()));
    body += p;
  }
  std::string msg(kMagic);
  // The announced size counts the 16-byte header as well. For the one path "/a" the body is 4 + 2
  // = 6 bytes and the size is 22.
  PutU32(msg, uint32_t(16 + body.size()));
  PutU32(msg, kHandOverCode);
  PutU32(msg, uint32_t(paths.size()));
  return msg + body;
}

std::optional<int64_t> HandOverMessageSize(std::string_view head) {
  if (head.size() < 8) {
    // A wrong magic is known before the size arrives.
    const size_t n = std::min(head.size(), kMagic.size());
    // With head "OR" only two bytes are compared, so a bad stream is rejected before 8 bytes
    // arrive; "OX" returns -1.
    if (head.substr(0, n) != kMagic.substr(0, n)) return -1;
    return std::nullopt;
  }
  if (head.substr(0, 4) != kMagic) return -1;
  const int64_t size = GetU32(head, 4);
  // No message is shorter than its 16-byte header. kHandOverMaxBytes works out to 16 + 256 × 4100
  // = 1,049,616.
  if (size < 16 || size > kHandOverMaxBytes) return -1;
  return size;
}

std::optional<std::vector<std::string>> DecodeHandOver(std::string_view data) {
  const std::optional<int64_t> size = HandOverMessageSize(data);
  // Because the announced size must equal data.size() exactly, at least 16 bytes are present, so
  // the reads at 8 and 12 stay in range.
  if (!size || *size < 0 || uint64_t(*size) != data.size()) return std::nullopt;
  if (GetU32(data, 8) != kHandOverCode) return std::nullopt;
  const uint32_t count = GetU32(data, 12);
  if (count == 0 || count > uint32_t(kHandOverMaxPaths)) return std::nullopt;
  std::vector<std::string> paths;
  size_t at = 16;
  for (uint32_t k = 0; k < count; ++k) {
    // at never passes data.size() here, so this subtraction cannot wrap.
    if (data.size() - at < 4) return std::nullopt;
    const uint32_t len = GetU32(data, at);
    at += 4;
    if (len == 0 || len > uint32_t(kHandOverMaxPathBytes) || data.size() - at < len)
      return std::nullopt;
    const std::string_view p = data.substr(at, len);
    if (!AcceptablePath(p)) return std::nullopt;
    paths.emplace_back(p);
    at += len;
  }
  // Any bytes left after the last path make the message invalid.
  if (at != data.size()) return std::nullopt;
  return paths;
}

// Decodes each multi-byte sequence. It rejects stray continuation bytes, truncated sequences,
// overlong forms, surrogates and values above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A lead byte needs n continuation bytes after it, so at least n + 1 bytes must remain from i.
    if (s.size() - i <= size_t(n)) return false;
    for (int k = 1; k <= n; ++k) {
      const uint8_t t = uint8_t(s[i + size_t(k)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // These are the smallest code points for each length. C0 80 decodes to 0 and fails the 0x80
    // bound as an overlong form; ED A0 80 decodes to 0xD800, a surrogate.
    static constexpr uint32_t kMinOf[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinOf[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(n) + 1;
  }
  return true;
}

}  // namespace orlu
