/*
 * Turns object designations (NGC, IC, Messier, UGC, PGC/LEDA, Abell, Sharpless, PK, PN G) into sky
 * positions in degrees, read from files in a catalogue folder. FindObjectByName checks the leading
 * letters, uppercases the text and, holding one mutex, lets Resolve pick the catalogue by prefix
 * and parse the number and any suffix. NGC/IC come from a semicolon-separated text file parsed
 * once by TNGCIC::Load through ParseLine; PGC/LEDA and the other catalogues come from binary
 * tables of fixed-size records. Every file is read at its first use and the outcome, including
 * failure, is kept until SetCatalogFolder resets everything under the same mutex, so the next
 * lookup reads from the new folder.
 */
#include "astrometry/uDeepSky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/ByteOrder.h"
#include "base/EOrluError.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace fs = std::filesystem;

namespace {

// No catalogue file comes near this; a larger one is not read into memory.
constexpr uintmax_t kMaxCatalogBytes = 64u << 20;

// Held by every lookup and by folder changes, so lazy loading and Reset never run at once.
std::mutex& CatalogMutex() {
  static std::mutex m;
  return m;
}

// Empty means the folder is searched next to the program on each CatalogFolder call.
fs::path& FolderSetting() {
  static fs::path folder;
  return folder;
}

// The whole file, or nothing when it is missing, unreadable or oversized.
std::optional<std::vector<uint8_t>> ReadWhole(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // A size error (missing file) and files over 64 MiB both give nothing.
  if (ec || size > kMaxCatalogBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // An empty file yields an empty vector without reading; a short read gives nothing.
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size)))
    return std::nullopt;
  return data;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// A position decoded from a table; records without a position (the tables mark them with
// all bits set) decode outside the sky and are not found.
bool OnSky(double ra, double dec) {
  // Example: a field holding all bits set decodes above 360 or 90 and fails here, so such records
  // report not found.
  return std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra < 360 && dec >= -90 &&
         dec <= 90;
}

// ---------------------------------------------------------------------------- built-in tables

// A table of fixed-size records, read at first use; wrong sizes make it missing.
struct TTable {
  const char* File;
  size_t RecordSize;
  // A table with a fixed count is rejected unless its size is exactly Records × RecordSize.
  size_t Records;  // exact count, 0 = any whole number of records
  std::vector<uint8_t> Data;
  bool Attempted = false;

  const std::vector<uint8_t>& Get() {
    // Attempted stops any retry after a failed read until Reset, so a missing file costs one file
    // check.
    if (!Attempted) {
      Attempted = true;
      auto data = ReadWhole(CatalogFolder() / File);
      const bool fits = data && !data->empty() && data->size() % RecordSize == 0 &&
                        (Records == 0 || data->size() == Records * RecordSize);
      if (fits) Data = std::move(*data);
    }
    return Data;
  }
  // Record n (1-based) or nullptr.
  const uint8_t* Numbered(int32_t n) {
    const std::vector<uint8_t>& d = Get();
    // Numbers past the last whole record, or below 1, give nullptr, as does a missing table.
    if (n < 1 || size_t(n) > d.size() / RecordSize) return nullptr;
    return d.data() + size_t(n - 1) * RecordSize;
  }
  void Reset() {
    Data.clear();
    Attempted = false;
  }
};

TTable gUgc{kUgcFile, 8, 12921, {}, false};
TTable gAco{kAcoFile, 4, 4076, {}, false};
TTable gAbellPn{kAbellPnFile, 8, 86, {}, false};
TTable gSharpless{kSharplessFile, 6, 313, {}, false};
TTable gPk{kPkFile, 16, 0, {}, false};
TTable gPnG{kPnGFile, 16, 0, {}, false};

bool FromKeyed(TTable& table, int32_t key, double& ra, double& dec) {
  const std::vector<uint8_t>& d = table.Get();
  // Linear scan of 16-byte records: a 32-bit key, then right ascension and declination as signed
  // little-endian words; the first record with the key wins.
  for (size_t off = 0; off + 16 <= d.size(); off += 16) {
    if (int32_t(GetU32LE(&d[off])) != key) continue;
    ra = int32_t(GetU32LE(&d[off + 4])) / 600.0;
    dec = int32_t(GetU32LE(&d[off + 8])) / 600.0 - 90;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------- designations

// M number -> NGC number; above 7840 IC (value − 7840); 0 for the two fixed positions.
constexpr std::array<int16_t, 111> kMessierTarget = {
    0,    1952, 7089, 5272, 6121, 5904, 6405, 6475, 6523, 6333, 6254,   // M1 … M10
    6705, 6218, 6205, 6402, 7078, 6611, 6618, 6613, 6273, 6514,         // M11 … M20
    6531, 6656, 6494, 6603, 12565, 6694, 6853, 6626, 6913, 7099,        // M21 … M30
    224,  221,  598,  1039, 2168, 1960, 2099, 1912, 7092, 0,            // M31 … M40
    2287, 1976, 1982, 2632, 0,    2437, 2422, 2548, 4472, 2323,         // M41 … M50
    5194, 7654, 5024, 6715, 6809, 6779, 6720, 4579, 4621, 4649,         // M51 … M60
    4303, 6266, 5055, 4826, 3623, 3627, 2682, 4590, 6637, 6681,         // M61 … M70
    6838, 6981, 6994, 628,  6864, 650,  1068, 2068, 1904, 6093,         // M71 … M80
    3031, 3034, 5236, 4374, 4382, 4406, 4486, 4501, 4552, 4569,         // M81 … M90
    4548, 6341, 2447, 4736, 3351, 3368, 3587, 4192, 4254, 4321,         // M91 … M100
    5457, 5866, 581,  4594, 3379, 4258, 6171, 3556, 3992, 205,          // M101 … M110
};

// IsCatalogDesignation requires the leading letters to equal one entry exactly: "NGC224" passes,
// "NGCX1" does not.
constexpr std::array<std::string_view, 15> kPrefixes = {
    "N", "NGC", "I", "IC", "M", "MESS", "U", "UGC", "PGC", "LEDA", "SH", "ABE", "ACO", "PK",
    "PN"};

// The key of a PK (8 or 9 characters, sign at 3, "." at 6) or PN G (10 characters, sign at 5,
// "." at 3 and 8) designation; nullopt when the text has another shape.
std::optional<int32_t> DesignationKey(std::string d, bool pn) {
  // Trace for PN "000.2-01.9": sign '-' becomes '9', the leading '0' becomes '8', the first '.'
  // becomes '0' and the other '.' is removed, giving key 800029019.
  if (pn) {
    if (d.size() != 10 || (d[5] != '+' && d[5] != '-') || d[3] != '.' || d[8] != '.')
      return std::nullopt;
    d[5] = d[5] == '+' ? '0' : '9';
  } else {
    if ((d.size() != 8 && d.size() != 9) || (d[3] != '+' && d[3] != '-') || d[6] != '.')
      return std::nullopt;
    d[3] = d[3] == '+' ? '0' : '9';
  }
  // A leading '0' becomes '8' so that digit is not lost when the text is read as a number.
  if (d[0] == '0') d[0] = '8';
  if (pn) d[3] = '0';
  d.erase(std::remove(d.begin(), d.end(), '.'), d.end());
  int64_t key = 0;
  for (char c : d) {
    if (!IsDigit(c)) return std::nullopt;
    key = key * 10 + (c - '0');
  }
  return int32_t(key);  // at most 9 digits
}

bool FindNgcIc(bool isIC, int32_t n, std::string_view suffix, double& ra, double& dec) {
  // NGC numbers run 1 to 7840, IC 1 to 5386; the catalogue is loaded at first use.
  if (n < 1 || n > (isIC ? 5386 : 7840)) return false;
  TNGCIC& cat = TNGCIC::Shared();
  cat.Load();
  // Only object suffixes (A, B, NED01 …) select a component; the rest is file name.
  if (suffix.empty() || !IsLetter(suffix.front())) suffix = {};
  const int32_t index = cat.FindNumber(isIC, n, suffix);
  if (index < 0) return false;
  const TNGCRecord& r = cat.Record(index);
  // The record holds right ascension in hundredths of a second of time and declination in tenths
  // of an arcsecond: 1 h = 360000 gives 15°, and 36000 gives 1°.
  ra = r.RA * 15.0 / 360000.0;
  dec = r.Dec / 36000.0;
  return true;
}

bool Resolve(const std::string& t, double& ra, double& dec) {
  enum class TCat { Aco, AbellPn, Leda, PnG, Pk, Pgc, Sharpless, Ic, Messier, Ngc, Ugc };
  TCat cat;
  const std::string_view two = std::string_view(t).substr(0, 2);
  // Two-letter prefixes are tested before the one-letter ones. The caller guarantees at least two
  // characters, so t[0] and the prefix substring are always readable.
  if (two == "AC") cat = TCat::Aco;
  else if (two == "AB") cat = TCat::AbellPn;
  else if (two == "LE") cat = TCat::Leda;
  else if (two == "PN") cat = TCat::PnG;
  else if (two == "PK") cat = TCat::Pk;
  else if (two == "PG") cat = TCat::Pgc;
  else if (two == "SH") cat = TCat::Sharpless;
  else if (t[0] == 'I') cat = TCat::Ic;
  else if (t[0] == 'M') cat = TCat::Messier;
  else if (t[0] == 'N') cat = TCat::Ngc;
  else if (t[0] == 'U') cat = TCat::Ugc;
  else return false;

  if (cat == TCat::Pk || cat == TCat::PnG) {
    std::string d(Trim(std::string_view(t).substr(2)));
    // The designations are usually written "PN G000.2-01.9".
    if (cat == TCat::PnG && d.size() == 11 && d[0] == 'G') d.erase(0, 1);
    const std::optional<int32_t> key = DesignationKey(d, cat == TCat::PnG);
    return key && FromKeyed(cat == TCat::Pk ? gPk : gPnG, *key, ra, dec) && OnSky(ra, dec);
  }

  std::string_view s = t;
  if (cat == TCat::Sharpless) {
    // Skips the catalogue's own "2" in "SH 2-155", "SH2-155" and "SH2 155"; otherwise the first
    // run of digits would read as object 2.
    if (s.substr(2, 3) == " 2-") s = s.substr(5);
    else if (s.substr(2, 2) == "2-") s = s.substr(4);
    else if (s.substr(2, 2) == "2 " && s.size() > 4) s = s.substr(4);
  }
  // The number is the first run of up to seven digits; up to four characters after it form the
  // suffix. "NGC 224A" gives 224 and "A"; text with no digit fails.
  const size_t first = s.find_first_of("0123456789");
  if (first == std::string_view::npos) return false;
  size_t end = first;
  while (end < s.size() && end < first + 7 && IsDigit(s[end])) ++end;
  int32_t n = 0;
  for (size_t i = first; i < end; ++i) n = n * 10 + (s[i] - '0');
  const std::string_view suffix = s.substr(end, 4);

  switch (cat) {
    case TCat::Ngc: return FindNgcIc(false, n, suffix, ra, dec);
    case TCat::Ic: return FindNgcIc(true, n, suffix, ra, dec);
    case TCat::Messier: {
      if (n < 1 || n > 110) return false;
      // These two entries are 0 in the table and have fixed positions instead.
      if (n == 40) { ra = 185.6; dec = 58.083333; return true; }
      if (n == 45) { ra = 56.75; dec = 24.116667; return true; }
      const int32_t target = kMessierTarget[size_t(n)];
      return target > 7840 ? FindNgcIc(true, target - 7840, {}, ra, dec)
                           : FindNgcIc(false, target, {}, ra, dec);
    }
    case TCat::Ugc: {
      const uint8_t* r = gUgc.Numbered(n);
      if (!r) return false;
      // Eight-byte records: right ascension and declination are masked out of two little-endian
      // words and scaled as shown.
      ra = (GetU32LE(r) & 0x7FFFF) / 1200.0;
      dec = (GetU32LE(r + 4) & 0x3FFFF) / 1200.0 - 90;
      return OnSky(ra, dec);
    }
    case TCat::Aco: {
      const uint8_t* r = gAco.Numbered(n);
      if (!r) return false;
      ra = GetU16LE(r) * 0.025;
      dec = GetU16LE(r + 2) / 60.0 - 90;
      return OnSky(ra, dec);
    }
    case TCat::AbellPn: {
      const uint8_t* r = gAbellPn.Numbered(n);
      if (!r) return false;
      // Two little-endian floats: right ascension in hours, turned into degrees × 15, and
      // declination in degrees.
      float hours = 0, degrees = 0;
      const uint32_t a = GetU32LE(r), b = GetU32LE(r + 4);
      std::memcpy(&hours, &a, 4);
      std::memcpy(&degrees, &b, 4);
      ra = double(hours) * 15;
      dec = degrees;
      return OnSky(ra, dec);
    }
    case TCat::Sharpless: {
      const uint8_t* r = gSharpless.Numbered(n);
      if (!r) return false;
      ra = GetU16LE(r) / 180.0;
      dec = GetU16LE(r + 2) / 360.0 - 90;
      return OnSky(ra, dec);
    }
    case TCat::Pgc:
    case TCat::Leda: {
      // Both prefixes use the same binary catalogue, loaded at first use.
      if (n < 1 || n > 4000000) return false;
      TLedaCatalog& leda = TLedaCatalog::Shared();
      leda.Load();
      return leda.FindNumber(n, ra, dec) >= 0 && OnSky(ra, dec);
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------- text catalogue

[[noreturn]] void Fail(const std::string& text) { throw EOrluError(text); }

int32_t Digit(char c) {
  // Any non-digit aborts the whole catalogue read with an exception.
  if (!IsDigit(c)) Fail("NGC NUM");
  return c - '0';
}

int32_t TwoDigits(std::string_view s, size_t at) { return Digit(s[at]) * 10 + Digit(s[at + 1]); }

// A number with exactly two decimals ("12.34", "-0.50") in hundredths; nullopt when empty.
std::optional<int32_t> Hundredths(std::string_view s, const char* error) {
  // "-0.50" gives −50 and "12.34" gives 1234; "12.3" throws because the point is not third from
  // the end, and more than nine characters throw too.
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.size() < 3 || s[s.size() - 3] != '.' || s.size() > 9) Fail(error);
  int32_t v = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != s.size() - 3) v = v * 10 + Digit(s[i]);
  return negative ? -v : v;
}

uint8_t SizeByte(int32_t hundredths) {
  // A negative axis in the file is no size at all (its square root has no value).
  if (hundredths <= 0) return 0;
  // Example: a size of 10.00 gives sqrt(2400) ≈ 48.99, stored as 49; sizes from about 270.94
  // upward are capped at 255.
  const double v = std::nearbyint(std::sqrt(2.4 * hundredths));
  return uint8_t(std::min(v, 255.0));
}

uint8_t KindOf(std::string_view two) {
  static const struct {
    const char* Code;
    uint8_t Kind;
  } kKinds[] = {{"*;", 13}, {"**", 13}, {"*A", 13}, {"OC", 3},  {"GC", 1},  {"Cl", 4},
                {"G;", 0},  {"GP", 14}, {"GT", 14}, {"GG", 14}, {"PN", 2},  {"HI", 4},
                {"Dr", 4},  {"Em", 4},  {"Ne", 4},  {"Rf", 4},  {"SN", 4},  {"No", 6},
                {"Ot", 6},  {"Du", 12}};
  // An unknown kind code throws, aborting the load.
  for (const auto& k : kKinds)
    if (two == k.Code) return k.Kind;
  Fail("NGC kind ? " + std::string(two));
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  // Splits on ';' into at most ten fields; a line without ';' yields one field holding the whole
  // line.
  for (;;) {
    const size_t p = line.find(';');
    out.push_back(line.substr(0, p));
    if (p == std::string_view::npos) break;
    line.remove_prefix(p + 1);
    if (out.size() >= 10) break;  // the columns after the V magnitude are not read
  }
  return out;
}

// One line into rec; false when the line takes no record (an RA of another length).
bool ParseLine(std::string_view line, TNGCRecord& rec) {
  const std::vector<std::string_view> f = Fields(line);
  auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string_view(); };

  const std::string_view name = field(0);
  // A name of 1 to 16 characters is copied into a record that was zeroed just before.
  if (name.empty() || name.size() > 16) Fail("NGC name");
  rec = TNGCRecord{};
  std::memcpy(rec.Name, name.data(), name.size());

  const std::string_view type = field(1);
  if (type.empty() || type.size() > 6) Fail("NGC kind");
  // The kind is read from the line's text: a one-letter type is followed by the separator.
  const std::string two = type.size() == 1 ? std::string(type) + ";" : std::string(type.substr(0, 2));
  rec.Kind = KindOf(two);

  const std::string_view ra = field(2);
  // Right ascension "HH:MM:SS.ss" (11) or "HH:MM:SS.s" (10): "00:42:44.33" gives 256433 hundredths
  // of a second. Other lengths skip the line rather than fail it.
  if (ra.size() != 11 && ra.size() != 10) return false;
  const int32_t h = TwoDigits(ra, 0), m = TwoDigits(ra, 3), s = TwoDigits(ra, 6);
  const int32_t frac = ra.size() == 11 ? TwoDigits(ra, 9) : Digit(ra[9]) * 10;
  if (h > 23 || m > 59 || s > 59) Fail("NGC RA");
  rec.RA = ((h * 60 + m) * 60 + s) * 100 + frac;

  const std::string_view de = field(3);
  // Declination "+DD:MM:SS.s" (11) or "+DD:MM:SS" (9), stored in tenths of an arcsecond with the
  // sign applied last.
  if (de.size() != 11 && de.size() != 9) Fail("NGC DE ?");
  if (de[0] != '+' && de[0] != '-') Fail("NGC DE");
  const int32_t d = TwoDigits(de, 1), dm = TwoDigits(de, 4), ds = TwoDigits(de, 7);
  const int32_t tenths = de.size() == 11 ? Digit(de[10]) : 0;
  if (d > 89 || dm > 59 || ds > 59) Fail("NGC DE");
  const int32_t dec = ((d * 60 + dm) * 60 + ds) * 10 + tenths;
  rec.Dec = de[0] == '-' ? -dec : dec;

  // field(4): constellation, not used.
  const std::optional<int32_t> major = Hundredths(field(5), "NGC Size");
  const std::optional<int32_t> minor = Hundredths(field(6), "NGC Size");
  if (major) {
    rec.Major = SizeByte(*major);
    // A missing minor axis takes the major axis.
    rec.Minor = SizeByte(minor ? *minor : *major);
  }
  const std::string_view pa = Trim(field(7));
  if (pa.empty()) {
    // An empty angle means 90; digits accumulate with the value capped at 255 after each step.
    rec.PA = 90;
  } else {
    int32_t v = 0;
    for (char c : pa) v = std::min(v * 10 + Digit(c), 255);
    rec.PA = uint8_t(v);
  }

  const std::optional<int32_t> b = Hundredths(field(8), "NGC Mag");
  double mag = 99;
  if (b && *b > 0) {
    mag = *b / 100;  // whole magnitudes, truncated
  } else {
    const std::optional<int32_t> v = Hundredths(field(9), "NGC Mag");
    // The 0.9999 factor makes an exact half round down: V 13.50 becomes 13.49865 and stores 13,
    // where 13.5 would round to 14 under the default rounding mode.
    if (v && *v > 0) mag = 0.9999 * *v / 100.0;
  }
  // Lines with neither magnitude keep 99 and end here too: magnitude 16 with both sizes capped at
  // 25.
  if (mag > 16) {
    mag = 16;
    rec.Major = std::min<uint8_t>(rec.Major, 25);
    rec.Minor = std::min<uint8_t>(rec.Minor, 25);
  }
  rec.Mag = uint8_t(std::nearbyint(mag));
  return true;
}

}  // namespace

// ============================================================================ folder

fs::path FindCatalogFolder(const fs::path& exeDir) {
  // Tries the shared data folder's "Catalog" first, then share/orlu/Catalog beside the program;
  // the first existing directory is returned canonical, or lexically normalised when that fails.
  if (exeDir.empty()) return {};
  const fs::path shared = SharedDataFolderFor(exeDir);
  for (const fs::path& candidate : {shared.empty() ? fs::path() : shared / "Catalog",
                                    exeDir / "share" / "orlu" / "Catalog"}) {
    std::error_code ec;
    if (candidate.empty()) continue;
    if (!fs::is_directory(candidate, ec)) continue;
    const fs::path canonical = fs::weakly_canonical(candidate, ec);
    return ec ? candidate.lexically_normal() : canonical;
  }
  return {};
}

fs::path CatalogFolder() {
  // An explicit setting wins; otherwise the program folder comes from the options, then from the
  // process environment.
  if (!FolderSetting().empty()) return FolderSetting();
  fs::path exeDir = Options().ProgramFolder;
  if (exeDir.empty()) exeDir = ProcessFolderEnvironment().ProgramDir;
  return FindCatalogFolder(exeDir);
}

void SetCatalogFolder(const fs::path& folder) {
  // Resetting every catalogue and table makes the next lookup read from the new folder.
  std::lock_guard lock(CatalogMutex());
  FolderSetting() = folder;
  TNGCIC::Shared().Reset();
  TLedaCatalog::Shared().Reset();
  for (TTable* t : {&gUgc, &gAco, &gAbellPn, &gSharpless, &gPk, &gPnG}) t->Reset();
}

// ============================================================================ lookup

bool IsCatalogDesignation(std::string_view text) {
  // Only the first six characters are inspected: "  ngc 224" becomes "NGC 22" with the letters
  // "NGC".
  const std::string head = Upper(Trim(Trim(text).substr(0, 6)));
  size_t n = 0;
  while (n < head.size() && IsLetter(head[n])) ++n;
  const std::string_view letters = std::string_view(head).substr(0, n);
  return std::find(kPrefixes.begin(), kPrefixes.end(), letters) != kPrefixes.end();
}

bool FindObjectByName(std::string_view text, double& raDeg, double& decDeg) {
  // Both outputs are 0 on every failure.
  raDeg = decDeg = 0;
  if (!IsCatalogDesignation(text)) return false;
  const std::string t = Upper(Trim(text));
  // Resolve reads the first two characters, so shorter text stops here.
  if (t.size() <= 1) return false;
  // Held across Resolve because it may load catalogues lazily.
  std::lock_guard lock(CatalogMutex());
  double ra = 0, dec = 0;
  if (!Resolve(t, ra, dec)) return false;
  raDeg = ra;
  decDeg = dec;
  return true;
}

// ============================================================================ TNGCIC

TNGCIC& TNGCIC::Shared() {
  static TNGCIC catalogue;
  return catalogue;
}

// Clears the records and the attempt flag, so the next Load reads again.
void TNGCIC::Reset() { *this = TNGCIC(); }

bool TNGCIC::Load(const fs::path& path) {
  // Only the first call reads; later calls return its outcome and ignore path.
  if (Attempted_) return IsLoaded();
  Attempted_ = true;
  const std::optional<std::vector<uint8_t>> file =
      ReadWhole(path.empty() ? CatalogFolder() / kNgcTextFile : path);
  if (!file) return false;
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  std::vector<TNGCRecord> records;
  size_t pos = text.find('\n');  // the column titles
  // The first line is skipped; a file with no newline yields no records.
  pos = pos == std::string_view::npos ? text.size() : pos + 1;
  // A line is read only when it starts at least 51 bytes before the end of the file.
  while (pos + 51 <= text.size() && records.size() < size_t(kMaxRecords)) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Lines ending in CR LF lose the CR before parsing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    TNGCRecord rec;
    if (ParseLine(line, rec)) records.push_back(rec);
  }
  // FindName treats the records before the first name starting with 'N' as IC and the rest as NGC;
  // with no NGC record FirstNGC_ equals the count.
  const auto ngc = std::find_if(records.begin(), records.end(),
                                [](const TNGCRecord& r) { return r.Name[0] == 'N'; });
  Records_ = std::move(records);
  FirstNGC_ = int32_t(ngc - Records_.begin());
  return IsLoaded();
}

int32_t TNGCIC::FindName(std::string_view query) const {
  // Returns the first record, in file order within the IC or NGC range chosen by the query's first
  // letter, whose name starts with the query.
  if (query.size() < 3 || query.size() > 15) return -1;
  const bool ic = query.front() == 'I';
  const int32_t from = ic ? 0 : FirstNGC_;
  const int32_t to = ic ? FirstNGC_ : Count();
  for (int32_t i = from; i < to; ++i)
    if (std::string_view(Records_[size_t(i)].Name).starts_with(query)) return i;
  return -1;
}

int32_t TNGCIC::FindNumber(bool isIC, int32_t n, std::string_view suffix) const {
  suffix = Trim(suffix);
  if (!IsLoaded() || n < 1 || n > 7840 || suffix.size() > 7) return -1;
  char number[8];
  // Zero-padded to four digits: 224 with suffix "NED01" becomes "NGC0224 NED01", other suffixes
  // follow with no space.
  std::snprintf(number, sizeof number, "%04d", int(n));
  std::string query = std::string(isIC ? "IC" : "NGC") + number;
  if (suffix.starts_with("NED")) query += ' ';
  query += suffix;
  return FindName(query);
}

// ============================================================================ TLedaCatalog

TLedaCatalog& TLedaCatalog::Shared() {
  static TLedaCatalog catalogue;
  return catalogue;
}

void TLedaCatalog::Reset() { *this = TLedaCatalog(); }

bool TLedaCatalog::Load() {
  // One read attempt until Reset; the outcome is whether any data was kept.
  if (Attempted_) return !Data_.empty();
  Attempted_ = true;
  auto data = ReadWhole(CatalogFolder() / kLedaFile);
  // A file whose size is not a multiple of 12 is dropped.
  if (data && data->size() % 12 == 0) Data_ = std::move(*data);
  return !Data_.empty();
}

int32_t TLedaCatalog::FindNumber(int32_t pgc, double& raDeg, double& decDeg) const {
  // Linear scan of 12-byte records with the number in the low 22 bits of the third word; returns
  // the record index, outputs untouched when none matches.
  for (size_t off = 0; off + 12 <= Data_.size(); off += 12) {
    if (int32_t(GetU32LE(&Data_[off + 8]) & 0x3FFFFF) != pgc) continue;
    // Both coordinates are masked bit fields divided by 3600; declination is offset by −90.
    raDeg = (GetU32LE(&Data_[off]) & 0x1FFFFF) / 3600.0;
    decDeg = (GetU32LE(&Data_[off + 4]) & 0xFFFFF) / 3600.0 - 90;
    return int32_t(off / 12);
  }
  return -1;
}

}  // namespace orlu
