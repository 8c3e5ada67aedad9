// The astrometry window on the offscreen platform, on a synthetic field whose reference
// stars carry the sky positions of a known gnomonic solution: the solve on opening, the
// controls each reference count allows, the automatic O−C limit, the distortion fit, OK
// and Cancel (and Esc), the converter both ways, the polynomial files and the Tools menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include "OpWindowsFixture.h"
#include "astrometry/uPlateSolve.h"
#include "commands/QVMaster.h"
#include "dialogs/fAstrom.h"
#include "document/uAstroDoc.h"
#include "wcs/ImaWCS.h"

namespace orlu {
namespace {

constexpr double kDeg = std::numbers::pi / 180;
constexpr int32_t kW = 200, kH = 150;

// The field's true solution: 1.5"/pixel, turned by 20°, reference pixel at the centre the
// window's "Center plate" defaults to, so that a fit of exact references gives it back.
TWcs TrueWcs(double a20 = 0) {
  TWcs w;
  w.RA0 = 150 * kDeg;
  w.Dec0 = 30 * kDeg;
  w.X0 = 0.5 * (kW - 1);
  w.Y0 = 0.5 * (kH - 1);
  const double s = 1.5 / 3600 * kDeg, c = std::cos(20 * kDeg), n = std::sin(20 * kDeg);
  w.CD11 = -s * c;
  w.CD12 = s * n;
  w.CD21 = s * n;
  w.CD22 = s * c;
  if (a20 != 0) {
    // A quadratic distortion of a few pixels at the corners.
    w.SipA.Coef[4] = a20;
    w.SipB.Coef[5] = a20;
    w.HasSIP = true;
  }
  w.UpdateDerived();
  return w;
}

// A different earlier solution, with the flag that the window must put back on Cancel.
TWcs EarlierWcs() {
  TWcs w;
  w.InitWCS(kW, kH);
  w.RA0 = 10 * kDeg;
  w.CD11 = -2e-5;
  w.UpdateDerived();
  return w;
}

struct TStarSnapshot {
  int32_t Id;
  float Xc, Yc, ErrPos;
  double RA, Dec;
  bool HasRADec, Ref;
  bool operator==(const TStarSnapshot&) const = default;
};

std::vector<TStarSnapshot> Snapshot(const TStarList& l) {
  std::vector<TStarSnapshot> v;
  for (const TStarItem& s : l.Items())
    v.push_back({s.Id, s.Xc, s.Yc, s.ErrPos, s.RA, s.Dec, s.HasRADec, s.RefAstrometric});
  return v;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AstromWindow : public OpWindowTest {
 protected:
  void SetUp() override {
    OpWindowTest::SetUp();
    Options().PlateSolve.OCAstro = 1.25;
    TFormAstrom::FileHook = nullptr;
  }
  void TearDown() override {
    if (Win && Win->isVisible()) Win->close();
    TFormAstrom::FileHook = nullptr;
    OpWindowTest::TearDown();
  }

  // refs references spread over the field (their sky positions from truth; the one at
  // index offIndex moved offDec arc seconds north), then two stars without sky positions.
  // The image holds the earlier solution, sky coordinates of measurements switched off.
  TAstroDocument& Field(int32_t refs, const TWcs& truth = TrueWcs(), int32_t offIndex = -1,
                        double offDec = 0) {
    TAstroDocument& doc = NewDoc(kW, kH);
    doc.Image().HasWcs = 1;
    doc.Image().Wcs = EarlierWcs();
    doc.UseWcs = 0;
    for (int32_t i = 0; i < refs; ++i) {
      // Points on a skewed lattice: never three on a line among the first three.
      const int32_t x = 12 + (i * 37) % 176, y = 10 + (i * 53 + i * i * 7) % 130;
      TStarItem s = InitStar(x, y, 0, 8, 2, 6);
      s.Xc = float(x + 0.25);
      s.Yc = float(y - 0.125);
      truth.PixelToSkyDeg(s.Xc, s.Yc, s.RA, s.Dec);
      if (i == offIndex) s.Dec += offDec / 3600;
      s.HasRADec = true;
      s.RefAstrometric = true;
      doc.Stars.Add(s);
    }
    for (int32_t i = 0; i < 2; ++i) doc.Stars.Add(InitStar(30 + 50 * i, 70, 0, 8, 2, 6));
    doc.MarkUnmodified();
    return doc;
  }

  TFormAstrom& Open(TAstroDocument& doc) {
    if (!Win) Win = new TFormAstrom(Main->Master());
    Win->OpenFor(doc);
    Win->show();
    // Edits by the user need the window active: the change events look at the focus.
    Win->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Win));
    QApplication::processEvents();
    return *Win;
  }

  // The largest distance in arc seconds between two solutions over the image's corners and
  // centre.
  static double Distance(const TWcs& a, const TWcs& b) {
    double worst = 0;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {kW - 1.0, 0.0}, {0.0, kH - 1.0},
                        {kW - 1.0, kH - 1.0}, {100.0, 75.0}}) {
      double ra1, de1, ra2, de2;
      a.PixelToSkyDeg(x, y, ra1, de1);
      b.PixelToSkyDeg(x, y, ra2, de2);
      worst = std::max(worst, std::hypot((ra1 - ra2) * std::cos(de1 * kDeg), de1 - de2) * 3600);
    }
    return worst;
  }

  TFormAstrom* Win = nullptr;
};

TEST_F(AstromWindow, ControlsFollowTheReferenceCount) {
  struct Row {
    int32_t refs;
    bool solved, ok, automatic, distortion, cancelFocused;
    const char* refLabel;
  };
  const Row rows[] = {
      {3, true, true, false, false, false, "Reference stars :   3"},
      {2, false, false, false, false, true, "Reference stars :   2"},
      {4, true, true, true, false, false, "Reference stars :   4"},
      {6, true, true, true, false, false, "Reference stars :   6"},
      {7, true, true, true, true, false, "Reference stars :   7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.refs);
    TAstroDocument& doc = Field(r.refs);
    // The focus a user left in the window last time, unless too few references move it.
    if (!Win) Win = new TFormAstrom(Main->Master());
    Win->EdCX->setFocus();
    TFormAstrom& w = Open(doc);
    EXPECT_EQ(w.windowTitle(), "Astrometry");
    EXPECT_EQ(doc.AstrometryOpen, 1);
    EXPECT_EQ(w.LabelTot->text().toStdString(),
              "Total stars :   " + std::to_string(r.refs + 2));
    EXPECT_EQ(w.LabelRef->text(), r.refLabel);
    EXPECT_EQ(w.ButOk->isEnabled(), r.ok);
    EXPECT_EQ(w.CBAutoOC->isEnabled(), r.automatic);
    EXPECT_EQ(w.CBSIP->isEnabled(), r.distortion);
    EXPECT_EQ(w.EdOC->isEnabled(), r.refs >= 3);
    // The stored limit as it is (a field of one decimal would make 1.25 into 1.3).
    EXPECT_EQ(w.EdOC->value(), 1.25);
    EXPECT_EQ(w.ButCancel->hasFocus(), r.cancelFocused);
    if (r.solved) {
      EXPECT_LT(Distance(doc.Image().Wcs, TrueWcs()), 1e-4);
      // Exact references: every residual rounds to 0.00; the other stars got positions.
      std::string zeros;
      for (int32_t i = 0; i < r.refs; ++i) zeros += (i % 3 == 2) ? "0.00\n" : "0.00 ";
      EXPECT_EQ(w.MemoOC->toPlainText().toStdString(), zeros);
      EXPECT_TRUE(doc.Stars.Item(r.refs)->HasRADec);
      EXPECT_TRUE(w.MemoPol->toPlainText().startsWith("WCS\n \n"));
    } else {
      // Nothing is computed: the earlier solution and an empty residual list stay.
      EXPECT_EQ(doc.Image().Wcs, EarlierWcs());
      EXPECT_TRUE(w.MemoOC->toPlainText().isEmpty());
      EXPECT_FALSE(doc.Stars.Item(r.refs)->HasRADec);
      // The converter starts at the image centre under the solution the image has.
      EXPECT_EQ(w.EdX->value(), kW / 2);
      EXPECT_EQ(w.EdY->value(), kH / 2);
      double ra, dec;
      EarlierWcs().PixelToSkyDeg(kW / 2, kH / 2, ra, dec);
      EXPECT_NEAR(w.EdRA->value(), ra, 5e-7);
    }
    w.ButCancel->click();
    CloseDoc(doc);
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(AstromWindow, AutomaticLimitDropsTheDiscrepantReference) {
  // Twelve references, the sixth 5" off its true place.
  TAstroDocument& doc = Field(12, TrueWcs(), 5, 5.0);
  TStarList stars = doc.Stars;
  TFormAstrom& w = Open(doc);
  // With the stored limit the bad reference already goes (residual above 1.25").
  EXPECT_FALSE(doc.Stars.Item(5)->RefAstrometric);
  QTest::mouseClick(w.CBAutoOC, Qt::LeftButton);
  ASSERT_TRUE(w.CBAutoOC->isChecked());
  EXPECT_FALSE(w.EdOC->isEnabled());
  EXPECT_EQ(w.LabelRef->text(), "Reference stars :   11 / 12");
  EXPECT_FALSE(doc.Stars.Item(5)->RefAstrometric);
  EXPECT_EQ(doc.Stars.CountRefAstrometric(), 11);
  EXPECT_LT(Distance(doc.Image().Wcs, TrueWcs()), 1e-3);

  // The limit shown is the one the solve set from the first solution's residuals.
  TAImage image;
  image.SetSize(kW, kH, false);
  TAstromSettings settings;
  settings.Automatic = true;
  const TAstromResult r = SolveAstrometry(image, stars, settings);
  ASSERT_EQ(r.AutomaticPasses, 1);
  EXPECT_NE(r.OCLimit, 1.25);
  EXPECT_DOUBLE_EQ(w.EdOC->value(), r.OCLimit);
  // Unchecking gives the limit back to the user without a new solve.
  QTest::mouseClick(w.CBAutoOC, Qt::LeftButton);
  EXPECT_TRUE(w.EdOC->isEnabled());
  EXPECT_DOUBLE_EQ(w.EdOC->value(), r.OCLimit);
  w.ButCancel->click();
}

TEST_F(AstromWindow, OpticalDistortionsFitTheField) {
  // 2e-4 px⁻¹: about 2 pixels (3") of distortion at the corners.
  const TWcs truth = TrueWcs(2e-4);
  TAstroDocument& doc = Field(12, truth);
  Options().PlateSolve.OCAstro = 1000;
  TFormAstrom& w = Open(doc);
  EXPECT_FALSE(doc.Image().Wcs.HasSIP);
  auto worst = [&] {
    float e = 0;
    for (const TStarItem& s : doc.Stars.Items())
      if (s.RefAstrometric) e = std::max(e, s.ErrPos);
    return e;
  };
  const float linear = worst();
  EXPECT_GT(linear, 0.5);
  QTest::mouseClick(w.CBSIP, Qt::LeftButton);
  ASSERT_TRUE(w.CBSIP->isChecked());
  EXPECT_TRUE(doc.Image().Wcs.HasSIP);
  EXPECT_TRUE(w.MemoPol->toPlainText().startsWith("WCS+SIP\n"));
  // Third order over twelve points absorbs the quadratic term.
  EXPECT_LT(worst(), linear / 20);
  EXPECT_EQ(w.LabelRef->text(), "Reference stars :   12");
  // Off again: the linear solution.
  QTest::mouseClick(w.CBSIP, Qt::LeftButton);
  EXPECT_FALSE(doc.Image().Wcs.HasSIP);
  EXPECT_EQ(worst(), linear);
  w.ButCancel->click();
}

TEST_F(AstromWindow, CancelAndEscapePutEverythingBack) {
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "Cancel");
    // A bad reference, so that the solve clears a flag that must come back.
    TAstroDocument& doc = Field(8, TrueWcs(), 2, 20.0);
    const std::vector<TStarSnapshot> before = Snapshot(doc.Stars);
    TFormAstrom& w = Open(doc);
    ASSERT_NE(Snapshot(doc.Stars), before);
    ASSERT_NE(doc.Image().Wcs, EarlierWcs());
    if (byKey) QTest::keyClick(&w, Qt::Key_Escape);
    else QTest::mouseClick(w.ButCancel, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_EQ(doc.AstrometryOpen, 0);
    EXPECT_EQ(Snapshot(doc.Stars), before);
    EXPECT_EQ(doc.Image().HasWcs, 1);
    EXPECT_EQ(doc.Image().Wcs, EarlierWcs());
    EXPECT_EQ(doc.UseWcs, 0);
    EXPECT_FALSE(doc.IsModified());
    CloseDoc(doc);
  }
}

TEST_F(AstromWindow, FailedSolveLeavesNoSolutionUntilCancel) {
  // Three references on one line cannot fix a plate.
  TAstroDocument& doc = NewDoc(kW, kH);
  doc.Image().HasWcs = 1;
  doc.Image().Wcs = EarlierWcs();
  const TWcs truth = TrueWcs();
  for (int32_t i = 0; i < 3; ++i) {
    TStarItem s = InitStar(20 + 40 * i, 20 + 30 * i, 0, 8, 2, 6);
    truth.PixelToSkyDeg(s.Xc, s.Yc, s.RA, s.Dec);
    s.HasRADec = s.RefAstrometric = true;
    doc.Stars.Add(s);
  }
  TFormAstrom& w = Open(doc);
  EXPECT_EQ(Messages, std::vector<std::string>{"Error|Error: no solutions"});
  EXPECT_EQ(doc.Image().HasWcs, 0);
  EXPECT_TRUE(w.MemoPol->toPlainText().isEmpty());
  w.ButCancel->click();
  EXPECT_EQ(doc.Image().HasWcs, 1);
  EXPECT_EQ(doc.Image().Wcs, EarlierWcs());
}

TEST_F(AstromWindow, OkKeepsTheSolutionAndTheLimit) {
  TAstroDocument& doc = Field(8, TrueWcs(), 2, 20.0);
  TFormAstrom& w = Open(doc);
  // A limit typed by the user solves again; OK keeps it for next time.
  w.EdOC->setFocus();
  w.EdOC->setValue(2.5);
  EXPECT_EQ(w.EdOC->text(), "2.50");
  const std::vector<TStarSnapshot> solved = Snapshot(doc.Stars);
  const TWcs wcs = doc.Image().Wcs;
  QTest::mouseClick(w.ButOk, Qt::LeftButton);
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(doc.AstrometryOpen, 0);
  EXPECT_EQ(Snapshot(doc.Stars), solved);
  EXPECT_FALSE(doc.Stars.Item(2)->RefAstrometric);
  EXPECT_EQ(doc.Image().HasWcs, 1);
  EXPECT_EQ(doc.Image().Wcs, wcs);
  EXPECT_LT(Distance(wcs, TrueWcs()), 1e-3);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(Options().PlateSolve.OCAstro, 2.5);
}

TEST_F(AstromWindow, ConverterGoesBothWays) {
  TAstroDocument& doc = Field(5);
  TFormAstrom& w = Open(doc);
  const TWcs& wcs = doc.Image().Wcs;
  auto sky = [&](double x, double y) {
    double ra, dec;
    wcs.PixelToSkyDeg(x, y, ra, dec);
    return std::pair{std::nearbyint(ra * 1e6) / 1e6, std::nearbyint(dec * 1e6) / 1e6};
  };
  // After the solve: the image centre and its sky position.
  EXPECT_EQ(w.EdX->value(), kW / 2);
  EXPECT_EQ(w.EdY->value(), kH / 2);
  EXPECT_DOUBLE_EQ(w.EdRA->value(), sky(kW / 2, kH / 2).first);
  EXPECT_TRUE(w.EdDE->text().startsWith('+'));

  struct Row {
    const char* name;
    bool focused;
    double x, y;
  };
  for (const Row& r : {Row{"typed pixel", true, 20, 140}, Row{"pixel set by program", false, 3, 4}}) {
    SCOPED_TRACE(r.name);
    const double raBefore = w.EdRA->value();
    if (r.focused) w.EdX->setFocus();
    else w.ButOk->setFocus();
    w.EdX->setValue(r.x);
    w.EdY->setValue(r.y);
    if (r.focused) {
      EXPECT_DOUBLE_EQ(w.EdRA->value(), sky(r.x, r.y).first);
      EXPECT_DOUBLE_EQ(w.EdDE->value(), sky(r.x, r.y).second);
    } else {
      EXPECT_EQ(w.EdRA->value(), raBefore);
    }
  }
  // Sky to pixel: a position typed in degrees gives its pixel (to 0.01).
  const auto [ra, dec] = sky(150.5, 10.25);
  w.EdRA->setFocus();
  w.EdRA->setValue(ra);
  w.EdDE->setValue(dec);
  EXPECT_NEAR(w.EdX->value(), 150.5, 0.011);
  EXPECT_NEAR(w.EdY->value(), 10.25, 0.011);
  w.ButCancel->click();
}

TEST_F(AstromWindow, PolynomialFilesRoundTrip) {
  const std::string apo = Path("solution.apo");
  std::string chosen;
  TFormAstrom::FileHook = [&](bool) { return chosen; };
  TAstroDocument& doc = Field(5);
  TFormAstrom& w = Open(doc);
  const TWcs solved = doc.Image().Wcs;
  chosen = Path("solution");  // the extension is added
  QTest::mouseClick(w.ButSave, Qt::LeftButton);
  EXPECT_EQ(FileText(apo), w.MemoPol->toPlainText().toStdString());
  w.ButCancel->click();
  ASSERT_EQ(doc.Image().Wcs, EarlierWcs());

  // Two references: no solve. The file gives the image the saved solution.
  TAstroDocument& other = Field(2);
  other.Image().HasWcs = 0;
  TFormAstrom& w2 = Open(other);
  EXPECT_FALSE(w2.ButOk->isEnabled());
  // Without a solution there is nothing to save: the dialog is not even asked.
  bool asked = false;
  TFormAstrom::FileHook = [&](bool) {
    asked = true;
    return chosen;
  };
  QTest::mouseClick(w2.ButSave, Qt::LeftButton);
  EXPECT_FALSE(asked);
  chosen = apo;
  QTest::mouseClick(w2.ButOpen, Qt::LeftButton);
  EXPECT_EQ(other.Image().HasWcs, 1);
  EXPECT_EQ(other.UseWcs, 1);
  EXPECT_TRUE(w2.ButOk->isEnabled());
  // %.11e keeps 12 significant digits: well below a micro-arc-second here.
  EXPECT_LT(Distance(other.Image().Wcs, solved), 1e-6);
  EXPECT_EQ(w2.MemoPol->toPlainText().toStdString(), FileText(apo));

  // A file of seven lines is refused; the solution stays.
  const std::string shortFile = Path("short.apo");
  {
    std::ofstream out(shortFile);
    out << "WCS\n \n1\n2\n3\n4\n5\n";
  }
  const TWcs kept = other.Image().Wcs;
  chosen = shortFile;
  QTest::mouseClick(w2.ButOpen, Qt::LeftButton);
  EXPECT_EQ(Messages, std::vector<std::string>{"Error|Incompatible file format\rshort.apo"});
  EXPECT_EQ(other.Image().Wcs, kept);
  // Cancel puts back the image without a solution, the measurements' setting too.
  w2.ButCancel->click();
  EXPECT_EQ(other.Image().HasWcs, 0);
  EXPECT_EQ(other.UseWcs, 0);
}

TEST_F(AstromWindow, HelpOpensTheAstrometryPageAndKeepsTheWindow) {
  TFormAstrom& w = Open(Field(5));
  std::vector<std::string> urls;
  Main->UrlHook = [&urls](const std::string& u) { urls.push_back(u); };
  QTest::mouseClick(w.ButHelp, Qt::LeftButton);
  Main->UrlHook = nullptr;
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].ends_with("/star-list.html#astrometry")) << urls[0];
  EXPECT_TRUE(w.isVisible());
  w.ButCancel->click();
}

TEST_F(AstromWindow, ToolsMenuOpensTheWindowModally) {
  TAstroDocument& doc = Field(4);
  QAction* item = Main->findChild<QAction*>("Astrometry1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().remove(QChar('&')).toStdString(), "Astrometry");
  EXPECT_TRUE(Main->Menu(TMenuId::Tools)->actions().contains(item));
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* w = Main->findChild<TFormAstrom*>("FormAstrom");
    seen = w && w->isVisible() && w->isModal() && doc.AstrometryOpen == 1;
    if (w) QTest::mouseClick(w->ButOk, Qt::LeftButton);
  });
  item->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(doc.AstrometryOpen, 0);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_LT(Distance(doc.Image().Wcs, TrueWcs()), 1e-4);
}

}  // namespace
}  // namespace orlu
