/*
 * Builds and runs the Options dialog over the shared TQVOptions, and supplies text helpers for
 * colours and site angles. Each page builder creates widgets and records one binding per field:
 * its page, a Load that shows a value, and a Store that writes the value back or returns the
 * translated caption of a field that fails to read. Widgets are also remembered under their
 * untranslated caption, and UpdateEnabled, Preview and Defaults find them that way, so captions
 * double as keys. Execute saves the live-preview values and loads every binding. Accept stores
 * through StoreTo and reapplies the interface, while Cancel restores the saved preview values.
 */
#include "dialogs/fOptions.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "base/OrluMath.h"
#include "base/ProcessSwitches.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "wcs/LibAstro.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// Fallbacks used when a colour text cannot be read. ColourText shows them as six hex digits.
constexpr int32_t kMarkerColourDefault = 0x309830;
constexpr int32_t kGridColourDefault = 0x68BA68;

// Fields in every form grow to the available width.
QFormLayout* Form(QWidget* w) {
  auto* f = new QFormLayout(w);
  f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return f;
}

}  // namespace

// ============================================================================ texts

std::string ColourText(int32_t colour) {
  char buf[16];
  // The mask keeps the low 24 bits, so a negative or wider value still prints as exactly six
  // digits. For example, 0x1234567 gives "#234567".
  std::snprintf(buf, sizeof buf, "#%06X", unsigned(colour) & 0xFFFFFFu);
  return buf;
}

// Accepts exactly six hex digits of either case after trimming, with or without a leading '#'. Any
// other length, or any other character, returns fallback. The digits build the value in text
// order, so " #0a0B0c" reads as 0x0A0B0C, with the first pair in the highest byte.
int32_t ColourFromText(std::string_view text, int32_t fallback) {
  std::string_view t = TrimView(text);
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return fallback;
  int32_t v = 0;
  for (char c : t) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return fallback;
    v = v * 16 + d;
  }
  return v;
}

// Rounds the absolute angle to whole seconds of arc and prints the sign, degrees, minutes and
// seconds. Longitude gets three degree digits. For example, -12.5 as a latitude is 45000 s, giving
// "-12 30 00", and 5.25 as a longitude gives "+005 15 00". NaN or infinity shows "?".
std::string SiteAngleText(double degrees, bool longitude) {
  if (!std::isfinite(degrees)) return "?";
  int64_t s = 0;
  const double secs = std::fabs(degrees) * 3600.0;
  // Values too large for int64 become zero seconds instead of overflowing the conversion. The sign
  // comes from degrees, so a tiny negative angle that rounds to zero still prints '-'.
  s = secs < 9e15 ? int64_t(std::nearbyint(secs)) : 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, longitude ? "%c%03lld %02lld %02lld" : "%c%02lld %02lld %02lld",
                degrees < 0 ? '-' : '+', static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

// ============================================================================ window

TFormOptions::TFormOptions(TFormMain* main) : QDialog(main), Main_(main) {
  setObjectName("FormOptions");
  setWindowTitle(TrQ("Options"));
  Pages = new QTabWidget(this);
  // The builders run in tab order, and each binding's page constant is later used as a tab index
  // (StoreTo and Defaults rely on it), so this order must match the kPage values.
  BuildOptionsPage();
  BuildFilesPage();
  BuildObserverPage();
  BuildRawPage();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(TrQ("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(TrQ("Cancel"));
  auto* defaults = buttons->addButton(TrQ("Default values"), QDialogButtonBox::ResetRole);
  // "Default values" resets only the tab now shown.
  connect(defaults, &QPushButton::clicked, this, [this] { Defaults(Pages->currentIndex()); });
  // OK closes only when every field reads. Otherwise StoreTo has already switched to the failing
  // tab and reported the field.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Accept()) accept();
  });
  // The Cancel button first undoes the live previews, then closes.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    Cancel();
    reject();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages);
  layout->addWidget(buttons);
}

// Captions are the untranslated texts, so lookups do not depend on the language. Find returns the
// first match, which means each caption needs its own widget.
void TFormOptions::Remember(QWidget* w, const char* caption) { Named_.emplace_back(QString(caption), w); }

// A linear search by caption that returns nullptr when nothing was remembered under it.
QWidget* TFormOptions::Find(const QString& caption) const {
  for (const auto& [c, w] : Named_)
    if (c == caption) return w;
  return nullptr;
}

// qobject_cast gives nullptr when the widget under that caption has another type; Check below
// works the same way.
QLineEdit* TFormOptions::Edit(const QString& caption) const {
  return qobject_cast<QLineEdit*>(Find(caption));
}

QCheckBox* TFormOptions::Check(const QString& caption) const {
  return qobject_cast<QCheckBox*>(Find(caption));
}

// Binds a check box to a bool field reached through field. With inverted set, the box shows the
// opposite: a checked "Always 100% at file opening" stores Autozoom as false.
QCheckBox* TFormOptions::AddCheck(QWidget* parent, int page, const char* caption,
                                  std::function<bool&(TQVOptions&)> field, bool inverted) {
  auto* cb = new QCheckBox(TrQ(caption), parent);
  Remember(cb, caption);
  Bindings_.push_back(
      {page,
       [cb, field, inverted](const TQVOptions& o) {
         // "!= inverted" is an exclusive or. The const_cast lets Load use the same non-const
         // accessor, and this lambda only reads through it.
         cb->setChecked(field(const_cast<TQVOptions&>(o)) != inverted);
       },
       [cb, field, inverted](TQVOptions& o) {
         field(o) = cb->isChecked() != inverted;
         return std::string();
       }});
  return cb;
}

QLineEdit* TFormOptions::AddNumber(QWidget* parent, int page, const char* caption,
                                   std::function<double(const TQVOptions&)> get,
                                   std::function<void(TQVOptions&, double)> set,
                                   TAskNumber range) {
  // Load prints the value through AskValueText, in integer form when the range says so. Store
  // parses the text against range. On failure it returns the translated caption and leaves this
  // field of o unchanged.
  auto* e = new QLineEdit(parent);
  e->setMaximumWidth(120);
  Remember(e, caption);
  Bindings_.push_back({page,
                       [e, get, range](const TQVOptions& o) {
                         e->setText(Q(AskValueText(get(o), range.Integer)));
                       },
                       [e, set, range, caption](TQVOptions& o) {
                         const auto v = ParseAskValue(e->text().toStdString(), range);
                         if (!v) return Tr(caption);
                         set(o, *v);
                         return std::string();
                       }});
  return e;
}

QLineEdit* TFormOptions::AddText(QWidget* parent, int page, const char* caption,
                                 std::function<std::string&(TQVOptions&)> field) {
  // A free-text field that shows and stores the string as it stands; its Store never fails.
  auto* e = new QLineEdit(parent);
  Remember(e, caption);
  Bindings_.push_back({page,
                       [e, field](const TQVOptions& o) {
                         e->setText(Q(field(const_cast<TQVOptions&>(o))));
                       },
                       [e, field](TQVOptions& o) {
                         field(o) = e->text().toStdString();
                         return std::string();
                       }});
  return e;
}

// ---------------------------------------------------------------------------- page Options

void TFormOptions::BuildOptionsPage() {
  // Every binding built here carries page index P, which ties it to this tab for Defaults and for
  // error display.
  const int P = kPageOptions;
  auto* page = new QWidget;
  auto* grid = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  grid->addLayout(left);
  grid->addLayout(right);

  auto* ui = new QGroupBox(TrQ("User interface"), page);
  QFormLayout* f = Form(ui);
  auto* icons = new QComboBox(ui);
  icons->addItems({TrQ("Automatic"), "20", "24", "28", "36"});
  Remember(icons, "Icons");
  // Item 0 is automatic and items 1 to 4 are fixed sizes. Load clamps the stored mode into 0..4,
  // so an out-of-range value still selects an item.
  Bindings_.push_back({P, [icons](const TQVOptions& o) { icons->setCurrentIndex(std::clamp(o.Misc.IconsMode, 0, 4)); },
                       [icons](TQVOptions& o) {
                         o.Misc.IconsMode = icons->currentIndex();
                         return std::string();
                       }});
  f->addRow(TrQ("Icons"), icons);
  // Picking an icon size writes the option and applies it at once; Cancel puts back IconsMode_.
  connect(icons, &QComboBox::activated, this, [this](int i) {
    Options().Misc.IconsMode = i;
    if (Main_) Main_->ApplyIconSize();
  });
  QCheckBox* bigFonts = AddCheck(ui, P, "Big fonts", [](TQVOptions& o) -> bool& { return o.Misc.BigFonts; });
  f->addRow(bigFonts);
  // Big fonts also applies at once through Options(), and Cancel restores it from BigFonts_.
  connect(bigFonts, &QCheckBox::clicked, this, [this](bool on) {
    Options().Misc.BigFonts = on;
    if (Main_) Main_->ApplyInterfaceFont();
  });
  QLineEdit* desktop = AddNumber(
      ui, P, "Desktop", [](const TQVOptions& o) { return o.Misc.DesktopBrightness; },
      [](TQVOptions& o, double v) { o.Misc.DesktopBrightness = v; }, TAskNumber{true, 0, 100});
  QLineEdit* border = AddNumber(
      ui, P, "Image border", [](const TQVOptions& o) { return o.Misc.WindowBrightness; },
      [](TQVOptions& o, double v) { o.Misc.WindowBrightness = v; }, TAskNumber{true, 0, 100});
  f->addRow(TrQ("Desktop"), desktop);
  f->addRow(TrQ("Image border"), border);
  // Typing in either brightness field previews it at once. Text that does not read is skipped by
  // Preview.
  connect(border, &QLineEdit::textEdited, this, [this] { Preview(); });
  connect(desktop, &QLineEdit::textEdited, this, [this] { Preview(); });
  auto* wheelZoom = new QRadioButton(TrQ("Change zoom"), ui);
  auto* wheelVisu = new QRadioButton(TrQ("Change visualization"), ui);
  Remember(wheelZoom, "Change zoom");
  Remember(wheelVisu, "Change visualization");
  // The two radio buttons map to one bool. They share a parent and so exclude each other, which is
  // why Store reads only wheelZoom.
  Bindings_.push_back({P,
                       [wheelZoom, wheelVisu](const TQVOptions& o) {
                         wheelZoom->setChecked(o.Misc.ZoomWithWheel);
                         wheelVisu->setChecked(!o.Misc.ZoomWithWheel);
                       },
                       [wheelZoom](TQVOptions& o) {
                         o.Misc.ZoomWithWheel = wheelZoom->isChecked();
                         return std::string();
                       }});
  f->addRow(TrQ("Mouse wheel"), wheelZoom);
  f->addRow(QString(), wheelVisu);
  f->addRow(AddCheck(ui, P, "CTRL to zoom", [](TQVOptions& o) -> bool& { return o.Misc.ZoomWithCTRL; }));
  // "CTRL to zoom" is enabled only while the wheel changes the visualization; see UpdateEnabled.
  connect(wheelVisu, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  // Inverted: the box is checked when Autozoom is false.
  f->addRow(AddCheck(ui, P, "Always 100% at file opening",
                     [](TQVOptions& o) -> bool& { return o.File.Autozoom; }, true));
  f->addRow(AddCheck(ui, P, "Modify window size",
                     [](TQVOptions& o) -> bool& { return o.Image.ZoomFitToImage; }));
  f->addRow(AddCheck(ui, P, "h , m , s", [](TQVOptions& o) -> bool& { return o.Misc.CoordsHMS; }));
  f->addRow(AddCheck(ui, P, "Degrees", [](TQVOptions& o) -> bool& { return o.Misc.CoordsDegrees; }));
  left->addWidget(ui);

  auto* proc = new QGroupBox(TrQ("Image processing"), page);
  f = Form(proc);
  f->addRow(AddCheck(proc, P, "Fractional alignment",
                     [](TQVOptions& o) -> bool& { return o.Image.FractionalAlign; }));
  f->addRow(new QLabel(TrQ("Create new image for"), proc));
  f->addRow(AddCheck(proc, P, "Crop", [](TQVOptions& o) -> bool& { return o.Image.DuplicateCrop; }));
  f->addRow(AddCheck(proc, P, "Resize and Binning",
                     [](TQVOptions& o) -> bool& { return o.Image.DuplicateResizeBinning; }));
  f->addRow(AddCheck(proc, P, "Rotation", [](TQVOptions& o) -> bool& { return o.Image.DuplicateRotation; }));
  f->addRow(AddCheck(proc, P, "One-image elaborations",
                     [](TQVOptions& o) -> bool& { return o.Image.DuplicateOneOps; }));
  f->addRow(AddCheck(proc, P, "Two-images elaborations",
                     [](TQVOptions& o) -> bool& { return o.Image.DuplicateTwoOps; }));
  auto* background = new QRadioButton(TrQ("Equal background"), proc);
  auto* constant = new QRadioButton(TrQ("Constant"), proc);
  Remember(background, "Equal background");
  Remember(constant, "Constant");
  // Checked "Equal background" loads and stores as omBackground; any other mode shows "Constant"
  // and stores omConstant.
  Bindings_.push_back({P,
                       [background, constant](const TQVOptions& o) {
                         background->setChecked(o.Image.OutSideMode == omBackground);
                         constant->setChecked(o.Image.OutSideMode != omBackground);
                       },
                       [background](TQVOptions& o) {
                         o.Image.OutSideMode = background->isChecked() ? omBackground : omConstant;
                         return std::string();
                       }});
  // Any value in ±1e30 is accepted, fractions included.
  QLineEdit* outside = AddNumber(
      proc, P, "Value outside the image", [](const TQVOptions& o) { return o.Image.OutSideValue; },
      [](TQVOptions& o, double v) { o.Image.OutSideValue = v; }, TAskNumber{false, -1e30, 1e30});
  f->addRow(TrQ("Value outside the image"), background);
  f->addRow(constant, outside);
  // Toggling the mode enables or disables the outside value field.
  connect(background, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  QCheckBox* sse = AddCheck(proc, P, "Enable SIMD instructions",
                            [](TQVOptions& o) -> bool& { return o.Misc.PermitSSE; });
  f->addRow(sse);
  f->addRow(AddCheck(proc, P, "Enable Multithreading", [](TQVOptions& o) -> bool& { return o.Misc.PermitMT; }));
  left->addWidget(proc);

  auto* marks = new QGroupBox(TrQ("Orientation marks"), page);
  f = Form(marks);
  f->addRow(AddCheck(marks, P, "Sun position", [](TQVOptions& o) -> bool& { return o.Image.SunMarker; }));
  f->addRow(AddCheck(marks, P, "Scale", [](TQVOptions& o) -> bool& { return o.Image.ScaleMarker; }));
  // The two grid boxes are stored only when the user touched them.
  auto* coords = new QCheckBox(TrQ("Coordinates"), marks);
  auto* equ = new QCheckBox(TrQ("Equatorial grid"), marks);
  Remember(coords, "Coordinates");
  Remember(equ, "Equatorial grid");
  // Load clears GridTouched_, so each opening starts untouched. Once either box is clicked, Store
  // writes both boxes, not only the one clicked.
  Bindings_.push_back({P,
                       [this, coords, equ](const TQVOptions& o) {
                         coords->setChecked(o.Image.GridCoordinates);
                         equ->setChecked(o.Image.GridMarker);
                         GridTouched_ = false;
                       },
                       [this, coords, equ](TQVOptions& o) {
                         if (GridTouched_) {
                           o.Image.GridCoordinates = coords->isChecked();
                           o.Image.GridMarker = equ->isChecked();
                         }
                         return std::string();
                       }});
  connect(coords, &QCheckBox::clicked, this, [this] { GridTouched_ = true; });
  // The equatorial grid box also refreshes the enabled states, because "Coordinates" is disabled
  // while it is checked.
  connect(equ, &QCheckBox::clicked, this, [this] {
    GridTouched_ = true;
    UpdateEnabled();
  });
  f->addRow(coords);
  // Grid sections accept fractions from 0.1 to 100; the marker size is an integer from 10 to 1000.
  f->addRow(equ, AddNumber(marks, P, "Sections", [](const TQVOptions& o) { return o.Image.GridEqu; },
                           [](TQVOptions& o, double v) { o.Image.GridEqu = v; }, TAskNumber{false, 0.1, 100}));
  f->addRow(TrQ("Size"), AddNumber(marks, P, "Size", [](const TQVOptions& o) { return double(o.Image.MarkerSize); },
                                   [](TQVOptions& o, double v) { o.Image.MarkerSize = int32_t(v); },
                                   TAskNumber{true, 10, 1000}));
  // Colours are shown as texts; an unreadable one stores the default colour.
  auto* colour = new QLineEdit(marks);
  Remember(colour, "Color");
  Bindings_.push_back({P, [colour](const TQVOptions& o) { colour->setText(Q(ColourText(o.Image.MarkerColor))); },
                       [colour](TQVOptions& o) {
                         o.Image.MarkerColor = ColourFromText(colour->text().toStdString(), kMarkerColourDefault);
                         return std::string();
                       }});
  auto* pick = new QPushButton("...", marks);
  // The picker starts from the current text, or from the default when the text is unreadable, and
  // writes back only a valid choice. Red goes in the low byte both ways, so a pick survives the
  // round trip. For example, pure red becomes 0x0000FF and shows as "#0000FF".
  connect(pick, &QPushButton::clicked, this, [this, colour] {
    const int32_t c = ColourFromText(colour->text().toStdString(), kMarkerColourDefault);
    const QColor chosen = QColorDialog::getColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), this);
    if (chosen.isValid())
      colour->setText(Q(ColourText(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16))));
  });
  auto* colourRow = new QHBoxLayout;
  colourRow->addWidget(colour);
  colourRow->addWidget(pick);
  f->addRow(TrQ("Color"), colourRow);
  auto* font = new QFontComboBox(marks);
  Remember(font, "Font");
  // Only the font family is stored; the size and style come from their own fields.
  Bindings_.push_back({P, [font](const TQVOptions& o) { font->setCurrentFont(QFont(Q(o.Image.MarkerFontName))); },
                       [font](TQVOptions& o) {
                         o.Image.MarkerFontName = font->currentFont().family().toStdString();
                         return std::string();
                       }});
  f->addRow(TrQ("Font"), font);
  f->addRow(TrQ("Font size"), AddNumber(marks, P, "Font size",
                                        [](const TQVOptions& o) { return double(o.Image.MarkerFontSize); },
                                        [](TQVOptions& o, double v) { o.Image.MarkerFontSize = int32_t(v); },
                                        TAskNumber{true, 4, 96}));
  f->addRow(AddCheck(marks, P, "B", [](TQVOptions& o) -> bool& { return o.Image.MarkerBold; }),
            AddCheck(marks, P, "I", [](TQVOptions& o) -> bool& { return o.Image.MarkerItalic; }));
  f->addRow(AddCheck(marks, P, "Save into image (JPG, TIF ..)", [](TQVOptions& o) -> bool& { return o.File.SaveMarks; }));
  // Check finds the box just made by its caption. Its toggle enables or disables the save scale
  // and opacity fields.
  connect(Check("Save into image (JPG, TIF ..)"), &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  f->addRow(TrQ("Scale"), AddNumber(marks, P, "Save scale",
                                    [](const TQVOptions& o) { return double(o.Image.MarkerSaveSize); },
                                    [](TQVOptions& o, double v) { o.Image.MarkerSaveSize = int32_t(v); },
                                    TAskNumber{true, 10, 1000}));
  f->addRow(TrQ("Opacity"), AddNumber(marks, P, "Opacity",
                                      [](const TQVOptions& o) { return double(o.Image.MarkerSaveOpacity); },
                                      [](TQVOptions& o, double v) { o.Image.MarkerSaveOpacity = int32_t(v); },
                                      TAskNumber{true, 0, 100}));
  f->addRow(TrQ("Sections") + " X", AddNumber(marks, P, "Grid X", [](const TQVOptions& o) { return o.Image.GridX; },
                                             [](TQVOptions& o, double v) { o.Image.GridX = v; },
                                             TAskNumber{false, 0.1, 100}));
  f->addRow(TrQ("Sections") + " Y", AddNumber(marks, P, "Grid Y", [](const TQVOptions& o) { return o.Image.GridY; },
                                             [](TQVOptions& o, double v) { o.Image.GridY = v; },
                                             TAskNumber{false, 0.1, 100}));
  // The grid colour has no picker; unreadable text stores kGridColourDefault.
  QLineEdit* gridColour = new QLineEdit(marks);
  Remember(gridColour, "Grid color");
  Bindings_.push_back({P, [gridColour](const TQVOptions& o) { gridColour->setText(Q(ColourText(o.Image.GridColor))); },
                       [gridColour](TQVOptions& o) {
                         o.Image.GridColor = ColourFromText(gridColour->text().toStdString(), kGridColourDefault);
                         return std::string();
                       }});
  f->addRow(TrQ("Color"), gridColour);
  right->addWidget(marks);
  Pages->addTab(page, TrQ("Options"));
}

// ---------------------------------------------------------------------------- page Files

void TFormOptions::BuildFilesPage() {
  const int P = kPageFiles;
  auto* page = new QWidget;
  QFormLayout* f = Form(page);
  // Adds a text field with a folder picker. A picked folder gets a trailing '/', so "img" becomes
  // "img/". A cancelled picker leaves the field as it was.
  const auto folderRow = [this, page, f](const char* caption, std::function<std::string&(TQVOptions&)> field) {
    QLineEdit* e = AddText(page, kPageFiles, caption, std::move(field));
    auto* pick = new QPushButton("...", page);
    connect(pick, &QPushButton::clicked, this, [this, e] {
      QString dir = QFileDialog::getExistingDirectory(this, QString(), e->text());
      if (dir.isEmpty()) return;
      if (!dir.endsWith('/')) dir += '/';
      e->setText(dir);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(e);
    row->addWidget(pick);
    f->addRow(TrQ(caption), row);
    return e;
  };
  folderRow("Open images", [](TQVOptions& o) -> std::string& { return o.File.OpenDir; });
  folderRow("Save images", [](TQVOptions& o) -> std::string& { return o.File.SaveDir; });
  f->addRow(AddCheck(page, P, "Remember last folder", [](TQVOptions& o) -> bool& { return o.File.RememberLastFolder; }));
  f->addRow(AddCheck(page, P, "Open all images in floating point", [](TQVOptions& o) -> bool& { return o.File.OpenAsFloat; }));
  f->addRow(AddCheck(page, P, "Save processing history into FITS header",
                     [](TQVOptions& o) -> bool& { return o.File.SaveHistory; }));
  QCheckBox* compress = AddCheck(page, P, "Save all FITS images compressed",
                                 [](TQVOptions& o) -> bool& { return o.File.FitsCompress; });
  auto* warn = new QPushButton("!", page);
  warn->setMaximumWidth(30);
  connect(warn, &QPushButton::clicked, this, [this] {
    // Without a Report callback, the "!" button shows nothing.
    if (Report) Report(Tr("Save all FITS images compressed"), Tr("Compressed FITS may not be supported by older software."));
  });
  // The "!" button is shown while compression is checked and hidden when it is cleared.
  connect(compress, &QCheckBox::toggled, warn, &QWidget::setVisible);
  f->addRow(compress, warn);
  // JPEG compression is an integer from 1 to 100.
  f->addRow(TrQ("JPEG compression"), AddNumber(page, P, "JPEG compression",
                                               [](const TQVOptions& o) { return double(o.File.JpegCompress); },
                                               [](TQVOptions& o, double v) { o.File.JpegCompress = int32_t(v); },
                                               TAskNumber{true, 1, 100}));
  QLineEdit* user = folderRow("User files (palettes, annotations, etc.)",
                              [](TQVOptions& o) -> std::string& { return o.File.UserFilesDir; });
  // A folder that does not exist is shown in red.
  connect(user, &QLineEdit::textChanged, user, [user](const QString& t) {
    // An empty field is not marked red.
    user->setStyleSheet(t.isEmpty() || QFileInfo(t).isDir() ? QString() : "QLineEdit { color: red; }");
  });
  f->addRow(new QLabel(TrQ("Incompatible FITS"), page));
  f->addRow(AddCheck(page, P, "Use ROWORDER key for image orientation",
                     [](TQVOptions& o) -> bool& { return o.File.RowOrderFITS; }));
  f->addRow(AddCheck(page, P, "Convert unsigned data", [](TQVOptions& o) -> bool& { return o.File.AllowUnsignedFITS; }));
  // The offset accepts fractional hours from -48 to 48.
  f->addRow(TrQ("Time compensation (hours)"),
            AddNumber(page, P, "Time compensation (hours)", [](const TQVOptions& o) { return o.File.FITSTimeOffset; },
                      [](TQVOptions& o, double v) { o.File.FITSTimeOffset = v; }, TAskNumber{false, -48, 48}));
  Pages->addTab(page, TrQ("Files"));
}

// ---------------------------------------------------------------------------- page Observer

void TFormOptions::BuildObserverPage() {
  const int P = kPageObserver;
  auto* page = new QWidget;
  QFormLayout* f = Form(page);
  f->addRow(TrQ("Name"), AddText(page, P, "Name", [](TQVOptions& o) -> std::string& { return o.Observatory.Origin; }));
  f->addRow(TrQ("Observer"), AddText(page, P, "Observer", [](TQVOptions& o) -> std::string& { return o.Observatory.Observer; }));
  // Longitude and latitude share one builder. lon selects the field, the text format and the
  // limit.
  for (const bool lon : {true, false}) {
    const char* caption = lon ? "Longitude" : "Latitude";
    auto* e = new QLineEdit(page);
    Remember(e, caption);
    Bindings_.push_back({P,
                         [e, lon](const TQVOptions& o) {
                           e->setText(Q(SiteAngleText(lon ? o.Observatory.Lon : o.Observatory.Lat, lon)));
                         },
                         [e, lon, caption](TQVOptions& o) {
                           double v = 0;
                           const std::string t = e->text().toStdString();
                           // The text must parse to a finite value within ±360 for longitude or
                           // ±90 for latitude. A latitude of 95, for example, returns "Latitude"
                           // as the failing caption.
                           if (!ParseAngle(t, v) || !std::isfinite(v) || std::fabs(v) > (lon ? 360.0 : 90.0))
                             return Tr(caption);
                           (lon ? o.Observatory.Lon : o.Observatory.Lat) = v;
                           return std::string();
                         }});
    f->addRow(TrQ(caption), e);
  }
  // Inverted: checked "Geocentric" stores UseCoordinatesParallax as false, and it disables the
  // site longitude and latitude.
  QCheckBox* geo = AddCheck(page, P, "Geocentric",
                            [](TQVOptions& o) -> bool& { return o.Observatory.UseCoordinatesParallax; }, true);
  connect(geo, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  f->addRow(geo);
  f->addRow(TrQ("Telescope"), AddText(page, P, "Telescope", [](TQVOptions& o) -> std::string& { return o.Observatory.Telescope; }));
  // Adds a fractional field bound through a pointer to a member of TObservatoryOptions, limited to
  // lo..hi.
  const auto num = [&](const char* caption, double TObservatoryOptions::*m, double lo, double hi) {
    f->addRow(TrQ(caption), AddNumber(page, P, caption, [m](const TQVOptions& o) { return o.Observatory.*m; },
                                      [m](TQVOptions& o, double v) { o.Observatory.*m = v; },
                                      TAskNumber{false, lo, hi}));
  };
  num("Diameter", &TObservatoryOptions::Diameter, 0, 1e6);
  num("Eq. Focal", &TObservatoryOptions::Focal, 0, 1e7);
  f->addRow(TrQ("CCD Camera"), AddText(page, P, "CCD Camera", [](TQVOptions& o) -> std::string& { return o.Observatory.Camera; }));
  num("Field of view X", &TObservatoryOptions::CCDFieldX, 0, 1e5);
  num("Field of view Y", &TObservatoryOptions::CCDFieldY, 0, 1e5);
  num("Pixel scale X", &TObservatoryOptions::CCDScaleX, 0, 1e5);
  num("Pixel scale Y", &TObservatoryOptions::CCDScaleY, 0, 1e5);
  num("Angle", &TObservatoryOptions::CCDAngle, -360, 360);
  // Observatory files: the section of the values in the window, without the report text.
  auto* open = new QPushButton(TrQ("Open ..."), page);
  auto* save = new QPushButton(TrQ("Save ..."), page);
  const QString filter = TrQ("Observatory files") + " (*.txt);;" + TrQ("All files") + " (*)";
  // Saving writes the window's values, read into a copy, before OK. An unreadable field stops the
  // save, and StoreTo reports it.
  connect(save, &QPushButton::clicked, this, [this, filter] {
    TQVOptions o = Options();
    if (!StoreTo(o)) return;
    const QString dir = Q(Options().UserSubfolder(TUserFolder::Observatory).string());
    const QString path = QFileDialog::getSaveFileName(this, TrQ("Save"), dir, filter);
    std::string error;
    // The error text from SaveObservatoryFile is shown, or a general message when it gives none.
    if (!path.isEmpty() && !SaveObservatoryFile(path.toStdString(), o.Observatory, &error) && Report)
      Report(Tr("ERROR"), error.empty() ? Tr("Cannot write file to disk") : error);
  });
  // The loaded section replaces only the observatory values. The window's other values are first
  // read into the copy; if any field fails, the copy keeps the stored options and StoreTo still
  // reports the failure. Only the Observer tab's bindings are then reloaded.
  connect(open, &QPushButton::clicked, this, [this, filter] {
    const QString dir = Q(Options().UserSubfolder(TUserFolder::Observatory).string());
    const QString path = QFileDialog::getOpenFileName(this, TrQ("Open"), dir, filter);
    if (path.isEmpty()) return;
    if (auto obs = LoadObservatoryFile(path.toStdString())) {
      TQVOptions o = Options();
      StoreTo(o);
      o.Observatory = *obs;
      for (const TBinding& b : Bindings_)
        if (b.Page == kPageObserver) b.Load(o);
      UpdateEnabled();
    }
  });
  auto* files = new QHBoxLayout;
  files->addWidget(open);
  files->addWidget(save);
  f->addRow(files);
  f->addRow(new QLabel(TrQ("Imported files"), page));
  f->addRow(AddCheck(page, P, " Add observatory keywords to header when load",
                     [](TQVOptions& o) -> bool& { return o.File.AddObsKeysOnImport; }));
  f->addRow(AddCheck(page, P, " Add instrument keywords to header when load",
                     [](TQVOptions& o) -> bool& { return o.File.AddInsKeysOnImport; }));
  f->addRow(new QLabel(TrQ("FITS files"), page));
  f->addRow(AddCheck(page, P, " Add visualization keywords when save", [](TQVOptions& o) -> bool& { return o.File.AddVisuKeys; }));
  f->addRow(AddCheck(page, P, " Add polynomial keywords after reduction", [](TQVOptions& o) -> bool& { return o.File.AddPolyKeys; }));
  f->addRow(AddCheck(page, P, " Add observatory keywords to header when save",
                     [](TQVOptions& o) -> bool& { return o.File.AddObsKeysOnSave; }));
  f->addRow(AddCheck(page, P, " Add instrument keywords to header when save",
                     [](TQVOptions& o) -> bool& { return o.File.AddInsKeysOnSave; }));
  f->addRow(AddCheck(page, P, " Do not overwrite original keywords", [](TQVOptions& o) -> bool& { return o.File.DontOverwriteKeys; }));
  f->addRow(AddCheck(page, P, "Add CREATOR keyword", [](TQVOptions& o) -> bool& { return o.File.AddCreatorKey; }));
  Pages->addTab(page, TrQ("Observer"));
}

// ---------------------------------------------------------------------------- page RAW images

void TFormOptions::BuildRawPage() {
  const int P = kPageRaw;
  auto* page = new QWidget;
  QFormLayout* f = Form(page);
  f->addRow(new QLabel(TrQ("DSLR RAW"), page));
  // DCRAW demosaicing enables its four sub-options; see UpdateEnabled.
  QCheckBox* dc = AddCheck(page, P, "DCRAW demosaic on load", [](TQVOptions& o) -> bool& { return o.Dslr.DCColorSynthesis; });
  f->addRow(dc);
  f->addRow(AddCheck(page, P, "Software binning 2 x 2", [](TQVOptions& o) -> bool& { return o.Dslr.Binning2x2; }));
  f->addRow(AddCheck(page, P, "High quality interpolation (very slow)",
                     [](TQVOptions& o) -> bool& { return o.Dslr.HQInterpolation; }));
  QCheckBox* cam = AddCheck(page, P, "Camera white balance", [](TQVOptions& o) -> bool& { return o.Dslr.CameraWB; });
  QCheckBox* soft = AddCheck(page, P, "Software white balance", [](TQVOptions& o) -> bool& { return o.Dslr.SoftwareWB; });
  // One white balance at a time.
  connect(cam, &QCheckBox::clicked, soft, [soft](bool on) {
    if (on) soft->setChecked(false);
  });
  connect(soft, &QCheckBox::clicked, cam, [cam](bool on) {
    if (on) cam->setChecked(false);
  });
  f->addRow(cam);
  f->addRow(soft);
  connect(dc, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  QLineEdit* dslrExt = AddText(page, P, "File extension", [](TQVOptions& o) -> std::string& { return o.Dslr.FileExtensions; });
  f->addRow(TrQ("File extension"), dslrExt);
  f->addRow(new QLabel(TrQ("Custom RAW"), page));
  QCheckBox* enable = AddCheck(page, P, "Enable", [](TQVOptions& o) -> bool& { return o.Raw.Enabled; });
  connect(enable, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  f->addRow(enable);
  auto* kind = new QComboBox(page);
  const QString colour = TrQ("Color"), planes = TrQ("planes");
  kind->addItems({TrQ("Grayscale"), colour + " RGB", colour + " BGR", colour + " RGBa", colour + " BGRa",
                  colour + " RGB " + planes, colour + " BGR " + planes});
  Remember(kind, "Color list");
  // Seven items, so the stored kind is clamped into 0..6; the bit depth below has four items,
  // clamped into 0..3.
  Bindings_.push_back({P, [kind](const TQVOptions& o) { kind->setCurrentIndex(std::clamp(o.Raw.ImageKind, 0, 6)); },
                       [kind](TQVOptions& o) {
                         o.Raw.ImageKind = kind->currentIndex();
                         return std::string();
                       }});
  f->addRow(TrQ("Color"), kind);
  auto* bits = new QComboBox(page);
  bits->addItems({"8 Int", "16 Int", "32 Int", "32 Float"});
  Remember(bits, "Bits");
  Bindings_.push_back({P, [bits](const TQVOptions& o) { bits->setCurrentIndex(std::clamp(o.Raw.BitsKind, 0, 3)); },
                       [bits](TQVOptions& o) {
                         o.Raw.BitsKind = bits->currentIndex();
                         return std::string();
                       }});
  f->addRow(TrQ("Bits"), bits);
  f->addRow(AddCheck(page, P, "Unsigned", [](TQVOptions& o) -> bool& { return o.Raw.UnsignedValues; }),
            AddCheck(page, P, "PC", [](TQVOptions& o) -> bool& { return o.Raw.EndianPC; }));
  // The upper limit of 2e9 still fits int32, whose maximum is about 2.147e9, so the cast cannot
  // overflow.
  f->addRow(TrQ("Header size (bytes to skip)"),
            AddNumber(page, P, "Header size (bytes to skip)", [](const TQVOptions& o) { return double(o.Raw.DimHeader); },
                      [](TQVOptions& o, double v) { o.Raw.DimHeader = int32_t(v); }, TAskNumber{true, 0, 2e9}));
  // Image sizes are integers from 1 to 30000.
  f->addRow("X", AddNumber(page, P, "X", [](const TQVOptions& o) { return double(o.Raw.DimX); },
                           [](TQVOptions& o, double v) { o.Raw.DimX = int32_t(v); }, TAskNumber{true, 1, 30000}));
  f->addRow("Y", AddNumber(page, P, "Y", [](const TQVOptions& o) { return double(o.Raw.DimY); },
                           [](TQVOptions& o, double v) { o.Raw.DimY = int32_t(v); }, TAskNumber{true, 1, 30000}));
  f->addRow(AddCheck(page, P, "Flipped", [](TQVOptions& o) -> bool& { return o.Raw.YFlipped; }));
  QLineEdit* rawExt = AddText(page, P, "Custom file extension", [](TQVOptions& o) -> std::string& { return o.Raw.FileExt; });
  f->addRow(TrQ("File extension"), rawExt);
  f->addRow(AddCheck(page, P, "Priority", [](TQVOptions& o) -> bool& { return o.Raw.Priority; }));
  // Leaving an extension field puts it in the "*.ext" form.
  for (QLineEdit* e : {dslrExt, rawExt})
    connect(e, &QLineEdit::editingFinished, e, [e] { e->setText(Q(NormalizeExtensionField(e->text().toStdString()))); });
  Pages->addTab(page, TrQ("RAW images"));
}

// ---------------------------------------------------------------------------- behaviour

void TFormOptions::UpdateEnabled() {
  // Runs after every load and on the toggles wired above. It finds widgets by caption, so each
  // caption here must match its Remember call.
  if (QWidget* w = Check("CTRL to zoom")) w->setEnabled(qobject_cast<QRadioButton*>(Find("Change visualization"))->isChecked());
  // The outside value applies only in constant mode.
  if (QWidget* w = Find("Value outside the image"))
    w->setEnabled(!qobject_cast<QRadioButton*>(Find("Equal background"))->isChecked());
  // "Coordinates" is disabled while the equatorial grid is checked.
  Check("Coordinates")->setEnabled(!Check("Equatorial grid")->isChecked());
  const bool saveMarks = Check("Save into image (JPG, TIF ..)")->isChecked();
  Find("Save scale")->setEnabled(saveMarks);
  Find("Opacity")->setEnabled(saveMarks);
  const bool geo = Check("Geocentric")->isChecked();
  Find("Longitude")->setEnabled(!geo);
  Find("Latitude")->setEnabled(!geo);
  // The DCRAW box gates its four sub-options.
  const bool dc = Check("DCRAW demosaic on load")->isChecked();
  for (const char* c : {"Software binning 2 x 2", "High quality interpolation (very slow)", "Camera white balance",
                        "Software white balance"})
    Find(c)->setEnabled(dc);
  // The custom RAW "Enable" box gates all ten of its fields.
  const bool raw = Check("Enable")->isChecked();
  for (const char* c : {"Color list", "Bits", "Unsigned", "PC", "Header size (bytes to skip)", "X", "Y", "Flipped",
                        "Custom file extension", "Priority"})
    Find(c)->setEnabled(raw);
}

void TFormOptions::Preview() {
  // The brightness fields apply at once to the windows; "Cancel" puts the old values back.
  const auto border = ParseAskValue(Edit("Image border")->text().toStdString(), TAskNumber{true, 0, 100});
  if (border) {
    Options().Misc.WindowBrightness = *border;
    Options().Misc.BlackBorder = false;
    if (Main_) Main_->Master().Images->ApplyBackground();
  }
  const auto desktop = ParseAskValue(Edit("Desktop")->text().toStdString(), TAskNumber{true, 0, 100});
  if (desktop) {
    Options().Misc.DesktopBrightness = *desktop;
    if (Main_) Main_->ApplyDesktopBrightness();
  }
}

// Shows o on every tab, then recomputes the enabled states, which depend on the checks just
// loaded.
void TFormOptions::LoadFrom(const TQVOptions& o) {
  for (const TBinding& b : Bindings_) b.Load(o);
  UpdateEnabled();
}

// Stores every binding into a copy and assigns o only when all of them read, so a failure leaves o
// untouched. The first failing binding switches to its tab and reports its caption.
bool TFormOptions::StoreTo(TQVOptions& o) {
  TQVOptions result = o;
  for (const TBinding& b : Bindings_) {
    const std::string bad = b.Store(result);
    if (!bad.empty()) {
      Pages->setCurrentIndex(b.Page);
      if (Report) Report(bad, Tr("Incorrect value"));
      return false;
    }
  }
  // Readouts need at least one form of coordinates.
  if (!result.Misc.CoordsHMS && !result.Misc.CoordsDegrees) result.Misc.CoordsHMS = true;
  // Vector code can only be allowed where the processor has it.
  if (!CpuHasSSE2()) result.Misc.PermitSSE = false;
  o = result;
  return true;
}

bool TFormOptions::Accept() {
  // A snapshot taken before the store, so the marker and grid fields can be compared afterwards.
  const TImageOptions before = Options().Image;
  // The previewed values were written already; the stored ones are compared.
  if (!StoreTo(Options())) return false;
  // Process switches are applied from the options just stored.
  Options().ApplyProcessSwitches();
  // Remembered so the next Execute reopens the same tab.
  LastPage_ = Pages->currentIndex();
  const TImageOptions& after = Options().Image;
  // Only changes to marker and grid fields repaint every image. Toggling "Fractional alignment"
  // alone, for example, does not.
  const bool marksChanged =
      before.SunMarker != after.SunMarker || before.ScaleMarker != after.ScaleMarker ||
      before.GridMarker != after.GridMarker || before.GridCoordinates != after.GridCoordinates ||
      before.GridEqu != after.GridEqu || before.MarkerSize != after.MarkerSize ||
      before.MarkerColor != after.MarkerColor || before.MarkerFontName != after.MarkerFontName ||
      before.MarkerFontSize != after.MarkerFontSize || before.MarkerBold != after.MarkerBold ||
      before.MarkerItalic != after.MarkerItalic || before.GridX != after.GridX ||
      before.GridY != after.GridY || before.GridColor != after.GridColor;
  // The interface settings are reapplied every time, whether or not they changed.
  if (Main_) {
    Main_->ApplyIconSize();
    Main_->ApplyInterfaceFont();
    Main_->ApplyDesktopBrightness();
    Main_->Master().Images->ApplyBackground();
    if (marksChanged) {
      Main_->Master().Images->RefreshAll();
      // The check of "Grid, equatorial" shows GridMarker.
      Main_->Master().UpdateMenus();
    }
  }
  return true;
}

// Puts back the five values that can change while the dialog is open, from the copies Execute
// took, and reapplies them. The other fields reach the options only through Accept.
void TFormOptions::Cancel() {
  Options().Misc.DesktopBrightness = DesktopBrightness_;
  Options().Misc.WindowBrightness = WindowBrightness_;
  Options().Misc.IconsMode = IconsMode_;
  Options().Misc.BigFonts = BigFonts_;
  Options().Misc.BlackBorder = BlackBorder_;
  LastPage_ = Pages->currentIndex();
  if (Main_) {
    Main_->ApplyIconSize();
    Main_->ApplyInterfaceFont();
    Main_->ApplyDesktopBrightness();
    Main_->Master().Images->ApplyBackground();
  }
}

// Most defaults come from a default-constructed TQVOptions; some fields take fixed values instead.
// Only the given page's fields change, and an unknown page changes nothing.
void ApplyPageDefaults(TQVOptions& o, int page) {
  const TQVOptions d;
  switch (page) {
    case TFormOptions::kPageOptions:
      o.Image.ZoomFitToImage = d.Image.ZoomFitToImage;
      o.File.Autozoom = d.File.Autozoom;
      o.Image.FractionalAlign = d.Image.FractionalAlign;
      // The SIMD default follows the processor, as StoreTo requires.
      o.Misc.PermitSSE = CpuHasSSE2();
      o.Misc.PermitMT = true;
      o.Image.DuplicateCrop = d.Image.DuplicateCrop;
      o.Image.DuplicateResizeBinning = d.Image.DuplicateResizeBinning;
      o.Image.DuplicateRotation = d.Image.DuplicateRotation;
      o.Image.DuplicateOneOps = d.Image.DuplicateOneOps;
      o.Image.DuplicateTwoOps = d.Image.DuplicateTwoOps;
      o.Image.OutSideMode = omConstant;
      o.Image.OutSideValue = 0;
      o.Misc.ZoomWithWheel = false;  // "Change visualization"
      o.Misc.CoordsHMS = true;
      o.Misc.CoordsDegrees = false;
      break;
    case TFormOptions::kPageFiles:
      o.File.RememberLastFolder = d.File.RememberLastFolder;
      o.File.JpegCompress = d.File.JpegCompress;
      o.File.FitsCompress = d.File.FitsCompress;
      o.File.SaveMarks = d.File.SaveMarks;
      o.File.FITSTimeOffset = d.File.FITSTimeOffset;
      o.File.AllowUnsignedFITS = d.File.AllowUnsignedFITS;
      o.File.RowOrderFITS = d.File.RowOrderFITS;
      o.File.OpenAsFloat = d.File.OpenAsFloat;
      o.File.UserFilesDir.clear();
      o.File.SaveHistory = d.File.SaveHistory;
      break;
    case TFormOptions::kPageObserver:
      o.File.AddPolyKeys = true;
      o.File.AddVisuKeys = true;
      o.File.DontOverwriteKeys = true;
      o.File.AddCreatorKey = true;
      o.File.AddObsKeysOnImport = o.File.AddInsKeysOnImport = false;
      o.File.AddObsKeysOnSave = o.File.AddInsKeysOnSave = false;
      break;
    case TFormOptions::kPageRaw:
      o.Raw.Enabled = false;
      o.Raw.Priority = false;
      o.Raw.FileExt = d.Raw.FileExt;
      o.Dslr.DCColorSynthesis = false;
      o.Dslr.FileExtensions = d.Dslr.FileExtensions;
      break;
    default:
      break;
  }
}

void TFormOptions::Defaults(int page) {
  // The window's values (a field that does not read keeps the stored value), the page's
  // defaults over them, shown again. "Save into image" sits on page Options but belongs
  // to the defaults of page Files.
  TQVOptions values = Options();
  // Store results are ignored here, so a field that fails to read simply leaves its stored value
  // in values.
  for (const TBinding& b : Bindings_) b.Store(values);
  ApplyPageDefaults(values, page);
  // Loading resets GridTouched_. It is saved and put back so that "Default values" does not
  // discard an earlier click on the grid boxes.
  const bool gridTouched = GridTouched_;
  for (const TBinding& b : Bindings_)
    if (b.Page == page || (page == kPageFiles && b.Page == kPageOptions)) b.Load(values);
  GridTouched_ = gridTouched;
  UpdateEnabled();
}

bool TFormOptions::Execute(bool rawPage) {
  // Saves the values that previews and the icon and font choices write at once; Cancel restores
  // them.
  DesktopBrightness_ = Options().Misc.DesktopBrightness;
  WindowBrightness_ = Options().Misc.WindowBrightness;
  IconsMode_ = Options().Misc.IconsMode;
  BigFonts_ = Options().Misc.BigFonts;
  BlackBorder_ = Options().Misc.BlackBorder;
  LoadFrom(Options());
  // The last tab reopens, except that the RAW tab opens only when rawPage asks for it. With
  // LastPage_ on RAW and rawPage false, the Options tab is shown.
  int page = LastPage_;
  if (rawPage)
    page = kPageRaw;
  else if (page == kPageRaw)
    page = kPageOptions;
  Pages->setCurrentIndex(page);
  return exec() == QDialog::Accepted;
}

}  // namespace orlu
