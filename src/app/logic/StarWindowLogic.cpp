/*
 * Keeps the Enter highlight state of the star list window, turns a TStarItem into the texts of the
 * Edit star dialog and back, and pairs dropped paths with the caller's star-file test.
 * ApplyStarEdit works on a copy and writes it back only after every field has been accepted, so a
 * rejected field leaves the star as it was.
 */
#include "logic/StarWindowLogic.h"

#include <charconv>
#include <cmath>

#include "wcs/LibAstro.h"

namespace orlu {

namespace {

std::string Trimmed(const std::string& s) {
  // Only spaces and tabs count as blanks; an all-blank text gives an empty string.
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The whole text is one finite number ("." as decimal separator).
bool OneNumber(const std::string& text, double& value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  // from_chars takes a leading '-' but no '+', so one '+' is stepped over first.
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
  // Trailing characters, such as in "1.5x" or a comma decimal, fail the end check. "inf" and
  // "nan", which from_chars reads, fail isfinite.
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(value);
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

bool TStarHighlight::Press(int32_t starId, int64_t nowMs) {
  // A repeat counts only while shown. After the highlight goes off, the same star highlights again
  // at once: presses at 0, 2000 and 2500 ms give true, false, true.
  if (Shown_ && starId == Star_ && nowMs - At_ <= kRepeatMs) {
    Shown_ = false;
    return false;
  }
  Shown_ = true;
  Star_ = starId;
  // The 3 s window runs from the last highlighting press, not from the first.
  At_ = nowMs;
  return true;
}

TStarEditFields StarEditFields(const TStarItem& s) {
  TStarEditFields f;
  f.Name = s.NameText();
  if (s.HasRADec) {
    f.RA = RAToText(s.RA);
    f.Dec = DecToText(s.Dec);
  }
  if (s.HasMag) f.Mag = Fixed(s.Mag, 3);
  if (s.HasBV()) f.BV = Fixed(s.BV, 3);
  f.RefAstrometric = s.RefAstrometric;
  f.RefPhotometric = s.RefPhotometric;
  return f;
}

bool ApplyStarEdit(TStarItem& star, const TStarEditFields& f, std::string& badField) {
  TStarItem s = star;
  const std::string ra = Trimmed(f.RA), dec = Trimmed(f.Dec);
  if (ra.empty() && dec.empty()) {
    s.HasRADec = false;
  } else {
    double h = 0, d = 0;
    // Hours in [0, 24): 24 h would wrap to 0 and hide a typing error.
    if (!ParseAngle(ra, h) || !(h >= 0 && h < 24)) {
      badField = "R.A.";
      return false;
    }
    if (!ParseAngle(dec, d) || !(std::fabs(d) <= 90)) {
      badField = "Dec";
      return false;
    }
    // Hours become degrees: 12.5 h gives 187.5.
    s.RA = h * 15.0;
    s.Dec = d;
    s.HasRADec = true;
  }
  if (Trimmed(f.Mag).empty()) {
    s.HasMag = false;
  } else {
    double m = 0;
    // 99 is the file's "no magnitude": a value from there on would not read back.
    if (!OneNumber(f.Mag, m) || !(std::fabs(m) < 99)) {
      badField = "Mag.";
      return false;
    }
    s.Mag = m;
    s.HasMag = true;
  }
  if (Trimmed(f.BV).empty()) {
    // An empty B-V is stored as the kNoBV value rather than as a flag.
    s.BV = kNoBV;
  } else {
    double bv = 0;
    // B-V must lie strictly inside plus or minus kBVPresentBelow.
    if (!OneNumber(f.BV, bv) || !(std::fabs(bv) < kBVPresentBelow)) {
      badField = "B-V";
      return false;
    }
    s.BV = float(bv);
  }
  s.SetName(f.Name);
  // The flags are checked against the new values, so clearing RA and Dec also clears the
  // astrometric flag.
  s.RefAstrometric = f.RefAstrometric && s.HasRADec;
  s.RefPhotometric = f.RefPhotometric && s.HasMag;
  star = s;
  return true;
}

std::vector<TDropStep> DropSteps(const std::vector<std::string>& paths,
                                 const std::function<bool(const std::string&)>& isStarFile) {
  std::vector<TDropStep> steps;
  steps.reserve(paths.size());
  // isStarFile is called once per path, in drop order. A duplicated path gives two steps.
  for (const std::string& p : paths) steps.push_back({p, isStarFile(p)});
  return steps;
}

}  // namespace orlu
