#include "formula/mth_comp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "base/TextNumbers.h"
#include "plane/ImaBW.h"
#include "plane/ImaMask.h"

namespace orlu {

namespace {

// A compilation error: its text becomes ErrorText.
struct TCompileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Texts longer than this are refused before scanning (positions are 32-bit).
constexpr size_t kMaxSourceLength = size_t(64) << 20;

// ---------------------------------------------------------------------------- operations
// Every operation works on the N_ values of the slots at the top of the stack: Run is a
// block of one pixel, RunRow blocks of up to kBlock.

using C = TMathCompiler;

template <double (*F)(double)>
void Unary(C& c, const TMathLine&) {
  double* a = c.Top(0);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = F(a[i]);
}

template <double (*F)(double, double)>
void Binary(C& c, const TMathLine&) {
  double* a = c.Top(1);
  const double* b = c.Top(0);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = F(a[i], b[i]);
  --c.Sp_;
}

// The same with the right operand a constant of the program.
template <double (*F)(double, double)>
void BinaryK(C& c, const TMathLine& line) {
  double* a = c.Top(0);
  const double k = line.Value;
  for (int32_t i = 0; i < c.N_; ++i) a[i] = F(a[i], k);
}

template <double (*F)(double, double, double)>
void Ternary(C& c, const TMathLine&) {
  double* a = c.Top(2);
  const double* b = c.Top(1);
  const double* d = c.Top(0);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = F(a[i], b[i], d[i]);
  c.Sp_ -= 2;
}

template <double (*F)(double, double, double, double)>
void Quaternary(C& c, const TMathLine&) {
  double* a = c.Top(3);
  const double* b = c.Top(2);
  const double* d = c.Top(1);
  const double* e = c.Top(0);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = F(a[i], b[i], d[i], e[i]);
  c.Sp_ -= 3;
}

void PushFill(C& c, double v) {
  double* a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = v;
}

template <class T>
void PushRow(C& c, const T* p) {
  double* a = c.Slot(c.Sp_++);
  if (!p) {
    for (int32_t i = 0; i < c.N_; ++i) a[i] = 0;
    return;
  }
  for (int32_t i = 0; i < c.N_; ++i) a[i] = p[i];
}

void OpPush(C& c, const TMathLine& line) { PushFill(c, line.Value); }

// Variables that are the same for every pixel of a block: the field, as float.
template <float C::*Field>
void OpField(C& c, const TMathLine&) {
  PushFill(c, double(c.*Field));
}

void OpV(C& c, const TMathLine&) { PushRow(c, c.In_.V); }
void OpVR(C& c, const TMathLine&) { PushRow(c, c.In_.VR); }
void OpVG(C& c, const TMathLine&) { PushRow(c, c.In_.VG); }
void OpVB(C& c, const TMathLine&) { PushRow(c, c.In_.VB); }
void OpM(C& c, const TMathLine&) { PushRow(c, c.In_.M); }
void OpX(C& c, const TMathLine&) {
  double* a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = c.BX_ + i;
}
void OpY(C& c, const TMathLine&) { PushFill(c, c.BY_); }
// xc and yc are float fields: the block gives the same rounding.
void OpXC(C& c, const TMathLine&) {
  double* a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = double(float(c.BXC_ + i));
}
void OpYC(C& c, const TMathLine&) { PushFill(c, double(float(c.BYC_))); }
void OpDimX(C& c, const TMathLine&) { PushFill(c, c.DimX); }
void OpDimY(C& c, const TMathLine&) { PushFill(c, c.DimY); }

void EnsureR(C& c) {
  if (c.RDone_) return;
  const double yc = double(float(c.BYC_));
  for (int32_t i = 0; i < c.N_; ++i) {
    const double xc = double(float(c.BXC_ + i));
    c.RBuf_[i] = double(float(std::sqrt(xc * xc + yc * yc)));
  }
  c.RDone_ = true;
}
void EnsureA(C& c) {
  if (c.ADone_) return;
  const double yc = double(float(c.BYC_));
  for (int32_t i = 0; i < c.N_; ++i)
    c.ABuf_[i] = double(float(std::atan2(yc, double(float(c.BXC_ + i)))));
  c.ADone_ = true;
}
void OpR(C& c, const TMathLine&) {
  EnsureR(c);
  double* a = c.Slot(c.Sp_++);
  std::memcpy(a, c.RBuf_, sizeof(double) * size_t(c.N_));
}
void OpA(C& c, const TMathLine&) {
  EnsureA(c);
  double* a = c.Slot(c.Sp_++);
  std::memcpy(a, c.ABuf_, sizeof(double) * size_t(c.N_));
}

// v(x, y): bilinear on the sample plane. Non-finite positions read 0, like a missing plane;
// finite ones far outside read the plane's outside value.
void OpVxy(C& c, const TMathLine&) {
  double* a = c.Top(1);
  const double* b = c.Top(0);
  const TBWImage* p = c.SamplePlane;
  for (int32_t i = 0; i < c.N_; ++i) {
    if (!p || !std::isfinite(a[i]) || !std::isfinite(b[i])) {
      a[i] = 0;
      continue;
    }
    // Clamped before the float conversion, which is undefined beyond the float range.
    const float x = float(std::clamp(a[i], -1e9, 1e9)), y = float(std::clamp(b[i], -1e9, 1e9));
    a[i] = p->Bilinear(x, y);
  }
  --c.Sp_;
}

// m(x, y): the mask on its raw scale; non-finite positions read 0.
void OpMxy(C& c, const TMathLine&) {
  double* a = c.Top(1);
  const double* b = c.Top(0);
  const TAMask* m = c.SampleMask;
  for (int32_t i = 0; i < c.N_; ++i) a[i] = m ? m->Sample(a[i], b[i]) : 0.0;
  --c.Sp_;
}

uint64_t Mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A counter-based generator: the number is a hash of the seed, the pixel and the rnd's
// place in the formula, so it needs no state that workers would have to share or replay.
void OpRnd(C& c, const TMathLine& line) {
  double* a = c.Top(0);
  const uint64_t base = Mix64(c.RandomSeed ^ (uint64_t(uint32_t(line.Tag)) << 48)) ^
                        (uint64_t(uint32_t(int32_t(c.BY_))) << 32);
  for (int32_t i = 0; i < c.N_; ++i) {
    const uint64_t h = Mix64(base + uint64_t(uint32_t(int32_t(c.BX_) + i)));
    a[i] *= double(h >> 11) * 0x1.0p-53;
  }
}

// ---- the arithmetic (all in double; no integer conversion anywhere) ----
double FAbs(double a) { return std::fabs(a); }
double FLn(double a) { return std::log(a); }
double FLog2(double a) { return std::log2(a); }
double FLog10(double a) { return std::log10(a); }
double FExp(double a) { return std::exp(a); }
double FSqrt(double a) { return std::sqrt(a); }
double FSin(double a) { return std::sin(a); }
double FCos(double a) { return std::cos(a); }
double FTan(double a) { return std::tan(a); }
double FAsin(double a) { return std::asin(a); }
double FAcos(double a) { return std::acos(a); }
double FAtan(double a) { return std::atan(a); }
double FSinh(double a) { return std::sinh(a); }
double FCosh(double a) { return std::cosh(a); }
double FTanh(double a) { return std::tanh(a); }
double FAsinh(double a) { return std::asinh(a); }
double FAcosh(double a) { return std::acosh(a); }
double FAtanh(double a) { return std::atanh(a); }
double FFix(double a) { return std::trunc(a); }
// One below the truncation for negatives, whole numbers included: int(-2) = -3,
// int(-0.5) = 0 (the truncation -0 is not below 0).
double FInt(double a) {
  const double t = std::trunc(a);
  return t < 0 ? t - 1 : t;
}
double FFrac(double a) { return a - std::trunc(a); }
double FRound(double a) { return std::nearbyint(a); }
double FSgn(double a) { return a > 0 ? 1.0 : a < 0 ? -1.0 : a == 0 ? 0.0 : a; }
double FDegToRad(double a) { return a * std::numbers::pi / 180.0; }
double FRadToDeg(double a) { return a * 180.0 / std::numbers::pi; }
double FNeg(double a) { return -a; }
double FNot(double a) { return a == 0 ? 1.0 : 0.0; }

double FMin(double a, double b) { return a < b ? a : b; }
double FMax(double a, double b) { return a > b ? a : b; }
double FModulo(double a, double b) { return std::hypot(a, b); }
double FAtan2(double a, double b) { return std::atan2(a, b); }
double FAdd(double a, double b) { return a + b; }
double FSub(double a, double b) { return a - b; }
double FMul(double a, double b) { return a * b; }
double FDiv(double a, double b) { return a / b; }
// The remainder with the sign of a, computed exactly.
double FMod(double a, double b) { return std::fmod(a, b); }
double FPow(double a, double b) { return std::pow(a, b); }
double FEqual(double a, double b) { return a == b ? 1.0 : 0.0; }
double FNotEqual(double a, double b) { return a != b ? 1.0 : 0.0; }
double FGreater(double a, double b) { return a > b ? 1.0 : 0.0; }
double FGreaterEqual(double a, double b) { return a >= b ? 1.0 : 0.0; }
double FLower(double a, double b) { return a < b ? 1.0 : 0.0; }
double FLowerEqual(double a, double b) { return a <= b ? 1.0 : 0.0; }
double FAnd(double a, double b) { return a != 0 && b != 0 ? 1.0 : 0.0; }
double FOr(double a, double b) { return a != 0 || b != 0 ? 1.0 : 0.0; }

double FIf(double a, double b, double c) { return a != 0 ? b : c; }
double FClamp(double v, double lo, double hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}
double FIfEqual(double a, double b, double c, double d) { return a == b ? c : d; }
double FIfHigher(double a, double b, double c, double d) { return a > b ? c : d; }

void OpPi(C& c, const TMathLine&) { PushFill(c, std::numbers::pi); }

// ---------------------------------------------------------------------------- the table

struct TFunction {
  const char* Key;
  TMathProc Proc;
  int32_t Args;
  TMathProc WithConstant = nullptr;  // binary operators: the form with a constant right side
};

#define ORLU_BIN(key, f) {key, Binary<f>, 2, BinaryK<f>}

const TFunction kFunctions[] = {
    {"abs@n", Unary<FAbs>, 1},
    {"ln@n", Unary<FLn>, 1},
    {"log2@n", Unary<FLog2>, 1},
    {"log10@n", Unary<FLog10>, 1},
    {"exp@n", Unary<FExp>, 1},
    {"sqr@n", Unary<FSqrt>, 1},
    {"sqrt@n", Unary<FSqrt>, 1},
    {"sin@n", Unary<FSin>, 1},
    {"cos@n", Unary<FCos>, 1},
    {"tan@n", Unary<FTan>, 1},
    {"asin@n", Unary<FAsin>, 1},
    {"acos@n", Unary<FAcos>, 1},
    {"atan@n", Unary<FAtan>, 1},
    {"sinh@n", Unary<FSinh>, 1},
    {"cosh@n", Unary<FCosh>, 1},
    {"tanh@n", Unary<FTanh>, 1},
    {"asinh@n", Unary<FAsinh>, 1},
    {"acosh@n", Unary<FAcosh>, 1},
    {"atanh@n", Unary<FAtanh>, 1},
    {"fix@n", Unary<FFix>, 1},
    {"int@n", Unary<FInt>, 1},
    {"frac@n", Unary<FFrac>, 1},
    {"round@n", Unary<FRound>, 1},
    {"sgn@n", Unary<FSgn>, 1},
    {"rnd@n", OpRnd, 1},
    {"degtorad@n", Unary<FDegToRad>, 1},
    {"radtodeg@n", Unary<FRadToDeg>, 1},
    {"pi@", OpPi, 0},
    ORLU_BIN("min@nn", FMin),
    ORLU_BIN("max@nn", FMax),
    ORLU_BIN("modulo@nn", FModulo),
    ORLU_BIN("atan2@nn", FAtan2),
    {"if@nnn", Ternary<FIf>, 3},
    {"clamp@nnn", Ternary<FClamp>, 3},
    {"ifequal@nnnn", Quaternary<FIfEqual>, 4},
    {"ifhigher@nnnn", Quaternary<FIfHigher>, 4},
    {"v@", OpV, 0},
    {"vr@", OpVR, 0},
    {"vg@", OpVG, 0},
    {"vb@", OpVB, 0},
    {"m@", OpM, 0},
    {"x@", OpX, 0},
    {"y@", OpY, 0},
    {"xc@", OpXC, 0},
    {"yc@", OpYC, 0},
    {"dimx@", OpDimX, 0},
    {"dimy@", OpDimY, 0},
    {"vmin@", OpField<&C::VMin>, 0},
    {"vmax@", OpField<&C::VMax>, 0},
    {"vbkg@", OpField<&C::VBkg>, 0},
    {"vismin@", OpField<&C::VisMin>, 0},
    {"vismax@", OpField<&C::VisMax>, 0},
    {"v2@", OpField<&C::V2>, 0},
    {"vr2@", OpField<&C::VR2>, 0},
    {"vg2@", OpField<&C::VG2>, 0},
    {"vb2@", OpField<&C::VB2>, 0},
    {"vmin2@", OpField<&C::VMin2>, 0},
    {"vmax2@", OpField<&C::VMax2>, 0},
    {"vbkg2@", OpField<&C::VBkg2>, 0},
    {"vismin2@", OpField<&C::VisMin2>, 0},
    {"vismax2@", OpField<&C::VisMax2>, 0},
    {"r@", OpR, 0},
    {"a@", OpA, 0},
    {"v@nn", OpVxy, 2},
    {"m@nn", OpMxy, 2},
    {"_push@", OpPush, 0},
    ORLU_BIN("_add@nn", FAdd),
    ORLU_BIN("_sub@nn", FSub),
    ORLU_BIN("_mul@nn", FMul),
    ORLU_BIN("_div@nn", FDiv),
    ORLU_BIN("_mod@nn", FMod),
    ORLU_BIN("_pow@nn", FPow),
    {"_neg@n", Unary<FNeg>, 1},
    ORLU_BIN("_equal@nn", FEqual),
    ORLU_BIN("_notequal@nn", FNotEqual),
    ORLU_BIN("_greater@nn", FGreater),
    ORLU_BIN("_greaterequal@nn", FGreaterEqual),
    ORLU_BIN("_lower@nn", FLower),
    ORLU_BIN("_lowerequal@nn", FLowerEqual),
    ORLU_BIN("_and@nn", FAnd),
    ORLU_BIN("_or@nn", FOr),
    {"_not@n", Unary<FNot>, 1},
};

#undef ORLU_BIN

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

// Index into kFunctions, -1 when unknown.
int32_t FindFunction(std::string_view key) {
  static const std::unordered_map<std::string, int32_t> index = [] {
    std::unordered_map<std::string, int32_t> m;
    for (size_t i = 0; i < std::size(kFunctions); ++i) m.emplace(kFunctions[i].Key, int32_t(i));
    return m;
  }();
  const auto it = index.find(LowerAscii(key));
  return it == index.end() ? -1 : it->second;
}

std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::vector<std::string> MathFunctionKeys() {
  std::vector<std::string> keys;
  for (const TFunction& f : kFunctions) keys.emplace_back(f.Key);
  return keys;
}

// ---------------------------------------------------------------------------- compiler

TMathCompiler::TMathCompiler()
    : Slots_(new double[size_t(kStackSize) * kBlock]()) {}

TMathCompiler::~TMathCompiler() = default;

void TMathCompiler::Emit(std::string_view key, double operand) {
  const int32_t index = FindFunction(key);
  if (index < 0)
    throw TCompileError("Unknown function or wrong parameters: \"" + std::string(key) + "\"");
  const TFunction& f = kFunctions[size_t(index)];
  // A readable dump: key, operand and the operation's number.
  Listing += Padded(f.Key, 12) + " " + Padded(FormatG(operand, 6), 9) + " " +
             Padded(std::to_string(index), 9) + "\r\n";
  ++LineCount;
  Depth_ += 1 - f.Args;
  if (Depth_ > kStackSize)
    throw TCompileError("Formula too complex: it needs more than " +
                        std::to_string(kStackSize) + " stack values");
  TMathLine line;
  line.Proc = f.Proc;
  line.Value = f.Proc == OpPush ? operand : 0.0;
  if (f.Proc == OpRnd) line.Tag = RandomCount_++;
  // An operator whose right side is a constant takes it as its operand: one instruction
  // instead of two per constant.
  if (f.WithConstant && !Program.empty() && Program.back().Proc == OpPush) {
    line.Value = Program.back().Value;
    line.Proc = f.WithConstant;
    Program.back() = line;
    return;
  }
  Program.push_back(line);
}

// A nesting level of the parser; refused beyond kMaxNesting so that deep texts give an
// error instead of exhausting the thread's stack.
struct TMathCompiler::TCodeGen {
  explicit TCodeGen(TMathCompiler& c) : C_(c) {
    if (++C_.Nesting_ > kMaxNesting) throw TCompileError("Formula nested too deeply");
  }
  ~TCodeGen() { --C_.Nesting_; }
  TMathCompiler& C_;
};

void TMathCompiler::Statement(bool top) {
  OrRule();
  const uint8_t t = Parser.Token;
  // Inside parentheses and argument lists ")" and "," end the statement and the caller
  // checks them; at the top they would be stray and silently drop the rest.
  const bool ends = t == tkEnd || t == tkColon || t == tkEndOfLine || t == tkComment ||
                    (!top && (t == tkComma || t == tkClose));
  if (!ends) throw TCompileError("Arithmetic operator expected");
}

void TMathCompiler::OrRule() {
  AndRule();
  while (Parser.Token == tkOr) {
    Parser.Next();
    AndRule();
    Emit("_or@nn", 0);
  }
}

void TMathCompiler::AndRule() {
  NotRule();
  while (Parser.Token == tkAnd) {
    Parser.Next();
    NotRule();
    Emit("_and@nn", 0);
  }
}

void TMathCompiler::NotRule() {
  if (Parser.Token == tkNot) {
    TCodeGen level(*this);
    Parser.Next();
    NotRule();
    Emit("_not@n", 0);
    return;
  }
  Comparison();
}

void TMathCompiler::Comparison() {
  Sum();
  for (;;) {
    const char* key = nullptr;
    switch (Parser.Token) {
      case tkEqual: key = "_equal@nn"; break;
      case tkNotEqual: key = "_notequal@nn"; break;
      case tkGreater: key = "_greater@nn"; break;
      case tkGreaterEqual: key = "_greaterequal@nn"; break;
      case tkLower: key = "_lower@nn"; break;
      case tkLowerEqual: key = "_lowerequal@nn"; break;
      default: return;
    }
    Parser.Next();
    Sum();
    Emit(key, 0);
  }
}

void TMathCompiler::Sum() {
  Product();
  for (;;) {
    const uint8_t t = Parser.Token;
    if (t != tkPlus && t != tkMinus) return;
    Parser.Next();
    Product();
    Emit(t == tkPlus ? "_add@nn" : "_sub@nn", 0);
  }
}

void TMathCompiler::Product() {
  Power();
  for (;;) {
    const uint8_t t = Parser.Token;
    const char* key = t == tkStar ? "_mul@nn" : t == tkSlash ? "_div@nn" : t == tkMod ? "_mod@nn"
                                                                                       : nullptr;
    if (!key) return;
    Parser.Next();
    Power();
    Emit(key, 0);
  }
}

void TMathCompiler::Power() {
  Factor();
  Parser.Next();
  if (Parser.Token == tkPower) {
    TCodeGen level(*this);
    Parser.Next();
    Power();
    Emit("_pow@nn", 0);
  }
}

void TMathCompiler::Factor() {
  TCodeGen level(*this);
  switch (Parser.Token) {
    case tkNumber: Emit("_push@", Parser.Number); return;
    case tkMinus:
      Parser.Next();
      Factor();
      Emit("_neg@n", 0);
      return;
    case tkOpen:
      Parser.Next();
      Statement(false);
      if (Parser.Token != tkClose) throw TCompileError("\")\" expected");
      return;
    case tkIdentifier: Emit(LowerAscii(Parser.TokenText) + "@", 0); return;
    case tkFunction: {
      const std::string name = LowerAscii(Parser.TokenText);
      std::string signature;
      Parser.Next();
      if (Parser.Token != tkClose) {
        for (;;) {
          signature += 'n';
          Statement(false);
          if (Parser.Token == tkComma) {
            Parser.Next();
            continue;
          }
          if (Parser.Token == tkClose) break;
          throw TCompileError("Function Syntax");
        }
      }
      Emit(name + "@" + signature, 0);
      return;
    }
    default: throw TCompileError("Numeric value expected");
  }
}

bool TMathCompiler::Compile(std::string_view text) {
  Listing.clear();
  ErrorText.clear();
  LineCount = 0;
  Program.clear();
  Program.reserve(16);
  Depth_ = 0;
  Nesting_ = 0;
  RandomCount_ = 0;
  try {
    if (text.size() > kMaxSourceLength) throw TCompileError("Formula too long");
    Parser.SetSource(text);
    Parser.Next();
    Statement(true);
    Listing += Padded("END", 12) + " " + Padded("0", 9) + " " + Padded("-1", 9) + "\r\n";
    Program.push_back(TMathLine{});
    return true;
  } catch (const TCompileError& e) {
    ErrorText = e.what();
  } catch (const std::bad_alloc&) {
    ErrorText = "Out of memory";
  }
  Program.clear();
  return false;
}

void TMathCompiler::Execute() {
  Sp_ = 0;
  for (const TMathLine* line = Program.data(); line && line->Proc; ++line) {
    Current = line;
    line->Proc(*this, *line);
  }
}

void TMathCompiler::Run() {
  StackTop = 0;
  Stack[1] = 0;
  if (Program.empty()) return;
  N_ = 1;
  BX_ = X;
  BY_ = Y;
  BXC_ = XC;
  BYC_ = YC;
  In_ = TRowInput{&V, &VR, &VG, &VB, &M};
  // r and a as the caller left them: 0 is computed when used, anything else is taken.
  RDone_ = R != 0;
  RBuf_[0] = R;
  ADone_ = A != 0;
  ABuf_[0] = A;
  Execute();
  // A caller's cached r and a stand; a computed one is kept for the pixel.
  if (RDone_) R = float(RBuf_[0]);
  if (ADone_) A = float(ABuf_[0]);
  StackTop = Sp_;
  Stack[1] = Sp_ > 0 ? Slot(0)[0] : 0.0;
}

void TMathCompiler::RunRow(int32_t y, int32_t left, int32_t n, const TRowInput& in,
                           float* out) {
  RunRowT(y, left, n, in, out);
}

void TMathCompiler::RunRow(int32_t y, int32_t left, int32_t n, const TRowInput& in,
                           double* out) {
  RunRowT(y, left, n, in, out);
}

template <class T>
void TMathCompiler::RunRowT(int32_t y, int32_t left, int32_t n, const TRowInput& in, T* out) {
  if (Program.empty()) {
    for (int32_t i = 0; i < n; ++i) out[i] = 0;
    return;
  }
  BY_ = y;
  BYC_ = double(y) - (double(DimY) - 1) / 2;
  for (int32_t done = 0; done < n; done += kBlock) {
    N_ = std::min(kBlock, n - done);
    BX_ = double(left) + done;
    BXC_ = BX_ - (double(DimX) - 1) / 2;
    auto at = [done](const auto* p) { return p ? p + done : nullptr; };
    In_ = TRowInput{at(in.V), at(in.VR), at(in.VG), at(in.VB), at(in.M)};
    RDone_ = ADone_ = false;
    Execute();
    const double* r = Slot(0);
    for (int32_t i = 0; i < N_; ++i) out[done + i] = T(r[i]);
  }
  StackTop = Sp_;
}

}  // namespace orlu
