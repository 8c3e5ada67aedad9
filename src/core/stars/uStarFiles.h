// Star texts: the ".sta" star file (writer and reader), the clipboard and star-database
// lines, and the two imports (photometry lists and the star database) that place stars by
// sky position through the image's world coordinates. Numbers are locale-free throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stars/uStarItem.h"

namespace orlu {

class TAImage;
class TStarList;
class TStarOptions;

inline constexpr const char* kStarFileTitle = "Quorvane 9 star file";
inline constexpr const char* kStarFileColumns =
    "Xc      Yc      ADU      Ra \u00B0       Dec \u00B0      Mag    E_pos   E_mag FWHM Round  "
    "S/N     A P   X     Y     D1 R2 R3  PSNR B-V      Ra            Dec            Name";
inline constexpr const char* kStarFileOpenFilter =
    "Star and Text files|*.sta;*.txt|Star files|*.sta|All files|*.*";
inline constexpr const char* kStarFileSaveFilter = "Star files|*.sta|All files|*.*";

inline constexpr const char* kIncompatibleFileFormat = "Incompatible file format";
inline constexpr const char* kIncompatiblePhotometryFormat = "Incompatible photometry format";
inline constexpr const char* kCannotWriteFile = "Cannot write file to disk";

// Hostile files are bounded: larger files are refused, and no file yields more stars or
// sky entries than this (a file with more is refused whole).
inline constexpr std::uintmax_t kMaxStarFileBytes = 64u << 20;
inline constexpr size_t kMaxStarFileRecords = 100000;

// ---------------------------------------------------------------------------------------
// Lines

// One line of a star file (no line end). The flux is written as a real (the shortest text
// that reads back to the same value, integer part zero-padded to 8 digits), limited to
// 0 … 99999999. Non-finite values are written as the "none" of their field.
std::string StarFileLine(const TStarItem& star);
// The whole file: the two title lines and one line per star, each ended by "\n".
std::string StarFileText(const TStarList& list);
// RA and Dec texts, then the magnitude of a photometric reference, then the quoted name.
// Empty for a star without sky coordinates (such stars are not written to the database).
std::string StarToDatabaseLine(const TStarItem& star);
// Tab-separated values and the quoted name; decimalSeparator replaces "." in the numbers
// (the clipboard follows the user's locale).
std::string StarToClipboardLine(const TStarItem& star, char decimalSeparator = '.');
// The clipboard lines of the given rows (rows out of range skipped) joined with "\r\n".
std::string StarsToClipboardText(const TStarList& list, const std::vector<int32_t>& rows,
                                 char decimalSeparator = '.');

// "Add to database": appends the database lines of the stars with sky coordinates to the
// text's lines, after a blank line when the last line is not empty. Returns the index of the
// first new line and the count added (0 when no star has coordinates).
struct TLineRange {
  size_t First = 0;
  size_t Count = 0;
};
TLineRange AppendToDatabase(std::vector<std::string>& lines, const TStarList& list);

// ---------------------------------------------------------------------------------------
// Reading

enum class TStarTextKind { StarFile, Photometry, Database };

// A position to place by sky coordinates: RA and Dec in degrees (Dec −0 kept), a magnitude
// (used when above 0) and a name.
struct TSkyEntry {
  double RA = 0, Dec = 0;
  double Mag = 0;
  std::string Name;
};

// The result of parsing a star text. Nothing is applied yet: a failed parse leaves every
// list as it was.
struct TStarText {
  bool Ok = false;
  std::string Error;  // the message when !Ok (untranslated first line, then the bad line)
  TStarTextKind Kind = TStarTextKind::StarFile;
  std::vector<TStarItem> Stars;     // a star file's records, in file order
  std::vector<TSkyEntry> Entries;   // an import's positions, in file order
};

// Parses the lines of a star file, a photometry list or a star database (told apart by the
// first line). Every line is checked before anything is returned: a bad line fails the
// whole text with "Incompatible file format" (star files) or "Incompatible photometry
// format" + CR + the line (imports).
TStarText ParseStarText(const std::vector<std::string_view>& lines);
TStarText ParseStarText(std::string_view text);
// Reads and parses a file; a missing, unreadable or oversized file fails with
// "Incompatible file format".
TStarText ReadStarFile(const std::filesystem::path& path);

// Writes StarFileText through a temporary file beside path, renamed over it on success;
// throws EOrluError "Cannot write file to disk" (the original file then untouched).
void WriteStarFile(const std::filesystem::path& path, const TStarList& list);

// ---------------------------------------------------------------------------------------
// Placing by sky position

// What the document does for an import; every member may be empty.
struct TSkyPlacement {
  // A measured star near the pixel within tol pixels: its integer position, or nothing.
  std::function<std::optional<std::pair<int32_t, int32_t>>(double x, double y, int32_t tol)>
      FindMeasuredStar;
  // Removes the annotations within radius pixels of (x, y).
  std::function<void(double x, double y, double radius)> RemoveAnnotationsNear;
  // Adds a marker annotation of the given size and colour (0x00BBGGRR) at (x, y).
  std::function<void(double x, double y, int32_t size, uint32_t colour)> AddMarker;
  // Measures the star (recentring) in place; its X, Y, rings and background are set.
  std::function<void(TStarItem& star)> Measure;
};

inline constexpr uint32_t kMarkerWithMagColour = 0x0030E0;
inline constexpr uint32_t kMarkerColour = 0xF02000;
inline constexpr int32_t kMarkerSize = 21;

// Places one entry on the image: nothing without a world-coordinate solution or outside
// the image; a missing star is marked (MissingKind 0), left out (2) or added anyway (1);
// otherwise a measured star with the entry's name (and magnitude above 0, as a photometric
// reference) is appended to list. Returns whether a star was appended.
bool AddStarAtSky(const TAImage& image, const TStarOptions& options,
                  const TSkyPlacement& place, TStarList& list, const TSkyEntry& entry);

// Applies a parsed text: a star file's records are appended to list; an import clears the
// list and places every entry. False (list unchanged) when the text failed or the list
// cannot take the records; error then holds the message.
bool ApplyStarText(const TStarText& text, const TAImage& image, const TStarOptions& options,
                   const TSkyPlacement& place, TStarList& list, std::string& error);

}  // namespace orlu
