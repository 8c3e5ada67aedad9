/*
 * Reads and writes macro pages, which are lists of processing steps kept as text: one "name=" line
 * and one "step=code;flags;params;text" line per step, with names and text percent-encoded. A page
 * holds at most kMaxSteps steps; Add, Insert, ImportHistory and ParseMacroPage skip steps that do
 * not fit and count them as dropped rather than failing. Files are written to a temporary file
 * that is then renamed over the target, and they start with a byte-order mark and a title line. A
 * book holds kPages pages as "[Macro k]" sections, and the page names are also copied to and from
 * the options' Filter fields.
 */
#include "processing/uMacro.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"

namespace orlu {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Size cap of 4 MiB for a macro file; a larger file is refused as unreadable.
constexpr std::uintmax_t kMaxMacroFileBytes = 4u << 20;

// Escapes every byte at or below space, at or above 0x7F, plus '%' and ';', so the result holds no
// field separator or line break; e.g. "a b;" becomes "a%20b%3B".
std::string Encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == ';') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Encode and also accepts lower-case hex digits; returns false when a '%' is not followed
// by two hex digits.
bool Decode(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Always returns at least one part, and empty parts are kept: "" gives one empty part, and "a;;b"
// gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos
                                                                : p - start));
    if (p == std::string_view::npos) return parts;
    start = p + 1;
  }
}

std::vector<std::string_view> Lines(std::string_view text) { return SplitTextLines(text); }

// "step=code;flags;p1,...,p16;text" back into a step; false for anything else.
bool ParseStepLine(std::string_view line, TIPFilter& step) {
  if (line.substr(0, 5) != "step=") return false;
  const std::vector<std::string_view> f = Split(line.substr(5), ';');
  // Exactly four fields are needed, so a text containing a raw ';' makes the line invalid; Encode
  // prevents that.
  if (f.size() != 4) return false;
  int32_t code = 0;
  // Codes above kLastOperationCode and kOtherCode are refused, so such lines are skipped by the
  // callers.
  if (!ParseInt32(f[0], code) || code < 0 || code > kLastOperationCode || code == kOtherCode)
    return false;
  TIPFilter s(code);
  // The flags field may be empty; 'a' marks the step as asking (AskState -1), 'd' disables it, and
  // any other character rejects the line.
  for (char c : f[1]) {
    if (c == 'a') s.AskState = -1;
    else if (c == 'd') s.Disabled = true;
    else return false;
  }
  const std::vector<std::string_view> ps = Split(f[2], ',');
  if (ps.size() > 16) return false;
  // An empty entry leaves that parameter unset, so "1,,3" sets p1 and p3 only.
  for (size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].empty()) continue;
    double v = 0;
    if (!ParseDouble(ps[i], v)) return false;
    s.Params[i] = v;
  }
  // An empty text field keeps the kVoidText that the TIPFilter constructor set.
  if (!f[3].empty()) {
    std::string text;
    if (!Decode(f[3], text)) return false;
    s.TextParam = text;
  }
  // The caller's step is assigned only on success and is left untouched on any rejection.
  step = std::move(s);
  return true;
}

// Writes to path plus ".tmp<pid>", then renames it over path, so a failed write leaves the old
// file in place; on failure the temporary file is removed and error is set.
bool WriteThroughTemp(const std::filesystem::path& path, const std::string& text,
                      std::string& error) {
  std::filesystem::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  out.close();
  std::error_code ec;
  if (out) std::filesystem::rename(tmp, path, ec);
  if (!out || ec) {
    std::filesystem::remove(tmp, ec);
    error = Tr("Cannot write file to disk");
    return false;
  }
  return true;
}

}  // namespace

// ============================================================================ page

bool TMacroPage::Add(const TIPFilter& step) {
  if (int32_t(Steps.size()) >= kMaxSteps) return false;
  Steps.push_back(step);
  return true;
}

// Replaces all steps; kOtherCode entries are skipped and not counted, and only steps beyond
// kMaxSteps count as dropped.
int32_t TMacroPage::ImportHistory(const THistoryList& history) {
  Steps.clear();
  int32_t dropped = 0;
  for (int32_t i = 0; i < history.Count(); ++i) {
    const THistoryItem& item = *history.Item(i);
    if (item.Code == kOtherCode) continue;
    TIPFilter step;
    step.FromHistoryItem(item);
    if (!Add(step)) ++dropped;
  }
  return dropped;
}

// The index is clamped to 0..size and advances after each insert, which keeps the inserted order;
// inserting A, B at 1 into X, Y gives X, A, B, Y.
int32_t TMacroPage::Insert(int32_t index, const std::vector<TIPFilter>& steps) {
  index = Clamp<int32_t>(index, 0, int32_t(Steps.size()));
  int32_t dropped = 0;
  for (const TIPFilter& s : steps) {
    if (int32_t(Steps.size()) >= kMaxSteps) {
      ++dropped;
      continue;
    }
    Steps.insert(Steps.begin() + index++, s);
  }
  return dropped;
}

// Indices that are duplicated or out of range have no effect.
void TMacroPage::Remove(const std::vector<int32_t>& indices) {
  const std::set<int32_t> gone(indices.begin(), indices.end());
  std::vector<TIPFilter> kept;
  for (int32_t i = 0; i < int32_t(Steps.size()); ++i)
    if (!gone.count(i)) kept.push_back(Steps[size_t(i)]);
  Steps = std::move(kept);
}

// Both positions are clamped; in A, B, C moving 0 to 2 gives B, C, A.
void TMacroPage::Move(int32_t from, int32_t to) {
  if (Steps.empty()) return;
  const int32_t last = int32_t(Steps.size()) - 1;
  from = Clamp(from, 0, last);
  to = Clamp(to, 0, last);
  TIPFilter s = Steps[size_t(from)];
  Steps.erase(Steps.begin() + from);
  Steps.insert(Steps.begin() + to, s);
}

// Trailing unset parameters are dropped and inner ones are left empty, so p1=1, p3=2.5 writes
// "1,,2.5". Any non-zero AskState writes 'a', and a void text writes nothing, which ParseStepLine
// reads back the same way.
std::string MacroPageText(const TMacroPage& page) {
  std::string out = "name=" + Encode(page.Name) + "\n";
  for (const TIPFilter& s : page.Steps) {
    out += "step=" + std::to_string(int(s.Code)) + ";";
    if (s.AskState != 0) out += 'a';
    if (s.Disabled) out += 'd';
    out += ';';
    int32_t n = 16;
    while (n > 0 && s.Params[size_t(n - 1)] == kUnsetParam) --n;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      if (s.Params[size_t(i)] != kUnsetParam) out += FormatShortest(s.Params[size_t(i)]);
    }
    out += ';';
    if (s.TextParam != kVoidText) out += Encode(s.TextParam);
    out += '\n';
  }
  return out;
}

// Lines that are not a valid name or step line are ignored. The return is -1, with page untouched,
// only when nothing was recognised; otherwise page is replaced and the count of dropped steps is
// returned.
int32_t ParseMacroPage(std::string_view text, TMacroPage& page) {
  TMacroPage out;
  bool named = false;
  int32_t dropped = 0;
  for (std::string_view line : Lines(text)) {
    if (line.substr(0, 5) == "name=") {
      std::string name;
      if (Decode(line.substr(5), name)) {
        out.Name = name;
        named = true;
      }
      continue;
    }
    TIPFilter step;
    if (!ParseStepLine(line, step)) continue;
    if (!out.Add(step)) ++dropped;
  }
  // A name line that fails to decode is not counted as recognised.
  if (!named && out.Steps.empty() && dropped == 0) return -1;
  page = std::move(out);
  return dropped;
}

bool SaveMacroFile(const TMacroPage& page, const std::filesystem::path& path,
                   std::string& error) {
  // The file is the byte-order mark, the title line, then the page text.
  std::string text(kBom);
  text += kMacroFileTitle;
  text += "\n";
  text += MacroPageText(page);
  return WriteThroughTemp(path, text, error);
}

// The byte-order mark is optional, but the body must begin with kMacroFileTitle. The page name
// then comes from the file stem and overrides any name line in the file.
bool LoadMacroFile(const std::filesystem::path& path, TMacroPage& page, int32_t& dropped,
                   std::string& error) {
  dropped = 0;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::string text;
  if (!ec && size <= kMaxMacroFileBytes) {
    std::ifstream in(path, std::ios::binary);
    text.resize(size_t(size));
    in.read(text.data(), std::streamsize(size));
    if (!in) ec = std::make_error_code(std::errc::io_error);
  }
  if (ec || size > kMaxMacroFileBytes) {
    error = Tr("Cannot read file") + "\r" + path.string();
    return false;
  }
  std::string_view body = text;
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  if (body.substr(0, kMacroFileTitle.size()) != kMacroFileTitle) {
    error = Tr("Incompatible file format") + "\r" + path.string();
    return false;
  }
  TMacroPage read;
  const int32_t n = ParseMacroPage(body, read);
  if (n < 0) {
    error = Tr("Incompatible file format") + "\r" + path.string();
    return false;
  }
  read.Name = path.stem().string();
  page = std::move(read);
  dropped = n;
  return true;
}

// Tries the macro format first and falls back to a history file; the macro error is discarded and
// only the history load's error is reported. Dropped can be non-zero only on the macro path. A
// file that yields no steps is an error.
bool LoadStepsFile(const std::filesystem::path& path, std::vector<TIPFilter>& steps,
                   int32_t& dropped, std::string& error) {
  steps.clear();
  dropped = 0;
  TMacroPage page;
  std::string macroError;
  if (LoadMacroFile(path, page, dropped, macroError)) {
    steps = std::move(page.Steps);
  } else {
    THistoryList history;
    if (!history.LoadFromFile(path, error)) return false;
    for (int32_t i = 0; i < history.Count(); ++i) {
      const THistoryItem* item = history.Item(i);
      if (!item || item->Code == kOtherCode) continue;
      TIPFilter step;
      step.FromHistoryItem(*item);
      steps.push_back(std::move(step));
    }
  }
  if (steps.empty()) {
    error = Tr("no processing steps to replay") + "\r" + path.string();
    return false;
  }
  return true;
}

// ============================================================================ book

TMacroBook::TMacroBook() {
  for (int32_t k = 1; k <= kPages; ++k) Pages_[size_t(k - 1)].Name = DefaultName(k);
}

std::string TMacroBook::DefaultName(int32_t k) { return Tr("Macro") + " " + std::to_string(k); }

// k is clamped to 1..kPages, so 0 gives page 1 and 9 gives the last page.
TMacroPage& TMacroBook::Page(int32_t k) { return Pages_[size_t(Clamp(k, 1, kPages) - 1)]; }

const TMacroPage& TMacroBook::Page(int32_t k) const {
  return Pages_[size_t(Clamp(k, 1, kPages) - 1)];
}

// A page with steps that still carries its default name, untranslated or translated, returns the
// request for a name; pages without steps are not checked.
std::string TMacroBook::CheckNames() const {
  for (int32_t k = 1; k <= kPages; ++k) {
    const TMacroPage& p = Page(k);
    const std::string plain = "Macro " + std::to_string(k);
    if (!p.Steps.empty() && (p.Name == plain || p.Name == DefaultName(k)))
      return Tr("Please choose a name for the Macro.");
  }
  return {};
}

void TMacroBook::ResetEmptyNames() {
  for (int32_t k = 1; k <= kPages; ++k)
    if (Page(k).Steps.empty()) Page(k).Name = DefaultName(k);
}

std::string TMacroBook::ToText() const {
  std::string out;
  for (int32_t k = 1; k <= kPages; ++k)
    out += "[Macro " + std::to_string(k) + "]\n" + MacroPageText(Page(k));
  return out;
}

// Lines are collected under the latest "[Macro k]" header, and flush parses each section into page
// k. Text before any header, or under a k outside 1..kPages, is discarded. A section in which
// nothing parses leaves its page as it was.
void TMacroBook::FromText(std::string_view text) {
  int32_t current = 0;
  std::string section;
  const auto flush = [&] {
    if (current >= 1 && current <= kPages) {
      TMacroPage page;
      if (ParseMacroPage(section, page) >= 0) Page(current) = std::move(page);
    }
    section.clear();
  };
  for (std::string_view line : Lines(text)) {
    // Requires at least one character between "[Macro " and "]": "[Macro 3]" has 9 characters, so
    // substr(7, 1) is "3".
    if (line.size() > 8 && line.substr(0, 7) == "[Macro " && line.back() == ']') {
      flush();
      int32_t k = 0;
      current = ParseInt32(line.substr(7, line.size() - 8), k) ? k : 0;
      continue;
    }
    section += line;
    section += '\n';
  }
  flush();
}

namespace {

// Page k maps to field Macrok, in order.
std::array<std::string*, TMacroBook::kPages> MacroNames(TFilterOptions& f) {
  return {&f.Macro1, &f.Macro2, &f.Macro3, &f.Macro4,
          &f.Macro5, &f.Macro6, &f.Macro7, &f.Macro8};
}

}  // namespace

// The book file is read only if it exists and is at most 8 times the single-file cap. Then each
// page name is taken from the options, or the default name when that option is blank after
// trimming, so the options override names read from the file.
TMacroBook LoadMacroBook(const TQVOptions& options, const std::filesystem::path& folder) {
  TMacroBook book;
  const std::filesystem::path path = folder / kMacroBookFileName;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Eight full pages of long steps stay far below this.
  if (!ec && size <= 8 * kMaxMacroFileBytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text(size_t(size), '\0');
    if (in.read(text.data(), std::streamsize(size))) book.FromText(text);
  }
  // A copy is taken because MacroNames needs a non-const TFilterOptions.
  TFilterOptions names = options.Filter;
  const auto fields = MacroNames(names);
  for (int32_t k = 1; k <= TMacroBook::kPages; ++k) {
    const std::string& name = *fields[size_t(k - 1)];
    book.Page(k).Name = Trim(name).empty() ? TMacroBook::DefaultName(k) : name;
  }
  return book;
}

// Names go into the options first, even when writing the file then fails.
bool StoreMacroBook(const TMacroBook& book, TQVOptions& options,
                    const std::filesystem::path& folder, std::string& error) {
  const auto fields = MacroNames(options.Filter);
  for (int32_t k = 1; k <= TMacroBook::kPages; ++k) *fields[size_t(k - 1)] = book.Page(k).Name;
  return WriteThroughTemp(folder / kMacroBookFileName, std::string(kBom) + book.ToText(), error);
}

}  // namespace orlu
