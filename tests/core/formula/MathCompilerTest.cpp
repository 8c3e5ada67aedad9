// The formula language: values of expressions (precedence, unary minus, functions,
// comparisons), the error messages, the limits that keep hostile texts from overflowing the
// parser's or the machine's stack, rnd, and the row evaluation against the per-pixel one.
#include "formula/mth_comp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "plane/ImaBW.h"
#include "plane/ImaMask.h"

using namespace orlu;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Compiles and runs with the pixel of the fixture below.
struct TEval {
  bool Ok = false;
  double Value = 0;
  std::string Error;
};

void SetPixel(TMathCompiler& c) {
  c.X = 3;
  c.Y = 4;
  c.DimX = 9;
  c.DimY = 11;
  c.XC = 3 - 4.0f;  // x − (dimx − 1)/2
  c.YC = 4 - 5.0f;
  c.V = 10;
  c.VR = 11;
  c.VG = 12;
  c.VB = 13;
  c.M = 0.25f;
  c.VMin = -5;
  c.VMax = 1000;
  c.VBkg = 100;
  c.VisMin = 50;
  c.VisMax = 900;
}

TEval Eval(const std::string& text) {
  TMathCompiler c;
  SetPixel(c);
  TEval e;
  e.Ok = c.Compile(text);
  e.Error = c.ErrorText;
  if (e.Ok) {
    c.Run();
    e.Value = c.Result();
  }
  return e;
}

struct TValueCase {
  std::string Text;
  double Value;
};

// Expected values worked out by hand from the grammar and the function table.
const TValueCase kValues[] = {
    // precedence and associativity
    {"2+3*4", 14},
    {"2^3^2", 512},
    {"-2^2", 4},  // unary minus binds tighter than "^"
    {"1+2*3^2", 19},
    {"(1+2)*3", 9},
    {"1-2-3", -4},
    {"8/4/2", 1},
    {"2*-3", -6},
    {"--2", 2},
    {"-(2+3)", -5},
    {"1+1=2", 1},
    {"1 < 2 < 3", 1},
    {"3 > 2 > 1", 0},  // (3 > 2) = 1, then 1 > 1
    {"0 or 1 and 0", 0},
    {"1 or 1 and 0", 1},
    {"not 1 = 2", 1},  // NOT of the whole comparison
    {"not 0", 1},
    {"NOT 5", 0},
    {"1 AND 2", 1},
    {"0 Or 0", 0},
    // numbers
    {".5*2", 1},
    {"2e3", 2000},
    {"2E-1*10", 2},
    {"1e+2", 100},
    {"  2 +\t3", 5},
    // arithmetic
    {"7 mod 3", 1},
    {"7 % 3", 1},
    {"-7 mod 3", -1},
    {"7 MOD -3", 1},
    {"7.5 % 2", 1.5},
    {"2^0.5^2", std::pow(2.0, 0.25)},
    // functions
    {"abs(-3)", 3},
    {"ABS(-3)", 3},
    {"Abs (-3)", 3},
    {"sqrt(16)", 4},
    {"sqr(16)", 4},
    {"ln(exp(2))", 2},
    {"log2(8)", 3},
    {"log10(1000)", 3},
    {"sin(0)", 0},
    {"cos(0)", 1},
    {"atan(1)", std::numbers::pi / 4},
    {"tanh(0)", 0},
    {"cosh(0)", 1},
    {"fix(-2.5)", -2},
    {"fix(2.5)", 2},
    {"int(2.5)", 2},
    {"int(-2.5)", -3},
    {"int(-2)", -3},  // one below the truncation for every negative
    {"int(-0.5)", 0},  // the truncation is -0, not below 0
    {"int(3)", 3},
    {"frac(-2.5)", -0.5},
    {"frac(3.25)", 0.25},
    {"round(2.5)", 2},
    {"round(3.5)", 4},
    {"round(-2.5)", -2},
    {"round(2.6)", 3},
    {"sgn(-3)", -1},
    {"sgn(0)", 0},
    {"sgn(7)", 1},
    {"degtorad(180)", std::numbers::pi},
    {"radtodeg(pi)", 180},
    {"pi", std::numbers::pi},
    {"min(3, 4)", 3},
    {"max(3, 4)", 4},
    {"modulo(3, 4)", 5},
    {"atan2(1, 0)", std::numbers::pi / 2},
    {"atan2(0, -1)", std::numbers::pi},
    {"if(0, 1, 2)", 2},
    {"if(-3, 1, 2)", 1},
    {"clamp(5, 0, 3)", 3},
    {"clamp(-1, 0, 3)", 0},
    {"clamp(2, 0, 3)", 2},
    {"ifequal(1, 1, 5, 6)", 5},
    {"ifequal(1, 2, 5, 6)", 6},
    {"ifhigher(2, 1, 5, 6)", 5},
    {"ifhigher(1, 2, 5, 6)", 6},
    {"_add(1, 2)", 3},
    {"_NEG(4)", -4},
    {"_lowerequal(2, 2)", 1},
    // comparisons
    {"2 <> 3", 1},
    {"2 = 3", 0},
    {"3 >= 3", 1},
    {"3 <= 2", 0},
    {"3 < 2", 0},
    {"3 > 2", 1},
    // variables of the fixture's pixel
    {"x + y", 7},
    {"v*2", 20},
    {"vr + vg + vb", 36},
    {"m", 0.25},
    {"dimx * dimy", 99},
    {"xc", -1},
    {"yc", -1},
    {"r", std::sqrt(2.0f)},
    {"a", double(float(-3 * std::numbers::pi / 4))},  // a is a float field
    {"vmax - v", 990},
    {"vmin + vbkg + vismin + vismax", 1045},
    {"v2 + vr2 + vg2 + vb2 + vmin2", 0},
    // what follows the formula is ignored
    {"v ; comment", 10},
    {"v // comment 1 2", 10},
    {"v rem comment", 10},
    {"v ' comment", 10},
    {"v : v*3", 10},
    {"v\nnot a formula", 10},
    {"v\r\n(", 10},
    {std::string("v\0(", 3), 10},  // a NUL ends the text
};

TEST(MathCompiler, Values) {
  for (const TValueCase& c : kValues) {
    const TEval e = Eval(c.Text);
    ASSERT_TRUE(e.Ok) << c.Text << ": " << e.Error;
    EXPECT_NEAR(e.Value, c.Value, 1e-12 * std::max(1.0, std::fabs(c.Value))) << c.Text;
  }
}

TEST(MathCompiler, ArithmeticFaultsGiveInfinitiesAndNaN) {
  struct {
    const char* Text;
    double Value;  // NaN: NaN expected
  } cases[] = {
      {"1/0", kInf},
      {"-1/0", -kInf},
      {"0/0", NAN},
      {"ln(0)", -kInf},
      {"sqrt(-1)", NAN},
      // The integer functions never leave the doubles: NaN, infinities and huge values pass.
      {"fix(0/0)", NAN},
      {"int(1/0)", kInf},
      {"int(-1/0)", -kInf},
      {"round(1e300)", 1e300},
      {"int(-1e300)", -1e300},
      {"frac(1e300)", 0},
      {"frac(1/0)", NAN},
      {"round(0/0)", NAN},
      {"sgn(0/0)", NAN},
      {"1e308*10", kInf},
      {"5 mod 0", NAN},
      {"1e17 mod 3", std::fmod(1e17, 3.0)},  // exact remainder, not a rounded quotient
  };
  for (const auto& c : cases) {
    const TEval e = Eval(c.Text);
    ASSERT_TRUE(e.Ok) << c.Text << ": " << e.Error;
    if (std::isnan(c.Value)) EXPECT_TRUE(std::isnan(e.Value)) << c.Text << " gave " << e.Value;
    else EXPECT_EQ(e.Value, c.Value) << c.Text;
  }
}

std::string Nested(int32_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  for (int32_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int32_t i = 0; i < depth; ++i) s += close;
  return s;
}

const std::string kUnknown = "Unknown function or wrong parameters: ";
const std::string kTooDeep = "Formula nested too deeply";
const std::string kTooComplex = "Formula too complex: it needs more than 32 stack values";

TEST(MathCompiler, Errors) {
  struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"(1", "\")\" expected"},
      {"(1:2)", "\")\" expected"},
      {"abs(2", "Function Syntax"},
      {"min(1;2)", "Function Syntax"},
      {"1 2", "Arithmetic operator expected"},
      {"v v", "Arithmetic operator expected"},
      {"+1", "Numeric value expected"},
      {"", "Numeric value expected"},
      {"   ", "Numeric value expected"},
      {"\n1", "Numeric value expected"},
      {"; v", "Numeric value expected"},
      {"1 + #", "Numeric value expected"},
      {"1 +", "Numeric value expected"},
      {"1..2", "Numeric value expected"},
      {"\v1", "Numeric value expected"},  // VT is no blank
      {std::string(5, '\0'), "Numeric value expected"},
      {"\xC3\xA9 + 1", "Numeric value expected"},  // UTF-8
      {"v * \xE2\x82\xAC", "Numeric value expected"},
      {"abs(1, 2)", kUnknown + "\"abs@nn\""},
      {"foo", kUnknown + "\"foo@\""},
      {"f()", kUnknown + "\"f@\""},
      {"x.y", kUnknown + "\"x.y@\""},
      {"pi(1)", kUnknown + "\"pi@n\""},
      // A stray ")" or "," at the top would silently cut the formula.
      {"1)", "Arithmetic operator expected"},
      {"v*2), 5", "Arithmetic operator expected"},
      {"1, 2", "Arithmetic operator expected"},
      // The exponent letter takes the next character only before a sign or digit.
      {"2e", "Arithmetic operator expected"},
      {"2e)", "Arithmetic operator expected"},
      {"(2e)", "Arithmetic operator expected"},
      {"2e+", "Numeric value expected"},
      {"1e999", "Numeric value expected"},
      // Depth limits.
      {Nested(10000, "(", "1", ")"), kTooDeep},
      {Nested(10000, "-", "1", ""), kTooDeep},
      {Nested(10000, "not ", "1", ""), kTooDeep},
      {Nested(10000, "abs(", "1", ")"), kTooDeep},
      {Nested(10000, "(", "", ""), kTooDeep},
      {Nested(40, "2^", "2", ""), kTooComplex},
      {Nested(32, "1+(", "1", ")"), kTooComplex},
      {Nested(32, "min(1, ", "1", ")"), kTooComplex},
  };
  for (const auto& c : cases) {
    const TEval e = Eval(c.Text);
    EXPECT_FALSE(e.Ok) << c.Text.substr(0, 60);
    EXPECT_EQ(e.Error, c.Message) << c.Text.substr(0, 60);
  }
}

TEST(MathCompiler, DeepestAcceptedFormulasEvaluate) {
  // 32 values on the stack is the limit, and such a formula runs correctly.
  const TEval sum = Eval(Nested(31, "1+(", "1", ")"));
  ASSERT_TRUE(sum.Ok) << sum.Error;
  EXPECT_EQ(sum.Value, 32);
  const TEval power = Eval(Nested(31, "1^", "1", ""));
  ASSERT_TRUE(power.Ok) << power.Error;
  EXPECT_EQ(power.Value, 1);
  // Nesting that keeps the stack low is allowed far down.
  const TEval parens = Eval(Nested(200, "(", "7", ")"));
  ASSERT_TRUE(parens.Ok) << parens.Error;
  EXPECT_EQ(parens.Value, 7);
  const TEval minus = Eval(Nested(200, "-", "7", ""));
  ASSERT_TRUE(minus.Ok) << minus.Error;
  EXPECT_EQ(minus.Value, 7);
}

TEST(MathCompiler, LongTextsCompileOrFailCleanly) {
  // 1 MB of a valid sum compiles and adds up; 1 MB of other bytes gives a message.
  std::string sum = "1";
  while (sum.size() < (1u << 20)) sum += "+1";
  const TEval e = Eval(sum);
  ASSERT_TRUE(e.Ok) << e.Error;
  EXPECT_EQ(e.Value, double(sum.size() / 2 + 1));
  for (char fill : {'(', ')', '\0', '\xFF', 'x', '9', '-', ','}) {
    const TEval f = Eval(std::string(1u << 20, fill));
    EXPECT_FALSE(f.Ok && fill != '9' && fill != 'x' && fill != '-') << int(fill);
    if (!f.Ok) {
      EXPECT_FALSE(f.Error.empty()) << int(fill);
    }
  }
}

TEST(MathCompiler, ListingAndLineCount) {
  TMathCompiler c;
  ASSERT_TRUE(c.Compile("2 + v"));
  EXPECT_EQ(c.LineCount, 3);
  const std::vector<std::string> keys = MathFunctionKeys();
  auto index = [&](const char* k) {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == k) return std::to_string(i);
    return std::string("?");
  };
  auto line = [](std::string key, std::string operand, std::string id) {
    key.resize(12, ' ');
    operand.resize(9, ' ');
    id.resize(9, ' ');
    return key + " " + operand + " " + id + "\r\n";
  };
  EXPECT_EQ(c.Listing, line("_push@", "2", index("_push@")) + line("v@", "0", index("v@")) +
                           line("_add@nn", "0", index("_add@nn")) + line("END", "0", "-1"));
  // A failed compilation clears them and keeps nothing runnable.
  EXPECT_FALSE(c.Compile("2 +"));
  c.Run();
  EXPECT_EQ(c.Result(), 0);
  EXPECT_EQ(c.StackTop, 0);
}

TEST(MathCompiler, RunLeavesTheResultAloneOnTheStack) {
  TMathCompiler c;
  ASSERT_TRUE(c.Compile("if(1, 2, 3) + min(4, 5) * (6 - 7)"));
  c.Run();
  EXPECT_EQ(c.StackTop, 1);
  EXPECT_EQ(c.Result(), -2);
  EXPECT_EQ(c.Stack[1], -2);
}

TEST(MathCompiler, RadiusAndAngleAreCachedPerPixel) {
  TMathCompiler c;
  ASSERT_TRUE(c.Compile("r + a"));
  c.XC = 3;
  c.YC = 4;
  c.Run();
  EXPECT_NEAR(c.Result(), 5 + std::atan2(4.0, 3.0), 1e-6);
  EXPECT_FLOAT_EQ(c.R, 5);
  EXPECT_FLOAT_EQ(c.A, float(std::atan2(4.0, 3.0)));
  // A value left by the caller is taken as it is (callers clear them per pixel).
  c.R = 100;
  c.A = 1;
  c.Run();
  EXPECT_EQ(c.Result(), 101);
}

TEST(MathCompiler, SamplesOfThePlaneAndTheMask) {
  TBWImage plane(4, 3);
  for (int32_t i = 0; i < plane.Count; ++i) plane.Data[i] = float(i * 10);
  plane.OutsideValue = -7;
  TAMask mask;
  mask.SetSize(4, 3);
  ASSERT_TRUE(mask.Allocate());
  mask.SetWeight(1, 1, 65535);
  struct {
    const char* Text;
    double Value;
  } cases[] = {
      {"v(1, 1)", 50},
      {"v(1.5, 1)", 55},
      {"v(1, 1.5)", 70},
      {"v(0/0, 1)", 0},  // non-finite positions read 0
      {"v(1, 1/0)", 0},
      {"v(-1/0, 0)", 0},
      {"v(1e300, 0)", -7},  // finite and far outside: the plane's outside value
      {"v(-1e30, -1e30)", -7},
      {"m(1, 1)", 65535},
      {"m(1.5, 1)", 32767.5},
      {"m(0/0, 1)", 0},
      {"m(1, -1/0)", 0},
      {"m(-5, 1)", 0},  // the edge pixel
  };
  for (const auto& c : cases) {
    TMathCompiler comp;
    comp.SamplePlane = &plane;
    comp.SampleMask = &mask;
    ASSERT_TRUE(comp.Compile(c.Text)) << c.Text;
    comp.Run();
    EXPECT_DOUBLE_EQ(comp.Result(), c.Value) << c.Text;
  }
  TMathCompiler none;
  ASSERT_TRUE(none.Compile("v(1, 1) + m(1, 1)"));
  none.Run();
  EXPECT_EQ(none.Result(), 0);
}

// Every formula of this table through RunRow gives, pixel for pixel, the float of what Run
// gives with the fields set as a caller sets them.
TEST(MathCompiler, RowEvaluationMatchesPixelEvaluation) {
  const char* formulas[] = {
      "v + (x + y)/5",
      "v / (0.9 + r*r/dimx/dimy/2)",
      "vmax - v",
      "v + if(frac(y/2)=0.5, 0, v*0.2)",
      "v * if(r>100, 0.5, 1.0)",
      "v + 150 * cos(r/10)",
      "a * 1000 + r",
      "xc * yc + vr - vg * vb + m",
      "v(x - 1, y + 0.5) + m(x, y - 1)",
      "rnd(100) + rnd(1)",
      "int(v) + fix(v) + round(v) + frac(v)",
      "v > 3 and v < 300 or not v",
      "2 + 3",
      "min(v, 7) + max(3, v) + atan2(v, 2) + modulo(x, 4)",
      // operands read in place, on either side and in pairs of every kind
      "x - y", "y - x", "vr - m", "m / vb", "3 - v", "v - 3", "dimx - x", "m - x", "x - 2",
      "2 - x", "vmax / vr", "vr ^ 0.5", "0.5 ^ m", "x % 7", "v < m", "m >= vg", "x = 5",
      "(x + 1) - v", "v - (x + 1)", "y / (v + 1)", "(v + 1) / y", "m * (m - 1)", "vb - vb",
      "2 - 3", "v / (0.9 + r*r/dimx/dimy/2) - x / y",
      // values the same for the whole row, computed once and spread
      "y * 2", "sin(y) * v + cos(dimx) - vmax / (y + 1)", "if(y > 1, x, v)",
      "v(y, 1) + m(2, y)", "rnd(y)", "(y + 1) * (dimx - y)", "if(frac(y/2)=0.5, 1, 2)",
      "clamp(v, y, y + 100)", "ifequal(y, 1, v, vmax - y)", "-y", "pi * y - v",
  };
  constexpr int32_t kW = 300, kH = 3;  // more than two blocks per row
  TBWImage plane(kW, kH);
  for (int32_t i = 0; i < plane.Count; ++i) plane.Data[i] = float((i * 37) % 501) - 100.5f;
  plane.Data[5] = std::numeric_limits<float>::quiet_NaN();
  plane.Data[6] = std::numeric_limits<float>::infinity();
  TAMask mask;
  mask.SetSize(kW, kH);
  ASSERT_TRUE(mask.Allocate());
  for (int32_t i = 0; i < mask.Count; ++i) mask.Weights()[i] = uint16_t(i * 977);
  std::vector<double> m(kW);
  std::vector<float> vr(kW), vb(kW), out(kW);
  for (const char* f : formulas) {
    TMathCompiler row, pixel;
    for (TMathCompiler* c : {&row, &pixel}) {
      ASSERT_TRUE(c->Compile(f)) << f;
      c->DimX = kW;
      c->DimY = kH;
      c->VMax = 400;
      c->SamplePlane = &plane;
      c->SampleMask = &mask;
    }
    for (int32_t y = 0; y < kH; ++y) {
      const int32_t left = y;  // rows pieces starting anywhere
      const int32_t n = kW - left - y;
      for (int32_t i = 0; i < n; ++i) {
        m[size_t(i)] = double(i) / 300;
        vr[size_t(i)] = float(i) * 2;
        vb[size_t(i)] = -float(i);
      }
      TMathCompiler::TRowInput in;
      in.V = plane.RowPointer(left, y);
      in.VR = vr.data();
      in.VG = in.V;
      in.VB = vb.data();
      in.M = m.data();
      row.RunRow(y, left, n, in, out.data());
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = left + i;
        pixel.X = x;
        pixel.Y = y;
        pixel.XC = float(x - (kW - 1) / 2.0);
        pixel.YC = float(y - (kH - 1) / 2.0);
        pixel.R = pixel.A = 0;
        pixel.V = pixel.VG = in.V[i];
        pixel.VR = vr[size_t(i)];
        pixel.VB = vb[size_t(i)];
        pixel.M = m[size_t(i)];
        pixel.Run();
        const float want = float(pixel.Result());
        const bool same = std::memcmp(&want, &out[size_t(i)], sizeof(float)) == 0 ||
                          (std::isnan(want) && std::isnan(out[size_t(i)]));
        ASSERT_TRUE(same) << f << " at (" << x << ", " << y << "): row " << out[size_t(i)]
                          << ", pixel " << want;
      }
    }
  }
}

TEST(MathCompiler, RandomNumbersDependOnPixelSeedAndPlace) {
  TMathCompiler c;
  ASSERT_TRUE(c.Compile("rnd(1)"));
  EXPECT_TRUE(c.UsesRandom());
  constexpr int32_t kW = 20000;
  std::vector<float> out(kW), again(kW);
  c.RunRow(3, 0, kW, {}, out.data());
  double sum = 0;
  for (float v : out) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
    sum += v;
  }
  // Uniform: the mean of 20000 draws lies within 5 standard errors (0.0020) of 1/2.
  EXPECT_NEAR(sum / kW, 0.5, 0.0102);
  // The same pixels give the same numbers, from any starting column.
  c.RunRow(3, 100, kW - 100, {}, again.data());
  for (int32_t i = 0; i < kW - 100; ++i) ASSERT_EQ(again[size_t(i)], out[size_t(i + 100)]);
  // Another row, another seed, or the second rnd of a formula: other numbers.
  c.RunRow(4, 0, kW, {}, again.data());
  EXPECT_NE(again, out);
  c.RandomSeed = 12345;
  c.RunRow(3, 0, kW, {}, again.data());
  EXPECT_NE(again, out);
  TMathCompiler two;
  ASSERT_TRUE(two.Compile("rnd(1) - rnd(1)"));
  two.RunRow(3, 0, 100, {}, again.data());
  int32_t zeros = 0;
  for (int32_t i = 0; i < 100; ++i) zeros += again[size_t(i)] == 0;
  EXPECT_LT(zeros, 3);
}

TEST(MathParser, Tokens) {
  struct {
    const char* Text;
    std::vector<uint8_t> Tokens;
  } cases[] = {
      {"abs (1)", {tkFunction, tkNumber, tkClose, tkEnd}},
      {"abs\t\b(", {tkFunction, tkEnd}},
      {"abs\n(", {tkIdentifier, tkEndOfLine, tkOpen, tkEnd}},
      {"a.b_2 x", {tkIdentifier, tkIdentifier, tkEnd}},
      {"<> <= < >= > =", {tkNotEqual, tkLowerEqual, tkLower, tkGreaterEqual, tkGreater, tkEqual,
                          tkEnd}},
      {"// / ; '", {tkComment, tkSlash, tkComment, tkComment, tkEnd}},
      {"rem Rem REMs", {tkComment, tkComment, tkIdentifier, tkEnd}},
      {"or And NOT mod %", {tkOr, tkAnd, tkNot, tkMod, tkMod, tkEnd}},
      {"\r\n\r\n", {tkEndOfLine, tkEndOfLine, tkEnd}},
      {"\n\r", {tkEndOfLine, tkEndOfLine, tkEnd}},
      {"\v\f", {tkUnknown, tkUnknown, tkEnd}},
      {"1e", {tkNumber, tkIdentifier, tkEnd}},
      {"[ ] : , ^ * + -", {tkOpenBracket, tkCloseBracket, tkColon, tkComma, tkPower, tkStar,
                           tkPlus, tkMinus, tkEnd}},
      {"1.2.3", {tkUnknown, tkEnd}},
      {"#", {tkUnknown, tkEnd}},
  };
  for (const auto& c : cases) {
    TMthParser p;
    p.SetSource(c.Text);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < c.Tokens.size() + 2 && (got.empty() || got.back() != tkEnd); ++i) {
      p.Next();
      got.push_back(p.Token);
    }
    EXPECT_EQ(got, c.Tokens) << c.Text;
  }
  TMthParser p;
  p.SetSource(".5e-1 x");
  p.Next();
  EXPECT_EQ(p.TokenText, "0.5e-1");
  EXPECT_EQ(p.Number, 0.05);
  p.Next();
  EXPECT_EQ(p.TokenText, "x");
  p.Next();
  p.Next();  // past the end stays at the end
  EXPECT_EQ(p.Token, tkEnd);
}

}  // namespace

namespace {

// fix, int, frac and round against the library's trunc and nearbyint over values around
// every power of two, their halves and neighbours, and the special values.
TEST(MathCompiler, IntegerFunctionsMatchTheLibrary) {
  std::vector<double> xs = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994,
                            4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                            1e300, -1e300, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
  for (int e = -3; e <= 60; ++e) {
    const double p = std::ldexp(1.0, e);
    for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0})
      for (double sign : {1.0, -1.0}) {
        xs.push_back(sign * (p + d));
        xs.push_back(sign * std::nextafter(p + d, kInf));
        xs.push_back(sign * std::nextafter(p + d, -kInf));
      }
  }
  TMathCompiler c;
  ASSERT_TRUE(c.Compile("fix(m) * 0 + 1"));  // m is a double variable: no float rounding
  auto eval = [](const char* f, double x) {
    TMathCompiler k;
    EXPECT_TRUE(k.Compile(f));
    k.M = x;
    k.Run();
    return k.Result();
  };
  auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           (a == b && std::signbit(a) == std::signbit(b));
  };
  for (double x : xs) {
    const double t = std::trunc(x);
    EXPECT_TRUE(same(eval("fix(m)", x), t)) << x;
    EXPECT_TRUE(same(eval("round(m)", x), std::nearbyint(x))) << x;
    const double i = t < 0 ? t - 1 : t;
    EXPECT_TRUE(same(eval("int(m)", x), i)) << x;
    EXPECT_TRUE(same(eval("frac(m)", x), x - t)) << x;
  }
}

}  // namespace

// An if whose condition agrees over a whole block runs only the branch it takes; one that
// differs within a block picks per pixel. Every if here must equal the same choice made by
// ifequal, which always computes both branches: cond = 0 is 0 exactly when if takes its
// second argument (NaN included, which counts as true).
TEST(MathCompiler, IfBranchesEqualTheBothBranchesSelect) {
  struct TCase {
    const char* If;
    const char* Reference;
  };
  const TCase cases[] = {
      // the same for the whole row: true on some rows, false on others
      {"if(y > 1, v, x)", "ifequal(y > 1 = 0, 0, v, x)"},
      {"v + if(frac(y/2)=0.5, 0, v*0.2)", "v + ifequal(frac(y/2)=0.5 = 0, 0, 0, v*0.2)"},
      // the same for whole blocks of 512 pixels, mixed in the block that holds x = 700
      {"if(x < 512, v, -v)", "ifequal(x < 512 = 0, 0, v, -v)"},
      {"if(x >= 700, vr, vb * 2)", "ifequal(x >= 700 = 0, 0, vr, vb * 2)"},
      // mixed within every block
      {"if(x % 3, v * 2, 7)", "ifequal(x % 3 = 0, 0, v * 2, 7)"},
      // NaN, infinity and zeros in v as the condition
      {"if(v, 1, 2)", "ifequal(v = 0, 0, 1, 2)"},
      {"if(v - v, x, y)", "ifequal(v - v = 0, 0, x, y)"},
      // branches computed once per block, spread before they leave the branch
      {"if(x > 300, y * 2, vmax - y)", "ifequal(x > 300 = 0, 0, y * 2, vmax - y)"},
      {"if(y = 1, pi, v)", "ifequal(y = 1 = 0, 0, pi, v)"},
      // nested in either branch and in the condition
      {"if(x > 100, if(y = 1, v, x), if(v > 0, 3, y * 2))",
       "ifequal(x > 100 = 0, 0, ifequal(y = 1 = 0, 0, v, x), ifequal(v > 0 = 0, 0, 3, y * 2))"},
      {"if(if(x < 600, y, 0), v, -1)", "ifequal(ifequal(x < 600 = 0, 0, y, 0) = 0, 0, v, -1)"},
      {"if(y, if(y - 1, if(x < 512, 1, 2), 3), if(x > 9, 4, if(v > 50, 5, 6)))",
       "ifequal(y = 0, 0, ifequal(y - 1 = 0, 0, ifequal(x < 512 = 0, 0, 1, 2), 3), "
       "ifequal(x > 9 = 0, 0, 4, ifequal(v > 50 = 0, 0, 5, 6)))"},
      // as an operand of operators that read a lone value in place
      {"2 - if(x < 5, v, 1)", "2 - ifequal(x < 5 = 0, 0, v, 1)"},
      {"if(x < 700, v, 1) * y", "ifequal(x < 700 = 0, 0, v, 1) * y"},
      {"v + if(x < 600, r, a) - if(y, x, 0)",
       "v + ifequal(x < 600 = 0, 0, r, a) - ifequal(y = 0, 0, x, 0)"},
      // r computed in a branch a block skips, then used after it
      {"if(x > 256, r, 0) + r", "ifequal(x > 256 = 0, 0, r, 0) + r"},
      {"if(x > 256, rnd(10), rnd(1000))", "ifequal(x > 256 = 0, 0, rnd(10), rnd(1000))"},
      // everything the same for the block: one value, spread at the end
      {"if(y > 1, 2, 3)", "ifequal(y > 1 = 0, 0, 2, 3)"},
      // conditions that are constants or block-wide variables
      {"if(0, v, x)", "ifequal(0 = 0, 0, v, x)"},
      {"if(vmax, v, x)", "ifequal(vmax = 0, 0, v, x)"},
      {"if(dimy - 3, v, x + y)", "ifequal(dimy - 3 = 0, 0, v, x + y)"},
  };
  constexpr int32_t kW = 1100, kH = 3;  // two full blocks and a short one per row
  std::vector<float> v(kW), vr(kW), vb(kW);
  for (int32_t i = 0; i < kW; ++i) {
    v[size_t(i)] = float((i * 37) % 101) - 20.5f;
    vr[size_t(i)] = float(i) * 2;
    vb[size_t(i)] = -float(i);
  }
  v[5] = std::numeric_limits<float>::quiet_NaN();
  v[6] = std::numeric_limits<float>::infinity();
  v[7] = 0;
  v[900] = -0.0f;
  v[901] = std::numeric_limits<float>::quiet_NaN();
  for (const TCase& t : cases) {
    TMathCompiler tested, reference;
    for (TMathCompiler* c : {&tested, &reference}) {
      c->DimX = kW;
      c->DimY = kH;
      c->VMax = 400;
    }
    ASSERT_TRUE(tested.Compile(t.If)) << t.If << ": " << tested.ErrorText;
    ASSERT_TRUE(reference.Compile(t.Reference)) << t.Reference << ": " << reference.ErrorText;
    for (int32_t y = 0; y < kH; ++y)
      for (const int32_t left : {0, 100}) {  // blocks that begin at other columns
        const int32_t n = kW - left;
        TMathCompiler::TRowInput in;
        in.V = v.data() + left;
        in.VR = vr.data() + left;
        in.VB = vb.data() + left;
        std::vector<double> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
        tested.RunRow(y, left, n, in, got.data());
        reference.RunRow(y, left, n, in, want.data());
        for (int32_t i = 0; i < n; ++i) {
          const bool same = std::memcmp(&got[size_t(i)], &want[size_t(i)], sizeof(double)) == 0 ||
                            (std::isnan(got[size_t(i)]) && std::isnan(want[size_t(i)]));
          ASSERT_TRUE(same) << t.If << " at (" << left + i << ", " << y << "): " << got[size_t(i)]
                            << ", want " << want[size_t(i)];
        }
        EXPECT_EQ(tested.StackTop, 1) << t.If;
      }
  }
}

// As deep as the stack allows: every pending if keeps which branch its block takes.
TEST(MathCompiler, DeeplyNestedIfsChooseTheirBranches) {
  constexpr int32_t kLevels = 30;
  std::string nested = "v";
  for (int32_t k = 0; k < kLevels; ++k)
    nested = "if(x % " + std::to_string(k + 2) + " < " + std::to_string(k % 3 + 1) + ", " +
             nested + " + " + std::to_string(k) + ", " + std::to_string(-k) + ")";
  const auto expected = [](int32_t x, double v) {
    for (int32_t k = 0; k < kLevels; ++k) v = x % (k + 2) < k % 3 + 1 ? v + k : -k;
    return v;
  };
  TMathCompiler c;
  ASSERT_TRUE(c.Compile(nested)) << c.ErrorText;
  constexpr int32_t kW = 700;
  std::vector<float> v(kW);
  for (int32_t i = 0; i < kW; ++i) v[size_t(i)] = float(i % 17);
  TMathCompiler::TRowInput in;
  in.V = v.data();
  std::vector<double> got(kW);
  c.RunRow(0, 0, kW, in, got.data());
  for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(got[size_t(x)], expected(x, v[size_t(x)])) << x;
  // A block whose pixels all take the same branches at every level.
  std::vector<double> one(1);
  c.RunRow(0, 0, 1, in, one.data());
  EXPECT_EQ(one[0], expected(0, v[0]));
  for (const int32_t x : {0, 1, 59, 511, 699}) {
    c.X = x;
    c.V = v[size_t(x)];
    c.Run();
    EXPECT_EQ(c.Result(), expected(x, v[size_t(x)])) << "x = " << x;
  }
}
