/*
 * Treats INI text as a vector of lines. Raw bytes are split into lines, section headers and
 * key=value entries are found by exact case-sensitive match, and values of four types are escaped,
 * formatted and parsed. On the read path, ReadIniFile fills TIniLines, FindIniSection gives the
 * half-open line range after a header, and FindIniKey then ReadIniValue pick values inside that
 * range. On the write path, IniValueText output is put into lines, then JoinIniLines and
 * WriteIniFile replace the file through a temporary file and a rename.
 */
#include "options/uQuorvaneIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/WholeFiles.h"

namespace orlu {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipLeadingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::string SystemMessage(int err) { return std::generic_category().message(err); }

void SetError(std::string* error, const std::filesystem::path& path, int err) {
  if (error) *error = "Cannot write " + path.string() + ": " + SystemMessage(err);
}

}  // namespace

// ---------------------------------------------------------------------------- lines

TIniLines SplitIniText(std::string_view bytes) {
  // A fixed three-byte prefix is dropped before splitting so that it never becomes part of the
  // first line's text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  TIniLines lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    // CR, LF and CRLF each end one line: "a\r\nb" gives "a","b", while "a\r\rb" gives "a","","b".
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end becomes a line of its own, and a trailing line end adds no empty
  // line, so "a\n" and "a" both give one line.
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

std::string JoinIniLines(const TIniLines& lines) {
  size_t n = 0;
  // Every line, the last included, gets one '\n', so splitting and then joining turns all line
  // ends into LF.
  for (const auto& l : lines) n += l.size() + 1;
  std::string text;
  text.reserve(n);
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  return text;
}

std::string IniSectionName(std::string_view base, int32_t index) {
  std::string name(base);
  // Index 0 gives the bare base and index 3 gives base followed by "3".
  if (index > 0) name += std::to_string(index);
  return name;
}

std::string IniSectionHeader(std::string_view base, int32_t index) {
  std::string line;
  line.reserve(base.size() + 16);
  line += '[';
  line += IniSectionName(base, index);
  line += ']';
  return line;
}

std::optional<std::string_view> IniHeaderName(std::string_view line) {
  line = TrimView(line);
  // Only the outer text is trimmed: "[]" gives an empty name, and "[ A ]" gives " A " with its
  // blanks.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

std::optional<TIniRange> FindIniSection(const TIniLines& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto header = IniHeaderName(lines[i]);
    if (!header || *header != name) continue;
    TIniRange r{i + 1, i + 1};
    // The section ends at the next line whose first character is '[', whether or not it is a valid
    // header. Only the first matching header is ever found.
    while (r.End < lines.size() && !(!lines[r.End].empty() && lines[r.End][0] == '['))
      ++r.End;
    return r;
  }
  return std::nullopt;
}

std::optional<std::string_view> IniLineKey(std::string_view line) {
  line = SkipLeadingBlanks(line);
  const size_t eq = line.find('=');
  // A line with nothing before '=' once leading blanks are gone has no key. Blanks before '=' stay
  // part of the key.
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return line.substr(0, eq);
}

std::optional<std::string_view> FindIniKey(const TIniLines& lines, TIniRange range,
                                           std::string_view key) {
  const size_t end = std::min(range.End, lines.size());
  for (size_t i = range.First; i < end; ++i) {
    // The length test runs before blanks are skipped, so a line such as "k=" with a one-character
    // key and an empty value is never found.
    if (lines[i].size() <= 2) continue;
    const std::string_view line = SkipLeadingBlanks(lines[i]);
    // The key must be followed directly by '=', so key "a" does not match "ab=1". The first match
    // wins, and the value is returned untrimmed.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------- values

std::string EscapeIniText(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Backslash, CR and LF are escaped so that a value always stays on one line; UnescapeIniText
      // reverses this.
      case '\\': r += "\\\\"; break;
      case '\r': r += "\\r"; break;
      case '\n': r += "\\n"; break;
      default: r += c;
    }
  }
  return r;
}

std::string UnescapeIniText(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash before any other character, or at the very end, is copied literally.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '\\' || next == 'r' || next == 'n') {
        r += next == '\\' ? '\\' : next == 'r' ? '\r' : '\n';
        ++i;
        continue;
      }
    }
    r += c;
  }
  return r;
}

std::string IniValueText(int32_t v) { return std::to_string(v); }
std::string IniValueText(double v) { return FormatG(v, 15); }
std::string IniValueText(bool v) { return v ? "True" : "False"; }
std::string IniValueText(const std::string& v) { return EscapeIniText(v); }

bool ReadIniValue(std::string_view text, int32_t& v, double lo, double hi) {
  int32_t x = 0;
  if (!ParseInt32(text, x)) return false;
  // Every int32 is exact as a double; the clamped value converts back saturated.
  if (double(x) < lo) x = SaturateCast<int32_t>(std::ceil(lo));
  if (double(x) > hi) x = SaturateCast<int32_t>(std::floor(hi));
  v = x;
  return true;
}

bool ReadIniValue(std::string_view text, double& v, double lo, double hi) {
  double x = 0;
  // On a parse failure or a non-finite value, v is left unchanged. std::clamp below requires lo <=
  // hi.
  if (!ParseDouble(text, x) || !std::isfinite(x)) return false;
  v = std::clamp(x, lo, hi);
  return true;
}

bool ReadIniValue(std::string_view text, bool& v, double, double) {
  const std::string_view t = TrimView(text);
  // The bounds are ignored, and surrounding blanks and letter case do not matter: " true " is
  // accepted.
  if (EqualsIgnoringCase(t, "True")) v = true;
  else if (EqualsIgnoringCase(t, "False")) v = false;
  else return false;
  return true;
}

bool ReadIniValue(std::string_view text, std::string& v, double, double) {
  v = UnescapeIniText(text);
  return true;
}

// ---------------------------------------------------------------------------- files

TIniReadResult ReadIniFile(const std::filesystem::path& path, TIniLines& lines) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A failed status query also reports Missing. The output lines are touched only on Ok.
  if (!std::filesystem::exists(status)) return TIniReadResult::Missing;
  if (!std::filesystem::is_regular_file(status)) return TIniReadResult::Unreadable;
  const std::optional<std::string> bytes = ReadSmallFile(path, kMaxIniFileBytes);
  if (!bytes) return TIniReadResult::Unreadable;
  lines = SplitIniText(*bytes);
  return TIniReadResult::Ok;
}

bool WriteIniFile(const std::filesystem::path& path, const TIniLines& lines,
                  std::string* error) {
  const std::string text = JoinIniLines(lines);
  // The temporary file sits next to the target, so the final rename stays within one directory.
  std::string tmp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    SetError(error, path, errno);
    return false;
  }
  // Every failure after mkstemp closes the descriptor and removes the temporary file, so no stray
  // temporary file is left.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    SetError(error, path, err);
    return false;
  };
  // Keep the permissions of the file being replaced (mkstemp creates it private).
  struct stat st {};
  // When the target does not exist yet, the new file keeps the mode mkstemp gave it.
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Interrupted writes are retried and partial writes continue from where they stopped; a write
    // of zero bytes counts as EIO.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  // The data is flushed before the rename, so the name never points at a file whose contents are
  // not yet stored.
  if (::fsync(fd) != 0) return fail(errno);
  // The descriptor is gone after close, whether or not it succeeded, so only the unlink is left to
  // do.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    SetError(error, path, err);
    return false;
  }
  // The rename replaces the target in one step; if it fails, the old file stays as it was.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    SetError(error, path, err);
    return false;
  }
  return true;
}

}  // namespace orlu
