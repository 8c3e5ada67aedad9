// "Align": the method of the alignment and its options, for the "Align" step. The rules of
// what each method shows and what OK keeps live with the operation (processing/IPAlign).
#pragma once

#include <QDialog>

#include <array>
#include <functional>

#include "processing/IPAlign.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace orlu {

class TAstroDocument;

class TFormAlign : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAlign(QWidget* parent);
  // FormShow: the fields from s; with a document the points are limited to its size. Unless
  // s came from a stored step, the points are taken from the document (its marked points or
  // its selection), or without one the points remembered from the last two marked points.
  void Setup(const TAlignSettings& s, const TAstroDocument* doc);
  TAlignSettings Settings() const;
  // The enable and visibility rules of the method and check boxes.
  void RGMethodClick();
  // The points from the document's marked points, else from its selection's corners;
  // without a document the remembered ones.
  void ButFromImageClick();
  // Keeps the options for the next time and closes with OK.
  void ButOKClick();
  // Test hook: called instead of the modal loop; its result is the dialog's.
  static inline std::function<bool(TFormAlign&)> Hook;
  bool Execute();

  std::array<QRadioButton*, kAlignMethodCount> RBMet{};
  QGroupBox* GBOpt1 = nullptr;
  QGroupBox* GBOpt2 = nullptr;
  QLabel* LabRef1 = nullptr;
  QLabel* LabRef2 = nullptr;
  QDoubleSpinBox* EdX1 = nullptr;
  QDoubleSpinBox* EdY1 = nullptr;
  QDoubleSpinBox* EdX2 = nullptr;
  QDoubleSpinBox* EdY2 = nullptr;
  QSpinBox* EdR1 = nullptr;
  QSpinBox* EdR2 = nullptr;
  QCheckBox* CBStarShape = nullptr;
  QPushButton* ButFromImage = nullptr;
  QCheckBox* CBDistort = nullptr;
  QComboBox* CBOrder = nullptr;
  QCheckBox* CBCustom = nullptr;
  QSpinBox* EdStars = nullptr;
  QDoubleSpinBox* EdRotation = nullptr;
  QDoubleSpinBox* EdScale = nullptr;
  QDoubleSpinBox* EdAdu = nullptr;
  QDoubleSpinBox* EdFWMin = nullptr;
  QDoubleSpinBox* EdFWMax = nullptr;
  QCheckBox* CBLandscape = nullptr;
  QPushButton* ButOK = nullptr;
  QPushButton* ButCa = nullptr;
  QPushButton* ButHe = nullptr;

 private:
  const TAstroDocument* Doc_ = nullptr;
};

// The "Align" dialog of owner (made on first use) for the step's settings: true when
// accepted, settings then holding the answers.
bool AskAlignDialog(QWidget* owner, TAlignSettings& settings, TAstroDocument* doc);

}  // namespace orlu
