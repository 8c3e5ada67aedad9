// The photometry window on the offscreen platform: the fit on opening, OK keeping the
// calibration and marking the image modified, Cancel putting back the stars and the whole
// earlier calibration, the linear switch, the B-V range, the polynomial files, the
// instrumental magnitude, the converter and the Tools menu command.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "OpWindowsFixture.h"
#include "commands/QVMaster.h"
#include "dialogs/fPhotom.h"
#include "document/uAstroDoc.h"
#include "stars/uPhotometry.h"

namespace orlu {
namespace {

double MagAt(double zp, double f) { return zp - 2.5 * std::log10(f); }

class PhotomWindow : public OpWindowTest {
 protected:
  // Every test starts from the non-linear fit, an O-C limit of 0.8 and no file hook, so options
  // one test changes (the linear switch is remembered even on Cancel) do not reach the next.
  void SetUp() override {
    OpWindowTest::SetUp();
    Options().Misc.LinearPhotometry = false;
    Options().PlateSolve.OCPhoto = 0.8;
    TFormPhotom::FileHook = nullptr;
  }
  // The hook is cleared because tests give it lambdas that hold locals by reference, such as the
  // chosen path, which would dangle after the test.
  void TearDown() override {
    if (Win) Win->close();
    TFormPhotom::FileHook = nullptr;
    OpWindowTest::TearDown();
  }

  // Five references on zero point 21 (one of them 2 magnitudes off) and one plain star.
  TAstroDocument& DocWithReferences() {
    TAstroDocument& doc = NewDoc();
    // The earlier calibration (17.25, -0.5) differs from what the fit finds (21, -2.5), so the
    // Cancel tests can tell whether it was put back.
    doc.Image().HasPoly = 1;
    doc.Image().Poly0 = 17.25;
    doc.Image().Poly1 = -0.5;
    // Each flux is three times the last, so the exact magnitudes on zero point 21 run 13.5, about
    // 12.31, 11.11, 9.92 and 8.73.
    const double fluxes[] = {1000, 3000, 9000, 27000, 81000};
    for (int i = 0; i < 5; ++i) {
      TStarItem s = InitStar(5 + i, 5 + i, 0, 8, 2, 6);
      s.Flux = fluxes[i];
      // Only star 2 (flux 9000) is shifted; its residual of 2 is above the 0.8 limit from SetUp,
      // so the fit drops it, while a limit of 5 keeps it.
      s.Mag = MagAt(21, fluxes[i]) + (i == 2 ? 2.0 : 0.0);
      s.HasMag = true;
      s.RefPhotometric = true;
      doc.Stars.Add(s);
    }
    // Not a reference and without a magnitude; it only shows that the fit gives magnitudes to the
    // other stars.
    TStarItem other = InitStar(30, 20, 0, 8, 2, 6);
    other.Flux = 10000;
    doc.Stars.Add(other);
    return doc;
  }

  TFormPhotom& Open(TAstroDocument& doc) {
    // The window is kept in the fixture so that TearDown closes it even when a check fails.
    Win = new TFormPhotom(Main->Master());
    Win->OpenFor(doc);
    Win->show();
    // Typed edits need the window active: the field being typed in keeps its text.
    Win->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Win));
    QApplication::processEvents();
    return *Win;
  }

  std::string Path(const char* name) { return Dir.filePath(name).toStdString(); }

  TFormPhotom* Win = nullptr;
};

TEST_F(PhotomWindow, OpeningFitsAndDropsTheDiscrepantReference) {
  TAstroDocument& doc = DocWithReferences();
  TFormPhotom& w = Open(doc);
  EXPECT_EQ(doc.PhotometryOpen, 1);
  EXPECT_EQ(w.windowTitle(), "Photometry");
  EXPECT_EQ(w.Label1->text(), "Total stars :   6");
  // Four references kept out of five: the shifted one was dropped.
  EXPECT_EQ(w.Label2->text(), "Reference stars :   4 / 5");
  EXPECT_FALSE(doc.Stars.Item(2)->RefPhotometric);
  EXPECT_TRUE(doc.HasPoly());
  EXPECT_NEAR(doc.Image().Poly0, 21, 1e-6);
  EXPECT_EQ(w.EdPoly0->text(), "21");
  EXPECT_EQ(w.EdPoly1->text(), "-2.5");
  EXPECT_FALSE(w.EdPoly0->isReadOnly());
  EXPECT_TRUE(w.ButOk->isEnabled());
  // The residuals of the four kept references, all zero because they lie exactly on zero point 21
  // and slope -2.5.
  EXPECT_EQ(w.MemoOC->toPlainText(), "0.00 0.00 0.00 \n0.00 ");
  // The other star got its magnitude; the converter shows the option's test value.
  EXPECT_DOUBLE_EQ(doc.Stars.Item(5)->Mag, 11.0);
  EXPECT_EQ(w.EdVal->text(), "10000");
  EXPECT_EQ(w.EdMag->text(), "11.0");
  EXPECT_EQ(w.CBLinear->text(), "Linear ( k2 = -2.5 )");
}

TEST_F(PhotomWindow, CancelPutsBackStarsAndTheWholeCalibration) {
  TAstroDocument& doc = DocWithReferences();
  // Starting unmodified lets the loop check that Cancel leaves no modification behind.
  doc.MarkUnmodified();
  TFormPhotom& w = Open(doc);
  // Proves that opening changed the calibration, so the restore checks below cannot pass without
  // Cancel doing anything.
  ASSERT_NE(doc.Image().Poly0, 17.25);
  // The first pass closes with the Cancel button and the second with Escape, so the window has to
  // be opened again before the second pass.
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "Cancel");
    if (!w.isVisible()) {
      w.OpenFor(doc);
      w.show();
    }
    if (byKey) QTest::keyClick(&w, Qt::Key_Escape);
    else QTest::mouseClick(w.ButCancel, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_EQ(doc.PhotometryOpen, 0);
    EXPECT_EQ(doc.Image().HasPoly, 1);
    EXPECT_EQ(doc.Image().Poly0, 17.25);
    EXPECT_EQ(doc.Image().Poly1, -0.5);
    EXPECT_TRUE(doc.Stars.Item(2)->RefPhotometric);
    // The plain star had no magnitude before opening, so the one the fit gave it is taken away
    // again.
    EXPECT_FALSE(doc.Stars.Item(5)->HasMag);
    EXPECT_FALSE(doc.IsModified());
  }
}

TEST_F(PhotomWindow, OkKeepsTheCalibrationAndMarksModified) {
  TAstroDocument& doc = DocWithReferences();
  doc.MarkUnmodified();
  TFormPhotom& w = Open(doc);
  // A limit of 0.5 still drops the reference that is 2 magnitudes off; OK keeps it as the option.
  w.EdOC->setValue(0.5);
  QTest::mouseClick(w.ButOk, Qt::LeftButton);
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.PhotometryOpen, 0);
  EXPECT_EQ(doc.Image().HasPoly, 1);
  EXPECT_NEAR(doc.Image().Poly0, 21, 1e-6);
  EXPECT_FALSE(doc.Stars.Item(2)->RefPhotometric);
  EXPECT_DOUBLE_EQ(doc.Stars.Item(5)->Mag, 11.0);
  EXPECT_EQ(Options().PlateSolve.OCPhoto, 0.5);
  // The converter's flux is kept in the options on OK.
  EXPECT_EQ(Options().Misc.ADUTestPhotometry, 10000);
}

TEST_F(PhotomWindow, NoReference) {
  TAstroDocument& doc = NewDoc();
  TFormPhotom& w = Open(doc);
  // With no reference there is nothing to fit: the limit and OK are off and the coefficients are
  // read-only, with no message, unlike the singular case.
  EXPECT_FALSE(w.EdOC->isEnabled());
  EXPECT_FALSE(w.ButOk->isEnabled());
  EXPECT_EQ(w.Label2->text(), "Reference stars :   0");
  EXPECT_EQ(w.EdPoly0->text(), "0");
  EXPECT_TRUE(w.EdPoly0->isReadOnly());
  EXPECT_FALSE(doc.HasPoly());
  EXPECT_TRUE(Messages.empty());
}

TEST_F(PhotomWindow, SingularFitTellsAndCancelRestores) {
  TAstroDocument& doc = NewDoc();
  // Both references have the same flux 1000 but different magnitudes, so only one flux value is
  // known and the slope cannot be found.
  for (double mag : {14.0, 14.3}) {
    TStarItem s = InitStar(5, 5, 0, 8, 2, 6);
    s.Flux = 1000;
    s.Mag = mag;
    s.HasMag = s.RefPhotometric = true;
    doc.Stars.Add(s);
  }
  TFormPhotom& w = Open(doc);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Photometry|Error: no solutions");
  EXPECT_FALSE(doc.HasPoly());
  EXPECT_TRUE(w.EdPoly0->isReadOnly());
  QTest::mouseClick(w.ButCancel, Qt::LeftButton);
  EXPECT_FALSE(doc.HasPoly());  // as before opening
}

TEST_F(PhotomWindow, LinearSwitchRefitsWithFixedSlope) {
  TAstroDocument& doc = DocWithReferences();
  TFormPhotom& w = Open(doc);
  QTest::mouseClick(w.CBLinear, Qt::LeftButton);
  ASSERT_TRUE(w.CBLinear->isChecked());
  EXPECT_EQ(w.EdPoly1->text(), "-2.5");
  // The references already lie on slope -2.5, so fixing the slope leaves the zero point at 21.
  EXPECT_DOUBLE_EQ(doc.Image().Poly1, kLinearPoly1);
  EXPECT_NEAR(doc.Image().Poly0, 21, 1e-9);
  QTest::mouseClick(w.ButCancel, Qt::LeftButton);
  EXPECT_TRUE(Options().Misc.LinearPhotometry);  // remembered however the window closed
}

TEST_F(PhotomWindow, UserLimitRefits) {
  TAstroDocument& doc = DocWithReferences();
  TFormPhotom& w = Open(doc);
  // A limit above the wrong reference's residual keeps it.
  w.EdOC->setFocus();
  // Selecting all first makes the typed "5" replace the value; processing events lets the change
  // refit.
  w.EdOC->selectAll();
  QTest::keyClicks(w.EdOC, "5");
  QApplication::processEvents();
  EXPECT_EQ(w.EdOC->value(), 5);
  EXPECT_TRUE(doc.Stars.Item(2)->RefPhotometric);
  // When every reference is kept the label shows only the count, without the "/ total" part.
  EXPECT_EQ(w.Label2->text(), "Reference stars :   5");
}

TEST_F(PhotomWindow, ColourRange) {
  TAstroDocument& doc = DocWithReferences();
  // Only stars 0, 1 and 3 are given a B-V.
  doc.Stars.Item(0)->BV = 0.5f;
  doc.Stars.Item(1)->BV = -0.1f;
  doc.Stars.Item(3)->BV = 0.2f;
  TFormPhotom& w = Open(doc);
  EXPECT_TRUE(w.ButBV->isVisible());  // some star has a B-V
  w.EdBVMin->setValue(-0.2);
  w.EdBVMax->setValue(0.5);
  QTest::mouseClick(w.ButBV, Qt::LeftButton);
  EXPECT_TRUE(w.PanBV->isVisible());
  EXPECT_TRUE(w.ButBV->isChecked());
  // The upper bound shows its sign.
  EXPECT_EQ(w.EdBVMax->text(), "+0.50");
  // Stars 0, 1, 3 are in the range (0.5 at its very end); 2 and 4 have no B-V.
  EXPECT_TRUE(doc.Stars.Item(0)->RefPhotometric);
  EXPECT_TRUE(doc.Stars.Item(1)->RefPhotometric);
  EXPECT_TRUE(doc.Stars.Item(3)->RefPhotometric);
  EXPECT_FALSE(doc.Stars.Item(4)->RefPhotometric);
  EXPECT_EQ(w.Label2->text(), "Reference stars :   3 / 5");
  // The second click hides the panel and the range stops applying, so star 4 counts as a reference
  // again.
  QTest::mouseClick(w.ButBV, Qt::LeftButton);
  EXPECT_FALSE(w.PanBV->isVisible());
  EXPECT_TRUE(doc.Stars.Item(4)->RefPhotometric);
}

// The B-V bounds print their sign once: a negative zero (typed "-0") is not "+-0.00".
TEST(SignedSpinBox, PrintsOneSign) {
  TSignedSpinBox e;
  e.setDecimals(2);
  const struct {
    double Value;
    const char* Text;
  } cases[] = {{0.5, "+0.50"}, {-0.2, "-0.20"}, {0, "+0.00"}, {-0.0, "-0.00"}, {-0.001, "-0.00"}};
  for (const auto& c : cases) EXPECT_EQ(e.textFromValue(c.Value), c.Text) << c.Value;
}

TEST_F(PhotomWindow, CtrlClickOnOCShowsTheColourRange) {
  TAstroDocument& doc = DocWithReferences();  // no star has a B-V
  TFormPhotom& w = Open(doc);
  EXPECT_FALSE(w.ButBV->isVisible());
  QTest::mouseClick(w.LabelOC, Qt::LeftButton);  // without Ctrl: nothing
  EXPECT_FALSE(w.PanBV->isVisible());
  // The Ctrl-click on the O-C label shows the colour controls even though no star has a B-V.
  QTest::mouseClick(w.LabelOC, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(w.ButBV->isVisible());
  EXPECT_TRUE(w.PanBV->isVisible());
  // No reference has a B-V: fewer than 2 in the range, the stars stay as they were.
  EXPECT_EQ(doc.Stars.CountRefPhotometric(), 5);
}

TEST_F(PhotomWindow, PolynomialFiles) {
  TAstroDocument& doc = DocWithReferences();
  TFormPhotom& w = Open(doc);
  std::string chosen = Path("cal");
  // The bool argument is ignored; both Save and Open get whatever path the test chose last.
  TFormPhotom::FileHook = [&chosen](bool) { return chosen; };
  QTest::mouseClick(w.ButSave, Qt::LeftButton);
  // The saved file was chosen without an extension, so it is read back as cal.ppo.
  const TPhotometryFile saved = ReadPhotometryFile(Path("cal.ppo"));  // default extension
  ASSERT_TRUE(saved.Ok);
  EXPECT_NEAR(saved.Poly0, 21, 1e-9);
  {
    std::ofstream f(Path("other.ppo"), std::ios::binary);
    // A first line followed by two coefficients, with CRLF line ends; with these coefficients the
    // plain star's magnitude becomes exactly 10.
    f << "anything\r\n 2.00000000000000E+0001\r\n-1.08573620475813E+0000\r\n";
  }
  chosen = Path("other.ppo");
  QTest::mouseClick(w.ButOpen, Qt::LeftButton);
  EXPECT_EQ(doc.Image().Poly0, 20);
  EXPECT_EQ(w.EdPoly0->text(), "20");
  EXPECT_DOUBLE_EQ(doc.Stars.Item(5)->Mag, 10.0);
  {
    std::ofstream f(Path("bad.ppo"), std::ios::binary);
    // A file that is not in the layout the window expects.
    f << "x\n19\n";
  }
  chosen = Path("bad.ppo");
  QTest::mouseClick(w.ButOpen, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 1u);
  // The message joins the reason and the chosen path with a carriage return.
  EXPECT_EQ(Messages[0], "Error|Incompatible file format\r" + chosen);
  EXPECT_EQ(doc.Image().Poly0, 20);  // nothing taken from the bad file
  // Saving into a folder that does not exist fails with its own message.
  chosen = Path("no/such/folder/x.ppo");
  QTest::mouseClick(w.ButSave, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[1], "Error|Cannot write file to disk");
}

TEST_F(PhotomWindow, InstrumentalMagnitudeAndTypedCoefficients) {
  TAstroDocument& doc = NewDoc();
  TStarItem s = InitStar(5, 5, 0, 8, 2, 6);
  s.Flux = 10000;
  doc.Stars.Add(s);
  // Starting with UsePoly at 0 lets the test see that the instrumental button switches it on.
  doc.UsePoly = 0;
  TFormPhotom& w = Open(doc);
  QTest::mouseClick(w.ButInstMag, Qt::LeftButton);
  EXPECT_TRUE(doc.HasPoly());
  EXPECT_EQ(doc.UsePoly, 1);
  EXPECT_EQ(doc.Image().Poly0, 24);
  // The instrumental zero point 24 with flux 10000 gives 24 - 2.5 × 4 = 14.
  EXPECT_DOUBLE_EQ(doc.Stars.Item(0)->Mag, 14.0);
  EXPECT_EQ(w.EdPoly0->text(), "24");
  // k1 typed: the star follows; the text typed stays as typed.
  w.EdPoly0->setFocus();
  w.EdPoly0->selectAll();
  // The half-typed "25." already reads as 25, so the star follows at 25 - 10 = 15 while the field
  // keeps the text as typed.
  QTest::keyClicks(w.EdPoly0, "25.");
  EXPECT_EQ(w.EdPoly0->text(), "25.");
  EXPECT_EQ(doc.Image().Poly0, 25);
  EXPECT_DOUBLE_EQ(doc.Stars.Item(0)->Mag, 15.0);
  // The converter both ways.
  w.EdVal->setFocus();
  w.EdVal->selectAll();
  QTest::keyClicks(w.EdVal, "100");
  // 100 ADU gives 25 - 2.5 × 2 = 20.0.
  EXPECT_EQ(w.EdMag->text(), "20.0");
  w.EdMag->setFocus();
  w.EdMag->selectAll();
  QTest::keyClicks(w.EdMag, "17.5");
  EXPECT_EQ(w.EdVal->text(), "1000");  // 10^((25 - 17.5)/2.5)
  QTest::mouseClick(w.ButOk, Qt::LeftButton);
  // The k1 of the instrumental calibration is offered next time.
  EXPECT_EQ(w.InstrumentalZero(), 25);
}

TEST_F(PhotomWindow, HelpOpensThePhotometryPageAndKeepsTheWindow) {
  TFormPhotom& w = Open(DocWithReferences());
  std::vector<std::string> urls;
  // The hook holds the local list by reference, so it is cleared as soon as the click is done.
  Main->UrlHook = [&urls](const std::string& u) { urls.push_back(u); };
  QTest::mouseClick(w.ButHe, Qt::LeftButton);
  Main->UrlHook = nullptr;
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].ends_with("/star-list.html#photometry")) << urls[0];
  EXPECT_TRUE(w.isVisible());
  QTest::mouseClick(w.ButCancel, Qt::LeftButton);
}

TEST_F(PhotomWindow, ToolsMenuOpensTheWindowModally) {
  TAstroDocument& doc = DocWithReferences();
  QAction* item = Main->findChild<QAction*>("Photometry1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().remove(QChar('&')).toStdString(), "Photometry");
  bool seen = false;
  // A zero timer runs inside the modal event loop that trigger starts, so it sees the open window
  // and cancels it; trigger returns only after the window has closed.
  QTimer::singleShot(0, [&] {
    auto* w = Main->findChild<TFormPhotom*>("FormPhotom");
    seen = w && w->isVisible() && w->isModal() && doc.PhotometryOpen == 1;
    if (w) QTest::mouseClick(w->ButCancel, Qt::LeftButton);
  });
  item->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(doc.PhotometryOpen, 0);
  // Cancel put back the earlier calibration.
  EXPECT_EQ(doc.Image().Poly0, 17.25);
}

}  // namespace
}  // namespace orlu
