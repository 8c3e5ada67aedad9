// Rules of the star list window that need no window: the Enter key's highlight toggle, the
// fields of the "Edit star" dialog and the routing of dropped files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stars/uStarItem.h"

namespace orlu {

// Enter highlights a star in the image; Enter again on the same star (its list id) within
// 3 s of that takes the highlight away.
class TStarHighlight {
 public:
  static constexpr int64_t kRepeatMs = 3000;
  // True: highlight the star; false: no star highlighted any more.
  bool Press(int32_t starId, int64_t nowMs);

 private:
  bool Shown_ = false;
  int32_t Star_ = -1;
  int64_t At_ = 0;
};

// The "Edit star" dialog's texts. RA is typed in hours and Dec in degrees, each as
// sexagesimal ("12 30 00", "-00 30 00") or decimal text; both empty mean no sky position.
// Mag and B-V empty mean none.
struct TStarEditFields {
  std::string Name, RA, Dec, Mag, BV;
  bool RefAstrometric = false, RefPhotometric = false;
};

TStarEditFields StarEditFields(const TStarItem& star);
// Writes the fields into star. False (star unchanged) when a field cannot be taken;
// badField then names it ("R.A.", "Dec", "Mag.", "B-V"). A reference flag stays off without
// what it needs (sky position for "A", magnitude for "P").
bool ApplyStarEdit(TStarItem& star, const TStarEditFields& fields, std::string& badField);

// The dropped files in drop order, each either loaded as a star list or opened as an image.
struct TDropStep {
  std::string Path;
  bool Star = false;
};
std::vector<TDropStep> DropSteps(const std::vector<std::string>& paths,
                                 const std::function<bool(const std::string&)>& isStarFile);

}  // namespace orlu
