/*
 * Builds the mask window and the smoothing dialog it opens. TFormMask turns clicks into edits of
 * the active document's mask (move, invert, undo/redo, save, load, smooth, formula) and then calls
 * Changed so views and statistics follow. The tool and mode groups only record a choice and emit a
 * signal for the image windows to read. Smooth and Formula run modal dialogs; a test hook may
 * drive them instead of exec, and any dialog the hook leaves open is rejected afterwards so the
 * mask is restored. TFormMaskSmooth recomputes the mask through a TMaskSmoothing on every slider
 * or field change, draws a grey preview, and keeps or restores the result on OK or Cancel, with
 * Done_ letting only the first close act.
 */
#include "opwindows/fMask.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

#include "logic/OpWindowRules.h"
#include "opwindows/fMaskFormula.h"
#include "base/EOrluError.h"
#include "base/Translate.h"
#include "formats/uMaskFile.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/uDragger.h"

namespace orlu {

namespace {

// Widgets take QString while Tr returns std::string, so every caption goes through this
// conversion.
QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

const char* const kMaskCaption = "Mask";
// Side in pixels of the square preview, used both to ask MaskPreview for a picture and to scale
// that picture for display.
constexpr int32_t kPreviewSide = 256;

}  // namespace

// ============================================================================ mask window

TFormMask::TFormMask(TFormMain* main) : TOpWindow(main, kMaskCaption, true) {
  setObjectName("FormMask");
  auto* lay = new QVBoxLayout(this);

  auto* tools = new QGroupBox(this);
  auto* tl = new QGridLayout(tools);
  // Each tool button's id is its tool number, so idClicked hands SetTool the tool directly.
  Tools_ = new QButtonGroup(this);
  int i = 0;
  for (const TMaskToolButton& b : MaskToolButtons()) {
    auto* btn = new QPushButton(TrQ(b.Caption), tools);
    btn->setCheckable(true);
    btn->setObjectName(QString("Tool") + b.Caption);
    Tools_->addButton(btn, b.Tool);
    // Three buttons per row: the fifth button (i = 4) lands in row 1, column 1.
    tl->addWidget(btn, i / 3, i % 3);
    ++i;
  }
  // Id 0 is checked to match the initial Tool_ of 0; setChecked does not fire idClicked, so no
  // ToolChanged is emitted here.
  Tools_->button(0)->setChecked(true);
  connect(Tools_, &QButtonGroup::idClicked, this, &TFormMask::SetTool);
  lay->addWidget(tools);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(TrQ("Tolerance"), this), 0, 0);
  // The field only shows the option; it is written back in ToleranceEdited, and only after
  // validation.
  Tolerance_ = new QLineEdit(QString::fromStdString(FieldText(Options().Filter.MaskTolerance)),
                             this);
  connect(Tolerance_, &QLineEdit::editingFinished, this, &TFormMask::ToleranceEdited);
  fields->addWidget(Tolerance_, 0, 1);
  // The brush: its figure and its size in image pixels, read by the brush tool.
  auto* figure = new QComboBox(this);
  figure->setObjectName("BrushFigure");
  figure->addItems({TrQ("Circle"), TrQ("Square")});
  figure->setCurrentIndex(MouseTools().BrushSquare ? 1 : 0);
  // Brush choices go straight into the shared mouse tool settings, with no check beyond the
  // combo's two items and the spin box range of 1 to 2000.
  connect(figure, &QComboBox::currentIndexChanged, this,
          [](int i) { MouseTools().BrushSquare = i == 1; });
  auto* brushSize = new QSpinBox(this);
  brushSize->setObjectName("BrushSize");
  brushSize->setRange(1, 2000);
  brushSize->setValue(MouseTools().BrushSize);
  connect(brushSize, &QSpinBox::valueChanged, this, [](int v) { MouseTools().BrushSize = v; });
  fields->addWidget(figure, 2, 0);
  fields->addWidget(brushSize, 2, 1);
  fields->addWidget(new QLabel(TrQ("Pixels"), this), 1, 0);
  Pixels_ = new QSpinBox(this);
  // Pixels_ is the step for the arrow buttons, from 1 to kMaskMaxPixels.
  Pixels_->setRange(1, kMaskMaxPixels);
  Pixels_->setValue(1);
  fields->addWidget(Pixels_, 1, 1);
  auto* arrows = new QHBoxLayout;
  const std::pair<Qt::ArrowType, TMaskArrow> arrowKinds[] = {
      {Qt::LeftArrow, TMaskArrow::Left},
      {Qt::RightArrow, TMaskArrow::Right},
      {Qt::DownArrow, TMaskArrow::Down},
      {Qt::UpArrow, TMaskArrow::Up}};
  // names is indexed by int(arrow), not by position in arrowKinds, so each TMaskArrow value must
  // be a valid index into this array and match the name at that index.
  static const char* const names[] = {"ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp"};
  for (const auto& [type, arrow] : arrowKinds) {
    auto* b = new QToolButton(this);
    b->setArrowType(type);
    b->setObjectName(names[int(arrow)]);
    connect(b, &QToolButton::clicked, this, [this, a = arrow] { ArrowClick(int32_t(a)); });
    arrows->addWidget(b);
    // DocButtons_ collects the buttons that Reload enables only while a document exists.
    DocButtons_.push_back(b);
  }
  fields->addLayout(arrows, 1, 2);
  lay->addLayout(fields);

  auto* modes = new QGroupBox(this);
  auto* ml = new QHBoxLayout(modes);
  Modes_ = new QButtonGroup(this);
  for (TMaskMode m : {TMaskMode::Replace, TMaskMode::Add, TMaskMode::Subtract,
                      TMaskMode::Intersect}) {
    auto* btn = new QPushButton(TrQ(MaskModeCaption(m)), modes);
    btn->setCheckable(true);
    btn->setObjectName(QString("Mode") + MaskModeCaption(m));
    // The id is int(m), so the idClicked handler's TMaskMode(id) gives back the same mode.
    Modes_->addButton(btn, int(m));
    ml->addWidget(btn);
  }
  Modes_->button(0)->setChecked(true);
  connect(Modes_, &QButtonGroup::idClicked, this, [this](int id) { SetMode(TMaskMode(id)); });
  lay->addWidget(modes);

  auto* acts = new QGridLayout;
  // Member-function pointers let one loop build all six action buttons, in two rows of three.
  const std::pair<const char*, void (TFormMask::*)()> actions[] = {
      {"Smooth", &TFormMask::SmoothClick},   {"Invert", &TFormMask::InvertClick},
      {"Formula", &TFormMask::FormulaClick},
      {"Undo/Redo", &TFormMask::UndoRedoClick}, {"Save", &TFormMask::SaveClick},
      {"Load from file", &TFormMask::LoadClick}};
  i = 0;
  for (const auto& [caption, slot] : actions) {
    auto* b = new QPushButton(TrQ(caption), this);
    b->setObjectName(caption);
    connect(b, &QPushButton::clicked, this, slot);
    acts->addWidget(b, i / 3, i % 3);
    DocButtons_.push_back(b);
    ++i;
  }
  lay->addLayout(acts);
  // Sets the enabled state of the document buttons for whatever document exists at construction.
  Reload();
}

void TFormMask::SetTool(int32_t tool) {
  // An id with no button is ignored; SetTool(9) does nothing.
  if (!Tools_->button(tool)) return;
  // The button is checked even when the tool is unchanged, so a call from code keeps the group in
  // step.
  Tools_->button(tool)->setChecked(true);
  // ToolChanged is emitted only on a real change.
  if (tool == Tool_) return;
  Tool_ = tool;
  emit ToolChanged(tool);
}

void TFormMask::SetMode(TMaskMode mode) {
  // Same rules as SetTool: an unknown mode is ignored, and ModeChanged is emitted only on a
  // change.
  if (!Modes_->button(int(mode))) return;
  Modes_->button(int(mode))->setChecked(true);
  if (mode == Mode_) return;
  Mode_ = mode;
  emit ModeChanged(mode);
}

void TFormMask::Reload() {
  // Only the arrow and action buttons depend on a document; tools, modes and fields stay usable.
  for (QWidget* w : DocButtons_) w->setEnabled(Document() != nullptr);
}

TAMask* TFormMask::ActiveMask(bool needStorage) {
  TAstroDocument* doc = Document();
  if (!doc) return nullptr;
  TAMask& m = *doc->Image().Mask;
  // Moving, smoothing and saving need mask pixels and ask for storage; invert, undo/redo and load
  // accept a mask without it.
  if (needStorage && !m.HasStorage()) {
    Information(Tr(kMaskCaption), Tr("The image has no mask"));
    return nullptr;
  }
  return &m;
}

void TFormMask::Changed() {
  if (TAstroDocument* doc = Document()) {
    // Called after each edit, including a failed one, since the catch blocks fall through to it.
    doc->RefreshViews();
    doc->RefreshStatistics();  // the masked area is counted anew
  }
}

void TFormMask::ArrowClick(int32_t arrow) {
  TAMask* m = ActiveMask(true);
  if (!m) return;
  // MaskArrowShift turns the direction and the Pixels_ count into an X/Y offset.
  const TMaskPoint d = MaskArrowShift(TMaskArrow(arrow), Pixels_->value());
  try {
    m->ApplyMove(d.X, d.Y);
  } catch (const EOrluError& e) {
    Error(Tr(kMaskCaption), e.what());
  }
  // Views refresh even after an error, so they show whatever state the mask is left in.
  Changed();
}

void TFormMask::InvertClick() {
  TAMask* m = ActiveMask(false);
  if (!m) return;
  try {
    m->ApplyInvert();
  } catch (const EOrluError& e) {
    Error(Tr(kMaskCaption), e.what());
  }
  Changed();
}

void TFormMask::UndoRedoClick() {
  TAMask* m = ActiveMask(false);
  // A redraw happens only when UndoRedo reports that it switched something.
  if (m && m->UndoRedo()) Changed();
}

void TFormMask::SmoothClick() {
  TAMask* m = ActiveMask(true);
  if (!m) return;
  // Document() is not null here because ActiveMask returned a mask.
  TAstroDocument& doc = *Document();
  try {
    // The constructor copies the mask and may throw EOrluError, which is caught below.
    TFormMaskSmooth dlg(this, doc, *this);
    // SmoothDialog() returns the dialog only while this stack object lives; both paths reset the
    // pointer so it never dangles.
    Smooth_ = &dlg;
    if (SmoothHook)
      SmoothHook(dlg);
    else
      dlg.exec();
    // If the hook returned without OK or Cancel, reject restores the mask.
    if (!dlg.Finished()) dlg.reject();
    Smooth_ = nullptr;
  } catch (const EOrluError& e) {
    Smooth_ = nullptr;
    Error(Tr(kMaskCaption), e.what());
  }
  Changed();
}

void TFormMask::FormulaClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  // The formula dialog is made once as a child of this window and kept, so its text stays between
  // openings.
  if (!Formula_) Formula_ = new TFormMaskFormula(this, *this);
  // Open has already shown its message when it fails.
  if (!Formula_->Open(*doc)) return;
  if (FormulaHook)
    FormulaHook(*Formula_);
  else
    Formula_->exec();
  // As with smoothing, a dialog left open by the hook is rejected, which undoes a preview.
  if (!Formula_->Finished()) Formula_->reject();
  Changed();
}

void TFormMask::SaveClick() {
  TAMask* m = ActiveMask(true);
  if (!m) return;
  // Starts at 1, the first filter; AskSaveName writes the chosen filter back, and choosing the
  // second one passes true to SaveMaskFile.
  int32_t index = 1;
  const std::string name = AskSaveName(Tr("Save mask"), kMaskFileFilter, std::string(),
                                       Document()->SuggestedFileName(".png"), &index);
  if (name.empty()) return;
  std::string error;
  std::string path = name;
  // The check is case-sensitive: "mask" becomes "mask.png" and "a.PNG" becomes "a.PNG.png".
  if (path.size() < 4 || path.substr(path.size() - 4) != ".png") path += ".png";
  if (!SaveMaskFile(*m, path, index == 2, error)) Error(Tr(kMaskCaption), error);
}

void TFormMask::LoadClick() {
  TAMask* m = ActiveMask(false);
  if (!m) return;
  const std::string name = AskOpenName(Tr("Load from file"), kMaskFileFilter, std::string());
  if (name.empty()) return;
  // The mask as it was stays the saved copy: "Undo/Redo" brings it back.
  if (!m->Save()) {
    Error(Tr(kMaskCaption), Tr("Out of memory"));
    return;
  }
  std::string error;
  // When the load fails, the method returns with no redraw, and the copy saved just above stays
  // available to Undo/Redo.
  if (!LoadMaskFile(name, *m, error)) {
    Error(Tr(kMaskCaption), error);
    return;
  }
  // The loaded pixels get new bounds and are marked changed before views refresh.
  m->ComputeBounds();
  m->MarkChanged();
  Changed();
}

void TFormMask::ToleranceEdited() {
  // The value must lie between 0 and kMaskMaxTolerance; a bad entry puts the stored option back in
  // the field before the message is shown.
  const TFieldCheck c = CheckField(Tr("Tolerance"), Tolerance_->text().toStdString(), 0,
                                   kMaskMaxTolerance, false);
  if (c.Ok) {
    Options().Filter.MaskTolerance = c.Value;
    return;
  }
  Tolerance_->setText(QString::fromStdString(FieldText(Options().Filter.MaskTolerance)));
  Error(Tr(kMaskCaption), c.Message);
}

// ============================================================================ smoothing

TFormMaskSmooth::TFormMaskSmooth(QWidget* parent, TAstroDocument& doc, TOpWindow& owner)
    : QDialog(parent), Doc_(doc), Owner_(owner), Smoothing_(*doc.Image().Mask) {
  setWindowTitle(TrQ(kMaskCaption));
  setObjectName("FormMaskSmooth");
  // The dialog starts from the last values used in TMaskSmoothing.
  S_ = TMaskSmoothing::LastSmooth();
  T_ = TMaskSmoothing::LastTruncate();
  auto* lay = new QGridLayout(this);
  // Each row holds a label, a slider from 0 to max, and a field beside it.
  auto row = [&](int r, const char* caption, int max, QSlider*& slider, QLineEdit*& edit) {
    lay->addWidget(new QLabel(TrQ(caption), this), r, 0);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, max);
    slider->setMinimumWidth(240);
    lay->addWidget(slider, r, 1);
    edit = new QLineEdit(this);
    edit->setMaximumWidth(90);
    lay->addWidget(edit, r, 2);
  };
  row(0, "Smooth", 1000, SmoothSlider_, SmoothEdit_);
  row(1, "Truncate", 5000, TruncateSlider_, TruncateEdit_);
  // Sliders and fields are set before the connects below, so these initial values do not trigger
  // an Update.
  SmoothSlider_->setValue(SliderFromSmooth(S_));
  TruncateSlider_->setValue(SliderFromTruncate(T_));
  SmoothEdit_->setText(QString::fromStdString(FieldText(S_)));
  TruncateEdit_->setText(QString::fromStdString(FieldText(T_)));
  connect(SmoothSlider_, &QSlider::valueChanged, this, [this](int p) {
    // A slider move recomputes the value, rewrites the field and recomputes the mask.
    S_ = SmoothFromSlider(p);
    SmoothEdit_->setText(QString::fromStdString(FieldText(S_)));
    Update();
  });
  connect(TruncateSlider_, &QSlider::valueChanged, this, [this](int p) {
    T_ = TruncateFromSlider(p);
    TruncateEdit_->setText(QString::fromStdString(FieldText(T_)));
    Update();
  });
  connect(SmoothEdit_, &QLineEdit::editingFinished, this, &TFormMaskSmooth::SmoothEdited);
  connect(TruncateEdit_, &QLineEdit::editingFinished, this, &TFormMaskSmooth::TruncateEdited);
  // The mask itself as grey levels while the dialog is open.
  PreviewLabel_ = new QLabel(this);
  PreviewLabel_->setAlignment(Qt::AlignCenter);
  lay->addWidget(PreviewLabel_, 2, 0, 1, 3);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &TFormMaskSmooth::accept);
  connect(box, &QDialogButtonBox::rejected, this, &TFormMaskSmooth::reject);
  lay->addWidget(box, 3, 0, 1, 3);
  ShowPreview();
}

void TFormMaskSmooth::ShowPreview() {
  const TGreyPicture pic = MaskPreview(*Doc_.Image().Mask, kPreviewSide);
  // A width of zero or less means there is nothing to show, and the label is cleared.
  if (pic.Width <= 0) {
    Preview_ = QImage();
    PreviewLabel_->clear();
    return;
  }
  Preview_ = QImage(pic.Width, pic.Height, QImage::Format_Grayscale8);
  // Rows are copied one at a time because QImage pads each scanline to 4 bytes while Levels is
  // packed; a width of 250 gives 252-byte scanlines.
  for (int32_t y = 0; y < pic.Height; ++y)
    std::memcpy(Preview_.scanLine(y), pic.Levels.data() + size_t(y) * size_t(pic.Width),
                size_t(pic.Width));
  // Small masks are enlarged to the preview's size, pixel for pixel.
  PreviewLabel_->setPixmap(QPixmap::fromImage(Preview_.scaled(
      kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void TFormMaskSmooth::Update() {
  try {
    // Recomputes the mask from the copy taken at opening, so each change starts from the original
    // and not from the last result.
    Smoothing_.Update(S_, T_);
  } catch (const EOrluError& e) {
    Owner_.Error(Tr(kMaskCaption), e.what());
    // After an error the dialog closes as Cancel, which restores the mask.
    reject();
    return;
  }
  ShowPreview();
  Doc_.RefreshViews();
}

bool TFormMaskSmooth::SmoothEdited() {
  const TFieldCheck c =
      CheckField(Tr("Smooth"), SmoothEdit_->text().toStdString(), 0, SmoothFromSlider(1000), false);
  if (!c.Ok) {
    SmoothEdit_->setText(QString::fromStdString(FieldText(S_)));
    Owner_.Error(Tr(kMaskCaption), c.Message);
    return false;
  }
  // An unchanged value costs no recomputation.
  if (c.Value == S_) return true;
  S_ = c.Value;
  // Blocking the slider stops valueChanged from running Update a second time and from replacing
  // the typed value with the slider's rounded one.
  const QSignalBlocker block(SmoothSlider_);
  SmoothSlider_->setValue(SliderFromSmooth(S_));
  Update();
  return true;
}

bool TFormMaskSmooth::TruncateEdited() {
  const TFieldCheck c =
      CheckField(Tr("Truncate"), TruncateEdit_->text().toStdString(), 0, 1, false);
  if (!c.Ok) {
    TruncateEdit_->setText(QString::fromStdString(FieldText(T_)));
    Owner_.Error(Tr(kMaskCaption), c.Message);
    return false;
  }
  if (c.Value == T_) return true;
  T_ = c.Value;
  const QSignalBlocker block(TruncateSlider_);
  TruncateSlider_->setValue(SliderFromTruncate(T_));
  Update();
  return true;
}

void TFormMaskSmooth::accept() {
  // Once closed, a further accept does nothing.
  if (Done_) return;
  // A value typed without leaving its field still counts; a bad one keeps the dialog open.
  if (!SmoothEdited() || !TruncateEdited() || Done_) return;
  Done_ = true;
  Smoothing_.Ok();
  QDialog::accept();
}

void TFormMaskSmooth::reject() {
  // Only the first close acts: Cancel restores the mask, and views then show the restored mask.
  if (Done_) return;
  Done_ = true;
  Smoothing_.Cancel();
  Doc_.RefreshViews();
  QDialog::reject();
}

}  // namespace orlu
