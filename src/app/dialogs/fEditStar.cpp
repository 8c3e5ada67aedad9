/*
 * The star editor fills its fields from StarEditFields and, on OK, has Take collect them into a
 * TStarEditFields that ApplyStarEdit checks and writes into a star. accept works on a copy of
 * Star_, so a rejected field leaves both Star_ and the dialog as they were; Result gives the star
 * after OK.
 */
#include "dialogs/fEditStar.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "base/Translate.h"
#include "logic/StarWindowLogic.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TFormEditStar::TFormEditStar(QWidget* parent, const TStarItem& star)
    : QDialog(parent), Star_(star) {
  setObjectName("FormEditStar");
  setWindowTitle(TrQ("Edit star"));
  const TStarEditFields f = StarEditFields(star);
  auto* form = new QFormLayout;
  // snprintf truncates to the 96-byte buffer rather than overflowing it. %.9g prints the flux with
  // at most nine significant digits.
  char where[96];
  std::snprintf(where, sizeof where, "Xc = %.2f   Yc = %.2f   ADU = %.9g", double(star.Xc),
                double(star.Yc), star.Flux);
  form->addRow(new QLabel(QString::fromLatin1(where), this));
  EdName = new QLineEdit(Q(f.Name), this);
  EdName->setMaxLength(31);
  form->addRow(TrQ("Name"), EdName);
  EdRA = new QLineEdit(Q(f.RA), this);
  EdRA->setPlaceholderText("hh mm ss.sss");
  form->addRow(TrQ("R.A."), EdRA);
  EdDec = new QLineEdit(Q(f.Dec), this);
  EdDec->setPlaceholderText("+dd mm ss.ss");
  form->addRow(TrQ("DEC"), EdDec);
  EdMag = new QLineEdit(Q(f.Mag), this);
  form->addRow(TrQ("Mag."), EdMag);
  EdBV = new QLineEdit(Q(f.BV), this);
  form->addRow("B-V", EdBV);
  CBRefA = new QCheckBox(TrQ("Astrometric reference"), this);
  CBRefA->setChecked(f.RefAstrometric);
  CBRefP = new QCheckBox(TrQ("Photometric reference"), this);
  CBRefP->setChecked(f.RefPhotometric);
  form->addRow(CBRefA);
  form->addRow(CBRefP);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addWidget(buttons);
}

bool TFormEditStar::Take(TStarItem& star) {
  TStarEditFields f;
  f.Name = EdName->text().toStdString();
  f.RA = EdRA->text().toStdString();
  f.Dec = EdDec->text().toStdString();
  f.Mag = EdMag->text().toStdString();
  f.BV = EdBV->text().toStdString();
  f.RefAstrometric = CBRefA->isChecked();
  f.RefPhotometric = CBRefP->isChecked();
  std::string bad;
  // On failure, bad names the wrong field. It goes to BadFieldHook when set; otherwise it is
  // translated and shown as the warning's title.
  if (ApplyStarEdit(star, f, bad)) return true;
  if (BadFieldHook)
    BadFieldHook(bad);
  else
    QMessageBox::warning(this, Q(Tr(bad.c_str())), TrQ("Incorrect value"));
  return false;
}

void TFormEditStar::accept() {
  // A wrong field keeps the dialog open on it.
  TStarItem s = Star_;
  if (!Take(s)) return;
  Star_ = s;
  QDialog::accept();
}

}  // namespace orlu
