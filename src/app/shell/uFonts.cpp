/*
 * Maps font families named by files and options to installed look-alikes. A fixed table pairs each
 * family with its substitutes in order of preference. InstallFontSubstitutes registers that table
 * with QFont once per process, and FontSubstitutes and FontAvailable read the same table. Tahoma
 * borrows the Segoe UI list in both places, so those two spots must stay in step.
 * DefaultAnnotationFont installs the substitutes first, tries two families, and then falls back to
 * the desktop's general font.
 */
#include "shell/uFonts.h"

#include <QFont>
#include <QFontDatabase>

#include <utility>

namespace orlu {

namespace {

// Each family with the fonts of the same metrics first, then look-alikes; Debian packages
// fonts-crosextra-carlito, fonts-liberation2 and fonts-dejavu-core provide them.
constexpr size_t kEntries = 7;

// A function-local static, so the QStringList table is built on first use and not during static
// initialisation; callers must pass i below kEntries.
const std::pair<const char*, QStringList>& Entry(size_t i) {
  static const std::pair<const char*, QStringList> table[kEntries] = {
      {"Calibri", {"Carlito", "Liberation Sans", "DejaVu Sans"}},
      {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
      {"Helvetica", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
      {"Courier New", {"Liberation Mono", "Cousine", "DejaVu Sans Mono"}},
      {"Consolas", {"Liberation Mono", "DejaVu Sans Mono"}},
      {"Times New Roman", {"Liberation Serif", "Tinos", "DejaVu Serif"}},
      {"Segoe UI", {"DejaVu Sans", "Liberation Sans"}},
  };
  return table[i];
}

}  // namespace

void InstallFontSubstitutes() {
  // A plain static flag: later calls return at once, so every font conversion may call this
  // cheaply.
  static bool done = false;
  if (done) return;
  done = true;
  for (size_t i = 0; i < kEntries; ++i) {
    const auto& [family, subs] = Entry(i);
    QFont::insertSubstitutions(family, subs);
  }
  QFont::insertSubstitutions("Tahoma", FontSubstitutes("Segoe UI"));
}

QStringList FontSubstitutes(const QString& family) {
  for (size_t i = 0; i < kEntries; ++i)
    if (family.compare(Entry(i).first, Qt::CaseInsensitive) == 0) return Entry(i).second;
  if (family.compare("Tahoma", Qt::CaseInsensitive) == 0) return FontSubstitutes("Segoe UI");
  return {};
}

bool FontAvailable(const QString& family) {
  const QStringList installed = QFontDatabase::families();
  if (installed.contains(family, Qt::CaseInsensitive)) return true;
  for (const QString& s : FontSubstitutes(family))
    if (installed.contains(s, Qt::CaseInsensitive)) return true;
  return false;
}

QString DefaultAnnotationFont() {
  InstallFontSubstitutes();
  for (const char* name : {"Calibri", "Arial"})
    if (FontAvailable(name)) return name;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace orlu
