// The "Formula" window on the offscreen platform: reached from the Processing menu, it shows
// the colour split, previews from the image as it was, refuses a formula that does not
// compile without closing, keeps one step and stores the text on OK, and gives the image
// back on Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "commands/QVMaster.h"
#include "image/ImaColor.h"
#include "opwindows/fFormula.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "AppTestHelpers.h"

using namespace orlu;

namespace {

class FormulaWindow : public test::MainWindowFixture {
 protected:
  void CloseWindows() override {
    if (TFormFormula* w = TFormFormula::Current()) w->CancelClick();
  }

  // A 20 × 10 image whose pixel (x, y) holds x + 100 y.
  TAstroDocument* NewDoc(bool colour) {
    TAstroDocument* d = M->Image->New(20, 10, colour);
    if (!d) return nullptr;
    TAImage& img = d->Image();
    for (TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()})
      if (p)
        for (int32_t i = 0; i < p->Count; ++i) p->Data[i] = float(i % 20 + 100 * (i / 20));
    d->RefreshStats();
    Main->Activate(*M->WindowOf(d));
    QApplication::processEvents();
    return d;
  }

  static std::vector<float> Pixels(const TBWImage& p) { return {p.Data, p.Data + p.Count}; }
};

TEST_F(FormulaWindow, MenuOpensItWithTheSplitAndPreviewThenCancelGivesTheImageBack) {
  TAstroDocument* d = NewDoc(true);
  ASSERT_NE(d, nullptr);
  const std::vector<float> red = Pixels(*d->Image().RedPlane);
  Options().Formula.ID = 6;  // "v*2.3 : v : v*1.5"
  QAction* item = nullptr;
  for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
    if (a->objectName() == "Formula1") item = a;
  ASSERT_NE(item, nullptr);
  int32_t plain = 0;
  for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
    plain += a->text().remove('&') == item->text().remove('&');
  EXPECT_EQ(plain, 1) << "one menu item, the window's";
  item->trigger();
  TFormFormula* w = TFormFormula::Current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Formula [7]");
  EXPECT_EQ(w->SplitLabel()->text(), "red = v*2.3\ngreen = v\nblue = v*1.5");
  ASSERT_TRUE(w->PreviewClick());
  EXPECT_EQ(d->Image().RedPlane->Data[21], float(double(red[21]) * 2.3));
  // A second preview starts from the image as it was.
  ASSERT_TRUE(w->PreviewClick());
  EXPECT_EQ(d->Image().RedPlane->Data[21], float(double(red[21]) * 2.3));
  w->CancelClick();
  QApplication::processEvents();
  EXPECT_EQ(TFormFormula::Current(), nullptr);
  EXPECT_EQ(Pixels(*d->Image().RedPlane), red);
  EXPECT_EQ(d->Image().History.Count(), 0);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(FormulaWindow, BadFormulaStaysOpenAndOkKeepsOneStep) {
  TAstroDocument* d = NewDoc(false);
  ASSERT_NE(d, nullptr);
  const std::vector<float> before = Pixels(*d->Image().MainPlane);
  TFormFormula* w = TFormFormula::Open(*M, d);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TFormFormula::Open(*M, d), nullptr) << "one live window at a time";
  w->TextEdit()->setPlainText("v * (");
  EXPECT_EQ(w->SplitLabel()->text(), "grey = v * (");
  EXPECT_FALSE(w->OkClick());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Formula|Syntax error", 0), 0u) << Messages[0];
  EXPECT_EQ(TFormFormula::Current(), w) << "still open";
  EXPECT_EQ(Pixels(*d->Image().MainPlane), before);
  EXPECT_EQ(Options().Formula.F0, TFormulaOptions().F0) << "nothing stored";
  w->TextEdit()->setPlainText("v(x - 1, y) + 1000\n\n; shift");
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(TFormFormula::Current(), nullptr);
  EXPECT_EQ(d->Image().MainPlane->Data[5], before[4] + 1000);
  ASSERT_EQ(d->Image().History.Count(), 1);
  EXPECT_EQ(d->Image().History.Item(0)->Code, ocFormula);
  EXPECT_EQ(Options().Formula.F0, "v(x - 1, y) + 1000`|`|; shift");
  EXPECT_TRUE(d->CanUndo());
}

}  // namespace
