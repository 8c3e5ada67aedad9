/*
 * Holds the program's options: text forms of the outside mode, option defaults, the configuration,
 * user and shared-data folders derived from environment variables and the executable's link, and
 * the INI configuration file. Options() is the one process-wide instance. ComputeFolders fills
 * Environment, which UserFilesFolder and the methods built on it read, so it must run before them.
 * LoadOptions reads every listed section and then applies the process switches. SaveOptions
 * rebuilds the file from the existing one so that leading comments, unknown keys and other
 * programs' sections survive, and it writes only when the text changed.
 */
#include "options/uQuorvane.h"

#include <array>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/ProcessSwitches.h"
#include "base/TextNumbers.h"

namespace orlu {

namespace fs = std::filesystem;

namespace {

// Index i names TOutsideMode(i), so the order must follow the enum; IniValueText and ReadIniValue
// both depend on it.
constexpr std::array<std::string_view, 2> kOutsideModeNames = {"omConstant", "omBackground"};

// Default report header given to TObservatoryOptions by its constructor; the "%DATE" token is kept
// as text here.
constexpr std::string_view kDefaultMPCReport =
    "COD XXX\n"
    "CON A. N. Observer, 1 Observatory Road, Hilltown [observer@example.org]\n"
    "OBS A. N. Observer\n"
    "MEA A. N. Observer\n"
    "TEL 0.30-m f/6.0 reflector + CCD\n"
    "NET Gaia-DR3\n"
    "ACK Astrometry of %DATE";

// The same defaults in the ADES layout, also set by the TObservatoryOptions constructor.
constexpr std::string_view kDefaultMPCReportAdes =
    "# version=2017\n"
    "# observatory\n"
    "! mpcCode XXX\n"
    "# contact\n"
    "! name A. N. Observer\n"
    "! address 1 Observatory Road, Hilltown\n"
    "! email observer@example.org\n"
    "# observers\n"
    "! name A. N. Observer\n"
    "# measurers\n"
    "! name A. N. Observer\n"
    "# telescope\n"
    "! design Reflector\n"
    "! aperture 0.30\n"
    "! detector CCD\n"
    "# comment\n"
    "! line Catalogue Gaia-DR3\n"
    "! line Astrometry of %DATE";

// Every section of the configuration file in its fixed order: the object, its index and
// whether it is written back (all listed sections are read).
template <class Options, class F>
void ForEachSection(Options& o, F&& f) {
  // The index tells apart sections of the same class (Catalog1 1, Catalog2 2). Sections passed
  // false are still read, but BuildOptionsLines copies their existing text unchanged. The call
  // order is the section order in the written file.
  f(o.Observatory, 0, true);
  f(o.PlateSolve, 1, true);
  f(o.File, 0, true);
  f(o.Dslr, 0, true);
  f(o.Raw, 0, true);
  f(o.Star, 0, true);
  f(o.Annotation, 0, true);
  f(o.Image, 0, true);
  f(o.Preprocessing, 0, false);
  f(o.Formula, 0, true);
  f(o.MaskFormula, 0, true);
  f(o.Atlas, 0, true);
  f(o.Catalog1, 1, true);
  f(o.Catalog2, 2, true);
  f(o.Misc, 0, true);
  f(o.Filter, 0, true);
  f(o.Camera, 0, true);
  f(o.Telescope, 0, false);
  f(o.FilterWheel, 0, false);
  f(o.Focuser, 0, false);
  f(o.Focuser2, 2, false);
  f(o.Rotator, 0, false);
  f(o.Switch, 0, false);
  f(o.Switch2, 2, false);
  f(o.Cover, 0, false);
  f(o.SafetyMonitor, 0, false);
  f(o.Weather, 0, false);
  f(o.Dome, 0, false);
  f(o.Autofocus, 0, false);
  f(o.Autocenter, 0, false);
  f(o.Sequencer, 0, false);
  f(o.Guide, 0, false);
  f(o.GuideFF, 0, false);
  f(o.Sound, 0, true);
  f(o.CameraImage, 0, true);
  f(o.Demosaic, 0, true);
  f(o.Trichromy, 0, true);
  f(o.Align, 0, true);
}

// Linear search over the class's field table; BuildOptionsLines uses it to skip keys that
// WriteSection has already written.
template <class T>
bool IsFieldName(std::string_view key) {
  for (const TOptionField<T>& f : TOptionClass<T>::Fields)
    if (f.Name == key) return true;
  return false;
}

// Appends the header and body of an existing section, without its trailing empty lines.
void CopySection(TIniLines& out, const TIniLines& in, TIniRange range) {
  size_t end = range.End;
  while (end > range.First && TrimView(in[end - 1]).empty()) --end;
  out.emplace_back();
  out.push_back(in[range.First - 1]);
  for (size_t i = range.First; i < end; ++i) out.push_back(in[i]);
}

// Only ASCII letters are folded, through UpperAscii on both sides.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return UpperAscii(a) == UpperAscii(b);
}

// An unset variable gives an empty path, which is not absolute, so the folder rules below treat it
// as absent.
fs::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}

constexpr std::string_view SubfolderName(TUserFolder which) {
  switch (which) {
    case TUserFolder::Logo: return "Logo";
    case TUserFolder::Palette: return "Palette";
    case TUserFolder::Stars: return "Stars";
    case TUserFolder::History: return "History";
    case TUserFolder::TransferFunction: return "TransferFunction";
    case TUserFolder::Observatory: return "Observatory";
    case TUserFolder::Demosaic: return "Demosaic";
    case TUserFolder::Macro: return "Macro";
    case TUserFolder::Annotation: return "Annotation";
    case TUserFolder::StarDatabase: return "StarDatabase";
  }
  return "";
}

// The error_code overload makes a failed check (no permission, no such path) return false instead
// of throwing.
bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// p is returned even when creation failed; create_directories on an existing folder is no error.
fs::path CreatedFolder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);  // a folder that cannot be created only means no files there
  return p;
}

}  // namespace

// ============================================================================ values

std::string IniValueText(TOutsideMode v) {
  // Casting through int32_t makes a negative value a huge index, so any value outside the table is
  // written as its number.
  const auto i = size_t(int32_t(v));
  return i < kOutsideModeNames.size() ? std::string(kOutsideModeNames[i])
                                      : std::to_string(int32_t(v));
}

// Trimmed text is compared with the names regardless of case. A number, such as one IniValueText
// wrote, matches none, so v stays unchanged and the result is false.
bool ReadIniValue(std::string_view text, TOutsideMode& v, double, double) {
  const std::string_view t = TrimView(text);
  for (size_t i = 0; i < kOutsideModeNames.size(); ++i) {
    if (EqualsIgnoringCase(t, kOutsideModeNames[i])) {
      v = TOutsideMode(i);
      return true;
    }
  }
  return false;
}

// ============================================================================ classes

TObservatoryOptions::TObservatoryOptions()
    : MPCReport(kDefaultMPCReport), MPCReportAdes(kDefaultMPCReportAdes) {}

// PermitSSE defaults to whether the CPU reports SSE2.
TMiscOptions::TMiscOptions() : PermitSSE(CpuHasSSE2()) {}

// LoadOptions calls this even when no file was read, so the defaults reach the process switches
// too.
void TQVOptions::ApplyProcessSwitches() const {
  SetPermitSSE(Misc.PermitSSE);
  SetPermitMT(Misc.PermitMT);
}

// A function-local static: built on the first call, with initialization guarded by the language.
TQVOptions& Options() {
  static TQVOptions options;
  return options;
}

// ============================================================================ folders

TFolderEnvironment ProcessFolderEnvironment() {
  TFolderEnvironment env;
  env.Home = EnvPath("HOME");
  env.XdgConfigHome = EnvPath("XDG_CONFIG_HOME");
  env.DocumentsDir = EnvPath("XDG_DOCUMENTS_DIR");
  std::error_code ec;
  // The /proc link works on Linux only; when it fails, ProgramDir stays empty, and so do the
  // language and shared-data folders.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) env.ProgramDir = exe.parent_path();
  return env;
}

fs::path ConfigFolderFor(const TFolderEnvironment& env) {
  // A "Config" folder beside the executable wins and is never created here.
  if (!env.ProgramDir.empty() && IsFolder(env.ProgramDir / "Config"))
    return env.ProgramDir / "Config";
  // The XDG rules: a relative $XDG_CONFIG_HOME is invalid and ignored.
  fs::path base;
  // Example: XDG_CONFIG_HOME "cfg" (relative) with HOME "/home/u" creates /home/u/.config/orlu.
  // With neither absolute, the result is empty; LoadOptions then reads nothing, and SaveOptions
  // reports "No configuration folder".
  if (env.XdgConfigHome.is_absolute()) base = env.XdgConfigHome;
  else if (env.Home.is_absolute()) base = env.Home / ".config";
  else return {};
  return CreatedFolder(base / "orlu");
}

fs::path SharedDataFolderFor(const fs::path& programDir) {
  if (programDir.empty()) return {};
  // lexically_normal removes the "..": /opt/x/bin gives /opt/x/share/orlu, returned only when that
  // folder exists.
  const fs::path candidate = (programDir / ".." / "share" / "orlu").lexically_normal();
  return IsFolder(candidate) ? candidate : fs::path();
}

void TQVOptions::ComputeFolders(const TFolderEnvironment& env) {
  Environment = env;
  ProgramFolder = env.ProgramDir;
  LanguageFolder = env.ProgramDir.empty() ? fs::path() : env.ProgramDir / "Language";
  DataFolder = SharedDataFolderFor(env.ProgramDir);
  ConfigFolder = ConfigFolderFor(env);
}

fs::path TQVOptions::UserFilesFolder() const {
  // The chosen folder counts only while it exists; otherwise the documents folder, or
  // Home/Documents, gets an "OrluFV" folder.
  if (!File.UserFilesDir.empty() && IsFolder(File.UserFilesDir)) return File.UserFilesDir;
  fs::path docs = Environment.DocumentsDir;
  if (!docs.is_absolute()) {
    if (!Environment.Home.is_absolute()) return {};
    docs = Environment.Home / "Documents";
  }
  return CreatedFolder(docs / "OrluFV");
}

fs::path TQVOptions::UserSubfolder(TUserFolder which) const {
  const fs::path base = UserFilesFolder();
  if (base.empty()) return {};
  return CreatedFolder(base / SubfolderName(which));
}

fs::path TQVOptions::StarDatabaseFile() const {
  // A name with a folder part is used as given; a bare name goes into the StarDatabase subfolder,
  // or stays bare, relative to the working directory, when there is no user folder.
  const fs::path name = Star.Database.empty() ? fs::path("StarDatabase.txt") : fs::path(Star.Database);
  if (name.has_parent_path()) return name;
  const fs::path folder = UserSubfolder(TUserFolder::StarDatabase);
  return folder.empty() ? name : folder / name;
}

fs::path TQVOptions::InitialDialogFolder(bool save) const {
  // After any open or save this returns an empty path, leaving the folder to the caller. The
  // LastOpenDir fallback applies to save dialogs too, and a folder that no longer exists gives an
  // empty path.
  if (FileOpenedOrSaved) return {};
  fs::path folder = save ? File.SaveDir : File.OpenDir;
  if (folder.empty() && File.RememberLastFolder) folder = File.LastOpenDir;
  return IsFolder(folder) ? folder : fs::path();
}

// ============================================================================ configuration file

TIniLines BuildOptionsLines(const TQVOptions& options, const TIniLines& existing) {
  TIniLines out;
  // Lines before the first section (comments of a hand-edited file) stay on top.
  for (const auto& line : existing) {
    if (IniHeaderName(line)) break;
    if (!TrimView(line).empty()) out.push_back(line);
  }
  std::set<std::string, std::less<>> known;
  ForEachSection(options, [&](const auto& object, int32_t index, bool written) {
    using T = std::decay_t<decltype(object)>;
    const std::string name = IniSectionName(TOptionClass<T>::Section, index);
    known.insert(name);
    const auto range = FindIniSection(existing, name);
    if (!written) {
      if (range) CopySection(out, existing, *range);
      return;
    }
    // Current values come first. Of the old body, known keys are skipped to avoid duplicates,
    // while lines with no key, such as comments, and unknown keys are appended.
    WriteSection(out, object, index);
    if (!range) return;
    // Keys this program does not know (another version's) stay after its own.
    for (size_t i = range->First; i < range->End; ++i) {
      const std::string& line = existing[i];
      if (TrimView(line).empty()) continue;
      const auto key = IniLineKey(line);
      if (key && IsFieldName<T>(*key)) continue;
      out.push_back(line);
    }
  });
  // Sections of other programs or versions, in their order; a repeated known section is
  // dropped (the reader never sees it).
  for (size_t i = 0; i < existing.size(); ++i) {
    const auto name = IniHeaderName(existing[i]);
    if (!name || known.count(*name)) continue;
    // The header is line i; the body runs to the next header or to the end of the file.
    TIniRange range{i + 1, i + 1};
    while (range.End < existing.size() && !IniHeaderName(existing[range.End])) ++range.End;
    CopySection(out, existing, range);
  }
  return out;
}

bool LoadOptions(TQVOptions& options, const fs::path& folder) {
  TIniLines lines;
  TIniReadResult r = TIniReadResult::Missing;
  if (!folder.empty()) {
    r = ReadIniFile(folder / kConfigFileName, lines);
    // The old file name is tried only when the new file is missing; an unreadable new file does
    // not fall back.
    if (r == TIniReadResult::Missing) r = ReadIniFile(folder / kOldConfigFileName, lines);
  }
  if (r == TIniReadResult::Ok) {
    ForEachSection(options, [&](auto& object, int32_t index, bool) {
      ReadSection(lines, object, index);
    });
  }
  options.ApplyProcessSwitches();
  return r == TIniReadResult::Ok;
}

bool SaveOptions(const TQVOptions& options, const fs::path& folder, std::string* error) {
  if (folder.empty()) {
    if (error) *error = "No configuration folder";
    return false;
  }
  const fs::path path = folder / kConfigFileName;
  TIniLines existing;
  const TIniReadResult r = ReadIniFile(path, existing);
  if (r == TIniReadResult::Unreadable) {
    // Replacing a file we cannot read would lose the sections kept for other programs.
    if (error) *error = "Cannot read " + path.string();
    return false;
  }
  // Without the new file, the old one is the base, so its foreign sections move into the new file.
  if (r == TIniReadResult::Missing &&
      ReadIniFile(folder / kOldConfigFileName, existing) != TIniReadResult::Ok)
    existing.clear();
  const TIniLines lines = BuildOptionsLines(options, existing);
  // Skipping the write only when the new file was read means a move from the old name always
  // writes.
  if (r == TIniReadResult::Ok && lines == existing) return true;
  return WriteIniFile(path, lines, error);
}

// ============================================================================ other files

bool SaveObservatoryFile(const fs::path& path, const TObservatoryOptions& obs,
                         std::string* error) {
  TIniLines lines;
  WriteSection(lines, obs, 0, "MPCReport");
  return WriteIniFile(path, lines, error);
}

std::optional<TObservatoryOptions> LoadObservatoryFile(const fs::path& path) {
  TIniLines lines;
  if (ReadIniFile(path, lines) != TIniReadResult::Ok) return std::nullopt;
  TObservatoryOptions obs;
  ReadSection(lines, obs, 0);
  return obs;
}

void TUIStateFile::Load(const fs::path& folder) {
  Lines.clear();
  // Read_ keeps the text as read, as the baseline for Save; Lines is the copy callers edit.
  Read_.clear();
  const TIniReadResult r =
      folder.empty() ? TIniReadResult::Missing : ReadIniFile(folder / kUIStateFileName, Read_);
  // An unreadable file counts as existing, so an unchanged state never replaces it.
  Existed_ = r != TIniReadResult::Missing;
  Lines = Read_;
}

bool TUIStateFile::Save(const fs::path& folder, std::string* error) {
  // Unchanged lines are not written back; a file that did not exist is written even when empty.
  if (Existed_ && Lines == Read_) return true;
  if (folder.empty()) {
    if (error) *error = "No configuration folder";
    return false;
  }
  if (!WriteIniFile(folder / kUIStateFileName, Lines, error)) return false;
  // The written lines become the new baseline, so a second Save with no edit does nothing.
  Read_ = Lines;
  Existed_ = true;
  return true;
}

std::string NormalizeExtensionField(std::string_view text) {
  // Examples: "" or "a" gives "*.*"; "*.fit" and "x.y" stay as they are; ".fit" gives "*.fit";
  // "fit" gives "*.fit".
  if (text.size() < 2) return "*.*";
  if (text[0] == '*' || text[1] == '.') return std::string(text);
  std::string r(text[0] == '.' ? "*" : "*.");
  r.append(text);
  return r;
}

}  // namespace orlu
