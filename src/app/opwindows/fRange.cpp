/*
 * Edits an image's visualization range in three modes (ADU, percentage, sigma) and builds the
 * view-range, transfer-function and palette menus. The dialog keeps its own field texts for each
 * mode. Each preview validates the fields and applies them through ApplyRange. The image's
 * visualization is saved before the first preview, so Cancel can restore it. OK applies any
 * pending edits and keeps the percentage or sigma texts for the next opening; in equalize mode it
 * also passes the range to the other images. The menus resolve their document through a target
 * callback when an item is chosen, and they re-check their items each time they open. The palette
 * file dialog previews each selected file and gives the palette back on Cancel.
 */
#include "opwindows/fRange.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "visual/Visualization.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "opwindows/fOpWindow.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// Percentage and sigma fields between openings.
std::string gPercent[2] = {"0.5", "99.8"};
// These survive between openings of the dialog and are written only by a successful OK in their
// own mode; the ADU fields are instead read from the image each time.
std::string gSigma[2] = {"-2", "10"};

}  // namespace

// ============================================================================ range

TFormVisuRange::TFormVisuRange(TFormMain* main, TAstroDocument& doc, bool equalize)
    : TFormVisuRange(main, doc.Image(), [&doc] { doc.RefreshViews(); }) {
  // Set after delegation because the delegated constructor initializes Equalize_ to false; Show_
  // refreshes only this document's views.
  Equalize_ = equalize;
  if (equalize) setWindowTitle(TrQ("Equalize visualization"));
}

TFormVisuRange::TFormVisuRange(TFormMain* main, TAImage& image, std::function<void()> show)
    : QDialog(main), Main_(main), Image_(image), Show_(std::move(show)), Equalize_(false) {
  setObjectName("FormVisuRange");
  setWindowTitle(TrQ("Min , Max  Visualization range ?"));
  const TImageVisu& v = image.Visu;
  // Fields_ has one row per TRangeMode value: 0 ADU, 1 Percentage, 2 Sigma. The captions and the
  // button ids below follow the same order.
  Fields_[0][0] = FloatFieldText(v.Low);
  Fields_[0][1] = FloatFieldText(v.High);
  Fields_[1][0] = gPercent[0];
  Fields_[1][1] = gPercent[1];
  Fields_[2][0] = gSigma[0];
  Fields_[2][1] = gSigma[1];

  auto* lay = new QVBoxLayout(this);
  auto* radios = new QHBoxLayout;
  auto* group = new QButtonGroup(this);
  const char* captions[] = {"ADU", "Percentage", "Sigma"};
  for (int i = 0; i < 3; ++i) {
    Radio_[i] = new QRadioButton(TrQ(captions[i]), this);
    // The id given here is cast straight to TRangeMode by the idClicked handler, so it must match
    // the row of Fields_.
    group->addButton(Radio_[i], i);
    radios->addWidget(Radio_[i]);
  }
  Radio_[0]->setChecked(true);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { SetMode(TRangeMode(id)); });
  lay->addLayout(radios);

  auto* grid = new QGridLayout;
  Low_ = new QLineEdit(Q(Fields_[0][0]), this);
  High_ = new QLineEdit(Q(Fields_[0][1]), this);
  grid->addWidget(new QLabel(TrQ("Min"), this), 0, 0);
  grid->addWidget(Low_, 0, 1);
  grid->addWidget(new QLabel(TrQ("Max"), this), 1, 0);
  grid->addWidget(High_, 1, 1);
  UseType_ = new QCheckBox(TrQ("Transfer function"), this);
  Type_ = new QLineEdit(QString::number(RangeTypeField(v.TransferType)), this);
  Type_->setMaximumWidth(60);
  TypeLabel_ = new QLabel(this);
  grid->addWidget(UseType_, 2, 0);
  grid->addWidget(Type_, 2, 1);
  grid->addWidget(TypeLabel_, 2, 2);
  lay->addLayout(grid);
  // Called now because textEdited fires only on user edits, not on the initial text.
  UpdateTypeLabel();

  auto* buttons = new QHBoxLayout;
  auto* preview = new QPushButton(TrQ("Preview"), this);
  // With auto-default off, Enter in a field is not taken by Preview or the realtime button.
  preview->setAutoDefault(false);
  Lock_ = new QPushButton(TrQ("realtime"), this);
  Lock_->setCheckable(true);
  Lock_->setAutoDefault(false);
  buttons->addWidget(preview);
  buttons->addWidget(Lock_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->addWidget(box);
  lay->addLayout(buttons);
  connect(preview, &QPushButton::clicked, this, [this] { PreviewClick(); });
  connect(box, &QDialogButtonBox::accepted, this, &TFormVisuRange::accept);
  connect(box, &QDialogButtonBox::rejected, this, &TFormVisuRange::reject);
  // textEdited is not emitted by setText, so SetMode's own text changes reach Edited only through
  // its explicit call.
  connect(Low_, &QLineEdit::textEdited, this, &TFormVisuRange::Edited);
  connect(High_, &QLineEdit::textEdited, this, &TFormVisuRange::Edited);
  connect(Type_, &QLineEdit::textEdited, this, [this] {
    UpdateTypeLabel();
    Edited();
  });
  connect(UseType_, &QCheckBox::toggled, this, &TFormVisuRange::Edited);
  // The low value is typed over first.
  Low_->setFocus();
  Low_->selectAll();
}

// Stores the current texts in the old mode's row before loading the new row, so switching back
// shows what was typed. The radio is set here too, so that calls from code match the buttons.
// Edited follows because the fields now mean something else.
void TFormVisuRange::SetMode(TRangeMode mode) {
  const int old = int(Mode_);
  Fields_[old][0] = Low_->text().toStdString();
  Fields_[old][1] = High_->text().toStdString();
  Mode_ = mode;
  Radio_[int(mode)]->setChecked(true);
  Low_->setText(Q(Fields_[int(mode)][0]));
  High_->setText(Q(Fields_[int(mode)][1]));
  Edited();
}

TRangeInput TFormVisuRange::Input() const {
  TRangeInput in;
  in.Mode = Mode_;
  in.Low = Low_->text().toStdString();
  in.High = High_->text().toStdString();
  in.UseType = UseType_->isChecked();
  in.Type = Type_->text().toStdString();
  return in;
}

void TFormVisuRange::UpdateTypeLabel() {
  // Accepts values from -20 to 20; anything CheckField refuses shows "?" instead of a label.
  const TFieldCheck c = CheckField("", Type_->text().toStdString(), -20, 20, true);
  TypeLabel_->setText(c.Ok ? Q(RangeTypeLabel(int32_t(c.Value))) : QString("?"));
}

void TFormVisuRange::Edited() {
  // Even with realtime off, this makes OK validate and apply the fields before closing.
  Pending_ = true;
  // Realtime preview skips a field that is still being typed ("-", "1e").
  if (Lock_ && Lock_->isChecked() && CheckRangeInput(Input(), Image_.Visu.TransferType).Ok)
    PreviewClick();
}

// Validation uses the image's current transfer type. Only the first successful preview saves the
// visualization, so Cancel returns to the state before any preview, not the previous one. Answer_
// keeps the last applied choice for OK and equalizing.
bool TFormVisuRange::PreviewClick() {
  TAImage& img = Image_;
  const TRangeChoice c = CheckRangeInput(Input(), img.Visu.TransferType);
  if (!c.Ok) {
    if (Main_) Main_->ShowMessage(TMessageKind::Error, Tr("Visualization"), c.Message);
    return false;
  }
  if (!Saved_) {
    img.SaveVisualization();
    Saved_ = true;
  }
  ApplyRange(img, c.Mode, c.A, c.B, c.Type);
  Pending_ = false;
  Answer_ = c;
  if (Show_) Show_();
  return true;
}

bool TFormVisuRange::OkClick() {
  // accept can be reached again after closing; Done_ makes the repeat a no-op.
  if (Done_) return true;
  // When nothing changed since the last preview, Answer_ from that preview is used without
  // applying it again. Pending_ starts true, so OK without any preview always validates and
  // applies.
  if (Pending_ && !PreviewClick()) return false;
  const TRangeChoice& c = Answer_;
  // The texts are stored as typed, not as parsed numbers.
  if (Mode_ == TRangeMode::Percentage) gPercent[0] = Input().Low, gPercent[1] = Input().High;
  if (Mode_ == TRangeMode::Sigma) gSigma[0] = Input().Low, gSigma[1] = Input().High;
  if (Equalize_ && Main_)
    for (TFormChild* w : Main_->ImageWindows()) {
      TAstroDocument& other = w->Document();
      // Images are compared by address so the source image is skipped.
      if (&other.Image() == &Image_) continue;
      EqualizeVisualization(Image_, other.Image(), c.Mode, c.A, c.B);
      other.RefreshViews();
    }
  Done_ = true;
  QDialog::accept();
  return true;
}

// Routing accept through OkClick keeps the dialog open when a field is refused, because
// QDialog::accept runs only after success.
void TFormVisuRange::accept() { OkClick(); }

void TFormVisuRange::reject() {
  // A restore happens only if a preview saved the state, and never after OK; Answer_ is reset so
  // that Answer().Ok reads false.
  if (!Done_) {
    Done_ = true;
    Answer_ = TRangeChoice();
    if (Saved_) {
      Image_.RestoreVisualization();
      if (Show_) Show_();
    }
  }
  QDialog::reject();
}

void TFormVisuRange::EqualizeCommand(TFormMain* main) {
  if (!main) return;
  TFormChild* active = main->ActiveChild();
  // Both an active child and at least two image windows are required.
  if (!active || main->ImageWindows().size() < 2) {
    main->ShowMessage(TMessageKind::Information, Tr("Equalize visualization"),
                      Tr("Two images are required for this operation"));
    return;
  }
  TFormVisuRange dlg(main, active->Document(), true);
  dlg.exec();
}

// ============================================================================ view range, transfer

TDocumentTarget ActiveDocumentTarget(TFormMain* main) {
  // The active child is looked up on each call, not when the menu is built, so the items follow
  // window switches.
  return [main]() -> TAstroDocument* {
    TFormChild* c = main ? main->ActiveChild() : nullptr;
    return c ? &c->Document() : nullptr;
  };
}

void RunViewRangeCommand(TFormMain* main, TAstroDocument& doc, TViewRangeCommand command) {
  // "User defined" opens the dialog, which refreshes the views itself through Show_; the other
  // commands refresh them here.
  if (command == TViewRangeCommand::UserDefined) {
    TFormVisuRange d(main, doc, false);
    d.exec();
    return;
  }
  ApplyViewRangeCommand(doc.Image(), command);
  doc.RefreshViews();
}

void RunTransferCommand(TAstroDocument& doc, const TTransferItem& item) {
  ApplyTransferItem(doc.Image(), item);
  doc.RefreshViews();
}

void BuildViewRangeMenu(QMenu* menu, TFormMain* main, TDocumentTarget target, bool withKeys) {
  std::vector<std::pair<QAction*, TViewRangeCommand>> items;
  for (const TViewRangeItem& item : ViewRangeMenuItems()) {
    QAction* a = menu->addAction(TrQ(item.Caption));
    a->setObjectName(QString("Range") + item.Caption);
    a->setCheckable(true);
    if (withKeys) a->setShortcut(QKeySequence(item.Key));
    const TViewRangeCommand c = item.Command;
    QObject::connect(a, &QAction::triggered, menu, [main, target, c] {
      if (TAstroDocument* doc = target()) RunViewRangeCommand(main, *doc, c);
    });
    items.emplace_back(a, c);
  }
  // The pairs are copied into the lambda, so the vector going out of scope is harmless. With no
  // document every item is unchecked; otherwise only the item equal to CurrentViewRange is
  // checked, which may be "User defined".
  QObject::connect(menu, &QMenu::aboutToShow, menu, [target, items] {
    const TAstroDocument* doc = target();
    const TViewRangeCommand shown =
        doc ? CurrentViewRange(doc->Image()) : TViewRangeCommand::UserDefined;
    for (const auto& [a, c] : items) a->setChecked(doc && c == shown);
  });
}

void BuildTransferMenu(QMenu* menu, TDocumentTarget target, bool withKeys) {
  std::vector<std::pair<QAction*, TTransferItem>> items;
  for (const TTransferItem& item : TransferMenuItems()) {
    QAction* a = menu->addAction(TrQ(item.Caption));
    a->setObjectName(QString("Transfer") + item.Caption);
    // Auto items are plain commands and never show a check.
    a->setCheckable(!item.Auto);
    // An empty key string gets no shortcut.
    if (withKeys && *item.Key) a->setShortcut(QKeySequence(item.Key));
    QObject::connect(a, &QAction::triggered, menu, [target, item] {
      if (TAstroDocument* doc = target()) RunTransferCommand(*doc, item);
    });
    items.emplace_back(a, item);
  }
  QObject::connect(menu, &QMenu::aboutToShow, menu, [target, items] {
    const TAstroDocument* doc = target();
    for (const auto& [a, item] : items)
      a->setChecked(doc && TransferItemChecked(item, doc->Image().Visu.TransferType));
  });
}

// ============================================================================ palettes

QImage PaletteRamp(const TAPalette& palette, int w, int h) {
  // Sizes below 1 are raised to 1. The alpha byte is forced opaque below, and the level is clamped
  // to the 0..255 indices of Colors.
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    // Row y from the top shows the level at that height from the bottom.
    const int from = img.height() - 1 - y;
    // For h = 256: y = 0 gives from = 255 and level 255 (top), and y = 255 gives level 0 (bottom).
    // For a single row, the level is 0.
    const int level = img.height() > 1 ? Round(from * 255.0 / (img.height() - 1)) : 0;
    const QRgb c = 0xFF000000u | palette.Colors[size_t(std::clamp(level, 0, 255))];
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, c);
  }
  return img;
}

TPaletteMenu::TPaletteMenu(TFormMain* main)
    : TPaletteMenu(main, ActiveDocumentTarget(main), main) {}

TPaletteMenu::TPaletteMenu(TFormMain* main, TDocumentTarget target, QObject* parent)
    : QObject(parent), Main_(main), Target_(std::move(target)) {}

// An empty target makes every command do nothing.
TAstroDocument* TPaletteMenu::Active() const { return Target_ ? Target_() : nullptr; }

void TPaletteMenu::Build(QMenu* menu) {
  std::vector<std::pair<QAction*, int32_t>> checks;
  for (const TPaletteItem& item : PaletteMenuItems()) {
    QAction* a = menu->addAction(TrQ(item.Caption));
    a->setObjectName(QString("Palette") + item.Caption);
    a->setCheckable(true);
    checks.emplace_back(a, item.Type);
    // Only SawTooth needs a question before it builds, so it has its own handler; every other type
    // goes through Choose.
    if (item.Type == kPaletteSawTooth)
      connect(a, &QAction::triggered, this, &TPaletteMenu::SawTooth);
    else
      connect(a, &QAction::triggered, this, [this, t = item.Type] { Choose(t); });
  }
  menu->addSeparator();
  FileAction_ = menu->addAction(TrQ("-file-"));
  FileAction_->setCheckable(true);
  // "-file-" is checked when the palette came from a file (kPaletteFile).
  checks.emplace_back(FileAction_, kPaletteFile);
  connect(FileAction_, &QAction::triggered, this, &TPaletteMenu::LastFile);
  QAction* open = menu->addAction(TrQ("Open ..."));
  connect(open, &QAction::triggered, this, &TPaletteMenu::OpenFile);
  // Run at every showing and once now, so the items start out correct. "-file-" is hidden while no
  // last palette is recorded, and it shows only the file name.
  auto refresh = [this, checks] {
    const std::string& last = Options().Misc.LastPalette;
    FileAction_->setVisible(!last.empty());
    FileAction_->setText(QFileInfo(Q(last)).fileName());
    const TAstroDocument* doc = Active();
    for (const auto& [a, type] : checks)
      a->setChecked(doc && doc->Image().Visu.Palette.PaletteType == type);
  };
  connect(menu, &QMenu::aboutToShow, this, refresh);
  refresh();
}

void TPaletteMenu::Choose(int32_t type) {
  TAstroDocument* doc = Active();
  if (!doc) return;
  TAPalette& p = doc->Image().Visu.Palette;
  // PaletteAfterCommand decides the new type from the current one and the chosen one; BuildPalette
  // gets 0 as its second argument here.
  p.BuildPalette(PaletteAfterCommand(p.PaletteType, type), 0);
  doc->RefreshViews();
}

void TPaletteMenu::SawTooth() {
  TAstroDocument* doc = Active();
  if (!doc) return;
  // 4 is the default answer for both the hook and the input dialog.
  int32_t cycles = 4;
  bool ok = false;
  if (CyclesHook) {
    ok = CyclesHook(cycles);
  } else {
    cycles = QInputDialog::getInt(Main_, TrQ("SawTooth"), TrQ("Cycles") + " ?", 4, kMinCycles,
                                  kMaxCycles, 1, &ok);
  }
  if (!ok) return;
  // The range is checked again because a hook may return any value. CheckField is used only to
  // word the error message.
  if (cycles < kMinCycles || cycles > kMaxCycles) {
    Main_->ShowMessage(TMessageKind::Error, Tr("Palette"),
                       CheckField(Tr("Cycles"), std::to_string(cycles), kMinCycles, kMaxCycles,
                                  true)
                           .Message);
    return;
  }
  doc->Image().Visu.Palette.BuildPalette(kPaletteSawTooth, cycles);
  doc->RefreshViews();
}

bool LoadPaletteFile(TFormMain* main, const std::string& path, TAPalette& palette) {
  // The file is read into a temporary, so a failed load leaves palette as it was.
  TAPalette read;
  if (!read.LoadPalette(path)) {
    if (main) main->ShowMessage(TMessageKind::Error, Tr("Palette"), Tr("Incompatible file format"));
    return false;
  }
  palette.CopyFrom(read);
  // The path is recorded only after a successful load.
  Options().Misc.LastPalette = path;
  return true;
}

bool OpenPaletteFile(TFormMain* main, TAPalette& palette, const std::function<void()>& show,
                     const std::function<std::string()>& fileHook) {
  std::string path;
  if (fileHook) {
    path = fileHook();
  } else {
    // The picture shows each file as it is selected; Cancel gives back its palette.
    TAPalette before;
    // The palette as it was before the dialog, restored however the dialog ends.
    before.CopyFrom(palette);
    QFileDialog dlg(main, TrQ("Open ..."));
    // A Qt-drawn dialog has a layout that the ramp can be added to; if that layout is not a grid,
    // the ramp is simply not placed.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(QtFileFilters("Palette files *.pal|*.pal|Text files *.txt|*.txt"));
    std::string folder;
    // When the folder cannot be resolved, the exception is swallowed and the dialog starts from an
    // empty directory.
    try {
      folder = Options().UserSubfolder(TUserFolder::Palette).string();
    } catch (const std::exception&) {
    }
    dlg.setDirectory(Q(folder));
    // The ramp of the selected file beside the list.
    auto* ramp = new QLabel(&dlg);
    ramp->setFixedSize(24, 256);
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
      grid->addWidget(ramp, 0, grid->columnCount(), grid->rowCount(), 1);
    // The captured references stay valid because the dialog runs modally within this scope. A file
    // that fails to load clears the ramp and keeps the last previewed palette.
    QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&palette, &show, ramp](const QString& file) {
      TAPalette p;
      if (p.LoadPalette(file.toStdString())) {
        ramp->setPixmap(QPixmap::fromImage(PaletteRamp(p, ramp->width(), ramp->height())));
        palette.CopyFrom(p);
        if (show) show();
      } else {
        ramp->clear();
      }
    });
    const bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    // The restore always runs, even on OK; the chosen file is then loaded anew below through
    // LoadPaletteFile, which also records it as the last palette.
    palette.CopyFrom(before);
    if (show) show();
    if (ok) path = dlg.selectedFiles().first().toStdString();
  }
  // An empty path means Cancel, in the dialog or from the hook.
  if (path.empty() || !LoadPaletteFile(main, path, palette)) return false;
  if (show) show();
  return true;
}

bool TPaletteMenu::LoadFile(const std::string& path) {
  TAstroDocument* doc = Active();
  if (!doc || !LoadPaletteFile(Main_, path, doc->Image().Visu.Palette)) return false;
  doc->RefreshViews();
  return true;
}

void TPaletteMenu::LastFile() {
  // Does nothing while no palette file has been recorded.
  if (!Options().Misc.LastPalette.empty()) LoadFile(Options().Misc.LastPalette);
}

void TPaletteMenu::OpenFile() {
  TAstroDocument* doc = Active();
  if (!doc) return;
  // The lambda holds the document pointer taken now, so previews refresh this document even if
  // another window becomes active.
  OpenPaletteFile(Main_, doc->Image().Visu.Palette, [doc] { doc->RefreshViews(); }, FileHook);
}

}  // namespace orlu
