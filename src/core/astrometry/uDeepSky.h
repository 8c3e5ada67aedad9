// Deep-sky object designations (M 31, NGC 7000, SH2-155, PK 001-05.1 …) resolved to sky
// positions through the catalogue files of the program's Catalog folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlu {

// ============================================================================ catalogue folder

// The Catalog folder of a program whose executable lies in exeDir: share/orlu/Catalog beside
// the executable's folder (an installed prefix, and the build tree, which copies data/Catalog
// there); "" when there is none.
std::filesystem::path FindCatalogFolder(const std::filesystem::path& exeDir);

// The folder every catalogue is read from: the one set by SetCatalogFolder, else the one found
// beside the running program.
std::filesystem::path CatalogFolder();
// Reads the catalogues from folder from now on ("" = beside the program) and forgets every
// catalogue loaded so far, so the next lookup loads again. Not for use while a lookup runs.
void SetCatalogFolder(const std::filesystem::path& folder);

// File names inside the Catalog folder.
inline constexpr const char* kNgcTextFile = "OpenNGC/NGC.csv";
inline constexpr const char* kLedaFile = "pgc-leda-comp.dat";
inline constexpr const char* kUgcFile = "ugc.dat";
inline constexpr const char* kAcoFile = "aco.dat";
inline constexpr const char* kAbellPnFile = "abell-pn.dat";
inline constexpr const char* kSharplessFile = "sh2.dat";
inline constexpr const char* kPkFile = "pk.dat";
inline constexpr const char* kPnGFile = "png.dat";

// ============================================================================ lookup

// Whether text starts like a catalogue designation: the leading letters of its first six
// characters (blanks around them ignored, any case) are one of the catalogue prefixes.
bool IsCatalogDesignation(std::string_view text);

// The J2000 position (degrees) of the object text designates; false with ra = dec = 0 when
// text is no designation or the object is in no catalogue at hand. Throws EOrluError with
// one of the "NGC …" texts when the NGC/IC text catalogue is malformed (only on the lookup
// that first reads it).
bool FindObjectByName(std::string_view text, double& raDeg, double& decDeg);

// ============================================================================ NGC/IC text catalogue

// One object of the semicolon text catalogue.
struct TNGCRecord {
  char Name[17] = {};   // up to 16 characters, zero-terminated
  int32_t RA = 0;       // hundredths of a second of time
  int32_t Dec = 0;      // tenths of a second of arc
  uint8_t Mag = 0;      // whole magnitudes, 16 for faint or unknown
  uint8_t Major = 0;    // sqrt(2.4 × hundredths of an arc minute), at most 255
  uint8_t Minor = 0;
  uint8_t Kind = 0;     // 0 galaxy, 1 globular, 2 planetary, 3 open cluster, 4 nebula, …
  uint8_t PA = 0;       // position angle, degrees
};

// The NGC/IC catalogue text file (IC objects listed before NGC objects).
class TNGCIC {
 public:
  static constexpr int32_t kMaxRecords = 15999;

  // Reads path ("" = the Catalog folder's OpenNGC/NGC.csv) on the first call; later calls
  // only report IsLoaded. Throws EOrluError with "NGC name", "NGC kind", "NGC kind ? " +
  // the two characters, "NGC RA", "NGC DE", "NGC DE ?", "NGC Size", "NGC Mag" or "NGC NUM"
  // on a malformed line; no record is usable after that. A missing or oversized file loads
  // nothing.
  bool Load(const std::filesystem::path& path = {});
  // The first NGC record lies beyond record 1000: a complete catalogue was read.
  bool IsLoaded() const { return FirstNGC_ > 1000; }
  // Index of the first record of the IC part (query beginning with "I") or of the NGC part
  // whose name begins with query; -1 unless query has 3 … 15 characters.
  int32_t FindName(std::string_view query) const;
  // Index of "IC"/"NGC" + n in four digits + the trimmed suffix (" NED…" for suffixes
  // beginning with NED); -1 unless loaded, n is 1 … 7840 and the suffix has at most 7
  // characters.
  int32_t FindNumber(bool isIC, int32_t n, std::string_view suffix) const;

  int32_t Count() const { return int32_t(Records_.size()); }
  const TNGCRecord& Record(int32_t index) const { return Records_[size_t(index)]; }
  int32_t FirstNGC() const { return FirstNGC_; }

  // The process-wide catalogue FindObjectByName reads.
  static TNGCIC& Shared();
  // Back to unread (SetCatalogFolder).
  void Reset();

 private:
  std::vector<TNGCRecord> Records_;  // set once the whole file has been read
  int32_t FirstNGC_ = 0;
  bool Attempted_ = false;
};

// ============================================================================ PGC/LEDA

// The PGC/LEDA file: 12-byte records (RA in seconds of arc, Dec + 90° in seconds of arc,
// PGC number, in the low bits of three little-endian 32-bit words).
class TLedaCatalog {
 public:
  // Reads the Catalog folder's pgc-leda-comp.dat whole on the first call; a file whose size
  // is not a whole number of records counts as missing.
  bool Load();
  // Index of the first record with PGC number pgc and its position in degrees; -1 (ra, dec
  // untouched) when there is none.
  int32_t FindNumber(int32_t pgc, double& raDeg, double& decDeg) const;
  int32_t Count() const { return int32_t(Data_.size() / 12); }

  static TLedaCatalog& Shared();
  void Reset();

 private:
  std::vector<uint8_t> Data_;
  bool Attempted_ = false;
};

}  // namespace orlu
