// Font names that files and options carry ("Calibri", "Arial", "Courier New") resolved to
// the metric-compatible fonts a Linux desktop has.
#pragma once

#include <QString>
#include <QStringList>

namespace orlu {

// Registers the metric-compatible substitutes with Qt (once per process; cheap to call
// again). Without them an unknown family falls to fontconfig's first guess, which may be a
// symbol font.
void InstallFontSubstitutes();
// The substitutes registered for a family (empty for families without one).
QStringList FontSubstitutes(const QString& family);
// True when the family, or one of its substitutes, is installed.
bool FontAvailable(const QString& family);
// The default font of new annotations: "Calibri", else "Arial", else the desktop's own
// text font (never the alphabetically first family, which may hold symbols).
QString DefaultAnnotationFont();

}  // namespace orlu
