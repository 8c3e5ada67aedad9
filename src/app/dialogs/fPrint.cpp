/*
 * Sets up the "Print" dialog and paints one page. PlaceOnPage reserves a title strip and fits the
 * picture into the rest of the page, keeping its proportions and applying the percent scale.
 * PaintPrintPage renders an image through the view renderer at no more than the page's resolution
 * and draws it band by band. PaintPrintPicture draws a finished QImage with smooth scaling.
 * AskPrint shows the title and scale dialog, then the printer dialog, or calls the test hooks
 * instead. PrintPicture and PrintDocument connect these steps to a printer and report failures
 * through the master.
 */
#include "dialogs/fPrint.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/QVMaster.h"
#include "logic/ViewRender.h"
#include "base/Translate.h"
#include "shell/fMain.h"
#include "image/ImaColor.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Rendering finer than this per side adds nothing visible on paper and would cost memory.
constexpr int32_t kMaxPrintSide = 4096;

}  // namespace

TFormPrint::TFormPrint(QWidget* parent) : QDialog(parent) {
  setWindowTitle(TrQ("Print"));
  Title_ = new QLineEdit(this);
  Title_->setMinimumWidth(260);
  Scale_ = new QDoubleSpinBox(this);
  Scale_->setRange(1, 100);
  Scale_->setDecimals(0);
  Scale_->setSuffix(" %");
  Scale_->setValue(100);
  auto* form = new QFormLayout;
  form->addRow(TrQ("Title"), Title_);
  form->addRow(TrQ("Scale"), Scale_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addWidget(buttons);
}

void TFormPrint::SetValues(const std::string& title, double scale) {
  Title_->setText(QString::fromStdString(title));
  // A non-finite scale falls back to 100, and others are clamped to the spin box's 1 .. 100 range:
  // 250 becomes 100 and 0 becomes 1.
  Scale_->setValue(std::isfinite(scale) ? std::clamp(scale, 1.0, 100.0) : 100.0);
}

std::string TFormPrint::Title() const { return Title_->text().toStdString(); }
double TFormPrint::Scale() const { return Scale_->value(); }

namespace {

// The title strip's height on page (0 without a title); sets the painter's font for it.
int32_t TitleHeight(QPainter& p, const QRect& page, const std::string& title) {
  QFont font = p.font();
  // The font grows with the page and is at least 8 px: a page 4000 px high gets a 100 px font. The
  // font is set even when there is no title.
  font.setPixelSize(std::max(8, page.height() / 40));
  p.setFont(font);
  // The strip is two text lines high, so the centred title has half a line of space above and
  // below it.
  return title.empty() ? 0 : p.fontMetrics().height() * 2;
}

void DrawTitle(QPainter& p, const QRect& page, int32_t titleH, const std::string& title) {
  if (titleH <= 0) return;
  p.setPen(Qt::black);
  p.drawText(QRect(page.left(), page.top(), page.width(), titleH), Qt::AlignCenter,
             QString::fromStdString(title));
}

// Converts percent to a fraction, so 50 becomes 0.5; NaN or infinity gives the full size, 1.0.
double PrintScale(double scale) { return std::isfinite(scale) ? std::clamp(scale, 1.0, 100.0) / 100.0 : 1.0; }

// Where a w × h picture goes on page: under the title strip, its proportions kept, at scale
// (in %) of the largest fit, centred.
struct TPrintPlace {
  int32_t TitleH = 0;
  QRectF Target;
};

// False when the picture or the page is empty or the title leaves no room.
bool PlaceOnPage(QPainter& p, const QRect& page, int32_t w, int32_t h, const std::string& title,
                 double scale, TPrintPlace& place) {
  if (w <= 0 || h <= 0 || page.width() <= 0 || page.height() <= 0) return false;
  scale = PrintScale(scale);
  place.TitleH = TitleHeight(p, page, title);
  const QRect area(page.left(), page.top() + place.TitleH, page.width(),
                   page.height() - place.TitleH);
  // A title strip as tall as the page leaves no room for the picture.
  if (area.height() <= 0) return false;
  // Example: an area of 1000 × 800 and an image of 2000 × 1000 at 50 % give fit = min(0.5, 0.8) ×
  // 0.5 = 0.25, so the target is 500 × 250, placed 250 px in and 275 px down within the area.
  const double fit = std::min(double(area.width()) / w, double(area.height()) / h) * scale;
  // At least one device pixel per side, so a tiny scale still gives a target that can be drawn.
  const double outW = std::max(1.0, w * fit), outH = std::max(1.0, h * fit);
  place.Target = QRectF(area.left() + (area.width() - outW) / 2,
                        area.top() + (area.height() - outH) / 2, outW, outH);
  return true;
}

// The print dialog then the printer dialog (or the tests' hooks); false when either is
// cancelled.
bool AskPrint(QWidget* parent, const std::string& title, std::string& chosenTitle, double& scale,
              QPrinter& printer) {
  TFormPrint dialog(parent);
  // Only the scale is remembered from one print to the next for the life of the program; the title
  // always starts from the caller's value.
  static double lastScale = 100;
  dialog.SetValues(title, lastScale);
  // The hook returns true to go on. Scale and title are read back only when the dialog is
  // accepted.
  if (PrintDialogHook ? !PrintDialogHook(dialog) : dialog.exec() != QDialog::Accepted) return false;
  lastScale = scale = dialog.Scale();
  chosenTitle = dialog.Title();
  // When set, the printer hook replaces the printer dialog entirely.
  if (PrinterDialogHook) return PrinterDialogHook(printer);
  QPrintDialog ask(&printer, parent);
  return ask.exec() == QDialog::Accepted;
}

}  // namespace

bool PaintPrintPage(QPainter& p, const QRect& page, const TAImage& image,
                    const std::string& title, double scale) {
  const int32_t w = image.Width(), h = image.Height();
  TPrintPlace place;
  if (!PlaceOnPage(p, page, w, h, title, scale, place)) return false;
  const QRectF& target = place.Target;
  const double outW = target.width(), outH = target.height();
  // Never more samples than image pixels, target device pixels or kMaxPrintSide. A 10000-wide
  // image on a 2500 px target samples 2500 columns; an 800-wide one samples 800, and the painter
  // enlarges them.
  const int32_t cols = int32_t(std::min<double>({double(w), outW, double(kMaxPrintSide)}));
  const int32_t rows = int32_t(std::min<double>({double(h), outH, double(kMaxPrintSide)}));
  // std::max keeps at least one sample per axis even when the target rounds down to zero.
  std::vector<int32_t> xs = SpreadIndices(std::max(cols, 1), w);
  std::vector<int32_t> ys = SpreadIndices(std::max(rows, 1), h);
  FlipRows(ys, h);
  TViewRenderer renderer;
  TViewPicture pic;
  // A render failure returns before anything is drawn, including the title.
  if (!renderer.Render(image, xs, ys, pic)) return false;

  // Vertical factor from rendered rows to device pixels: 500 rows into 1000 px makes each row 2 px
  // high. Each band is placed at its top row times this factor, so the bands join without gaps.
  const double sy = outH / pic.Height();
  p.save();
  // Without smoothing, each sampled pixel is enlarged as a sharp block and is not blended with its
  // neighbours.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (int32_t i = 0; i < pic.BandCount(); ++i) {
    const TBgraBitmap& b = pic.Band(i);
    // The band's memory is 32-bit BGRA pixels, rows top-down: RGB32 without a copy.
    const QImage band(reinterpret_cast<const uchar*>(b.Pixels()), b.Width(), b.Height(),
                      qsizetype(b.Width()) * 4, QImage::Format_RGB32);
    const QRectF dst(target.left(), target.top() + pic.BandTop(i) * sy, target.width(),
                     b.Height() * sy);
    p.drawImage(dst, band);
  }
  p.restore();
  // The title is drawn after restore(). The font set by TitleHeight was set before save(), so it
  // still applies here.
  DrawTitle(p, page, place.TitleH, title);
  return true;
}

bool PaintPrintPicture(QPainter& p, const QRect& page, const QImage& picture, const std::string& title,
                       double scale) {
  TPrintPlace place;
  if (!PlaceOnPage(p, page, picture.width(), picture.height(), title, scale, place)) return false;
  p.save();
  // A finished chart or 3-D view is scaled smoothly, unlike the sampled image pixels.
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(place.Target, picture);
  p.restore();
  DrawTitle(p, page, place.TitleH, title);
  return true;
}

void PrintPicture(TQVMaster& master, const QImage& picture, const std::string& title) {
  std::string chosen;
  // The 100 here is overwritten by AskPrint's answer before it is used.
  double scale = 100;
  QPrinter printer(QPrinter::HighResolution);
  if (!AskPrint(&master.Main(), title, chosen, scale, printer)) return;
  printer.setDocName(QString::fromStdString(chosen));
  printer.setCreator("Orlu");
  QPainter p;
  bool ok = p.begin(&printer);
  if (ok) {
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The page rectangle is moved to (0, 0) because the painter's origin is the corner of the
    // printable area.
    ok = PaintPrintPicture(p, QRect(QPoint(0, 0), page.size()), picture, chosen, scale);
    p.end();
  }
  // This reports both a failed begin() and a page the painter refused to draw.
  if (!ok) master.Error(Tr("Print"), Tr("Printing failed"));
}

bool PrintImage(QPrinter& printer, const TAImage& image, const std::string& title, double scale) {
  printer.setDocName(QString::fromStdString(title));
  printer.setCreator("Orlu");
  QPainter p;
  if (!p.begin(&printer)) return false;
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  // The painter's origin is the printable area's corner.
  const bool ok = PaintPrintPage(p, QRect(QPoint(0, 0), page.size()), image, title, scale);
  p.end();
  return ok;
}

void PrintDocument(TQVMaster& master, TAstroDocument* doc) {
  if (!master.ResolveDocument(doc)) return;
  std::string title;
  double scale = 100;
  QPrinter printer(QPrinter::HighResolution);
  // The document's title is only the initial text; the typed title names the job and fills the
  // strip.
  if (!AskPrint(&master.Main(), doc->Title(), title, scale, printer)) return;
  if (!PrintImage(printer, doc->Image(), title, scale))
    master.Error(Tr("Print"), Tr("Printing failed"));
}

}  // namespace orlu
