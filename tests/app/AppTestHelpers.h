// Small helpers the app test programs share.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/QVMaster.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"

namespace orlu::test {

// Lets the X server show what was painted: a few rounds of events with short waits.
inline void SettleOnScreen(int rounds = 20, int waitMs = 25) {
  for (int i = 0; i < rounds; ++i) {
    QApplication::processEvents();
    QTest::qWait(waitMs);
  }
}

// Every item of a menu and of its submenus, depth first (a submenu's own item included).
inline std::vector<QAction*> DeepActions(const QMenu* menu) {
  std::vector<QAction*> out;
  for (QAction* a : menu->actions()) {
    out.push_back(a);
    if (const QMenu* sub = a->menu()) {
      const std::vector<QAction*> inner = DeepActions(sub);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

// Runs the posted events, deferred deletes included, without waiting.
inline void SettleEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

// A new w × h gray document whose pixel (x, y) holds x + 100 y.
inline TAstroDocument* NewRampDocument(TQVMaster& m, int32_t w, int32_t h) {
  TAstroDocument* d = m.Image->New(w, h, false);
  if (!d) return nullptr;
  TBWImage& p = *d->Image().MainPlane;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.Data[y * w + x] = float(x + 100 * y);
  d->RefreshStats();
  QApplication::processEvents();
  return d;
}

// A shown main window with default options in a scratch configuration folder; messages are
// collected instead of shown and closing asks nothing. CloseWindows runs before the main
// window goes (a test's open windows cancelled there).
class MainWindowFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Options().File.Autozoom = false;
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [this](TMessageKind, const std::string& c, const std::string& t) {
      Messages.push_back(c + "|" + t);
    };
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(900, 700);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    M = &Main->Master();
  }

  void TearDown() override {
    CloseWindows();
    QApplication::processEvents();
    Main.reset();
    Options() = TQVOptions();
  }

  virtual void CloseWindows() {}

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TQVMaster* M = nullptr;
  std::vector<std::string> Messages;
};

}  // namespace orlu::test
