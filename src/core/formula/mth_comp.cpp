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

// Operands that need no code of their own: a constant, a variable that is the same for the
// whole block, a row of v, vr, vg or vb, the row of m, or x.
enum TLeaf : int32_t { kLeafK = 0, kLeafU = 1, kLeafP = 2, kLeafM = 3, kLeafX = 4, kLeafKinds = 5 };

// The value of a leaf at pixel i of the block (k: a constant's value; tag: which U_ or P_).
template <int32_t Kind>
inline double LeafAt(const C& c, double k, int32_t tag, int32_t i) {
  if constexpr (Kind == kLeafK) return k;
  else if constexpr (Kind == kLeafU) return c.U_[tag];
  else if constexpr (Kind == kLeafP) return double(c.P_[tag][i]);
  else if constexpr (Kind == kLeafM) return c.PM_[i];
  else return c.BX_ + i;
}

// A binary operator with one operand a leaf, read where it is instead of being pushed
// first: Left, the leaf is the left operand; otherwise the right one. The other operand is
// on the top of the stack, which receives the result.
template <double (*F)(double, double), bool Left, int32_t Kind>
void Fused(C& c, const TMathLine& line) {
  double* __restrict a = c.Top(0);
  const int32_t n = c.N_;
  const double k = line.Value;
  const int32_t tag = line.Tag;
  for (int32_t i = 0; i < n; ++i) {
    const double b = LeafAt<Kind>(c, k, tag, i);
    a[i] = Left ? F(b, a[i]) : F(a[i], b);
  }
}

// A binary operator on two leaves: pushes its result. The left leaf's tag is in the low
// byte of Tag, the right one's above; Value serves the one that is a constant.
template <double (*F)(double, double), int32_t KL, int32_t KR>
void Pair(C& c, const TMathLine& line) {
  double* __restrict a = c.Slot(c.Sp_++);
  const int32_t n = c.N_;
  const double k = line.Value;
  const int32_t tl = line.Tag & 0xFF, tr = line.Tag >> 8;
  for (int32_t i = 0; i < n; ++i) a[i] = F(LeafAt<KL>(c, k, tl, i), LeafAt<KR>(c, k, tr, i));
}

// Every leaf form of one binary operator.
struct TBinForms {
  TMathProc Fused[2][kLeafKinds];     // [leaf is the left operand][kind]
  TMathProc Pair[kLeafKinds][kLeafKinds];  // [left kind][right kind]
};

#define ORLU_PAIRS(L) {Pair<F, L, kLeafK>, Pair<F, L, kLeafU>, Pair<F, L, kLeafP>, \
                       Pair<F, L, kLeafM>, Pair<F, L, kLeafX>}
template <double (*F)(double, double)>
constexpr TBinForms kBinForms = {
    {{Fused<F, false, kLeafK>, Fused<F, false, kLeafU>, Fused<F, false, kLeafP>,
      Fused<F, false, kLeafM>, Fused<F, false, kLeafX>},
     {Fused<F, true, kLeafK>, Fused<F, true, kLeafU>, Fused<F, true, kLeafP>,
      Fused<F, true, kLeafM>, Fused<F, true, kLeafX>}},
    {ORLU_PAIRS(kLeafK), ORLU_PAIRS(kLeafU), ORLU_PAIRS(kLeafP), ORLU_PAIRS(kLeafM),
     ORLU_PAIRS(kLeafX)}};
#undef ORLU_PAIRS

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
void PushRow(C& c, const T* __restrict p) {
  double* __restrict a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = double(p[i]);
}

void OpPush(C& c, const TMathLine& line) { PushFill(c, line.Value); }
// Variables the same for every pixel of the block (Tag: index into U_).
void OpPushU(C& c, const TMathLine& line) { PushFill(c, c.U_[line.Tag]); }
// v, vr, vg, vb (Tag: 0..3) and m.
void OpPushP(C& c, const TMathLine& line) { PushRow(c, c.P_[line.Tag]); }
void OpPushM(C& c, const TMathLine&) { PushRow(c, c.PM_); }

void OpX(C& c, const TMathLine&) {
  double* a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = c.BX_ + i;
}

int32_t LeafKind(const TMathLine& line) {
  if (line.Proc == OpPush) return kLeafK;
  if (line.Proc == OpPushU) return kLeafU;
  if (line.Proc == OpPushP) return kLeafP;
  if (line.Proc == OpPushM) return kLeafM;
  if (line.Proc == OpX) return kLeafX;
  return -1;
}

// Spreads a value computed once for the block (element 0) over the block.
void OpBroadcast(C& c, const TMathLine&) {
  double* a = c.Top(0);
  for (int32_t i = 1; i < c.N_; ++i) a[i] = a[0];
}

// Rows of zeros for the inputs a caller leaves out.
const float kZeroRow[TMathCompiler::kBlock] = {};
const double kZeroRowD[TMathCompiler::kBlock] = {};
// xc and yc are float fields: the block gives the same rounding.
void OpXC(C& c, const TMathLine&) {
  double* a = c.Slot(c.Sp_++);
  for (int32_t i = 0; i < c.N_; ++i) a[i] = double(float(c.BXC_ + i));
}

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
  // Positions are whole numbers from int32 fields; the arithmetic wraps in unsigned.
  const uint64_t base = Mix64(c.RandomSeed ^ (uint64_t(uint32_t(line.Tag)) << 48)) ^
                        (uint64_t(uint32_t(int64_t(c.BY_))) << 32);
  const uint32_t x0 = uint32_t(int64_t(c.BX_));
  for (int32_t i = 0; i < c.N_; ++i) {
    const uint64_t h = Mix64(base + uint64_t(x0 + uint32_t(i)));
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
// Truncation and rounding without a library call, so that the block loops vectorize: below
// 2^52 adding and taking away 2^52 rounds to the nearest integer, halves to even (the
// default rounding mode, which the process never changes); larger values, infinities and
// NaN are their own result.
inline double RoundMagnitude(double m) {
  constexpr double kTwo52 = 4503599627370496.0;
  return (m + kTwo52) - kTwo52;
}
double FRound(double a) {
  const double m = std::fabs(a);
  return m < 4503599627370496.0 ? std::copysign(RoundMagnitude(m), a) : a;
}
double FFix(double a) {
  const double m = std::fabs(a);
  if (!(m < 4503599627370496.0)) return a;
  double t = RoundMagnitude(m);
  t = t > m ? t - 1.0 : t;
  return std::copysign(t, a);
}
// One below the truncation for negatives, whole numbers included: int(-2) = -3,
// int(-0.5) = 0 (the truncation -0 is not below 0).
double FInt(double a) {
  const double t = FFix(a);
  return t < 0 ? t - 1 : t;
}
double FFrac(double a) { return a - FFix(a); }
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

// if(a, b, c) runs as: a, IfPick, b, IfElse, c, IfSelect. When a is true for every pixel of
// the block only b runs, when it is false for every pixel only c: either lands in a's slot,
// so the result is where the plain select would have put it. Otherwise both run and
// IfSelect chooses per pixel. NaN counts as true, as in FIf.
enum : uint8_t { kIfMixed = 0, kIfTrue = 1, kIfFalse = 2 };

// Tag: the instructions of b and IfElse, skipped when the block takes c only.
void OpIfPick(C& c, const TMathLine& line) {
  const double* a = c.Top(0);
  bool any = false, all = true;
  for (int32_t i = 0; i < c.N_; ++i) {
    const bool t = a[i] != 0;
    any |= t;
    all &= t;
  }
  const uint8_t mode = all ? kIfTrue : any ? kIfMixed : kIfFalse;
  c.IfModes_[c.IfDepth_++] = mode;
  if (mode == kIfMixed) return;
  --c.Sp_;  // the taken branch is the result
  if (mode == kIfFalse) c.Jump_ = line.Tag;
}

// Tag: the instructions of c and IfSelect, skipped when the block takes b only.
void OpIfElse(C& c, const TMathLine& line) {
  if (c.IfModes_[c.IfDepth_ - 1] != kIfTrue) return;
  --c.IfDepth_;
  c.Jump_ = line.Tag;
}

void OpIfSelect(C& c, const TMathLine& line) {
  if (c.IfModes_[--c.IfDepth_] == kIfMixed) Ternary<FIf>(c, line);
}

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
  int32_t Tag = 0;  // OpPushU, OpPushP: which variable
  const TBinForms* Bin = nullptr;  // binary operators: the forms with leaf operands
};

#define ORLU_BIN(key, f) {key, Binary<f>, 2, 0, &kBinForms<f>}

// The index of each block-wide variable in U_ (FillUniforms).
enum : int32_t {
  kUY, kUYC, kUDimX, kUDimY, kUVMin, kUVMax, kUVBkg, kUVisMin, kUVisMax, kUV2, kUVR2, kUVG2,
  kUVB2, kUVMin2, kUVMax2, kUVBkg2, kUVisMin2, kUVisMax2, kUCount
};
static_assert(kUCount == TMathCompiler::kUniforms);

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
    {"v@", OpPushP, 0, 0},
    {"vr@", OpPushP, 0, 1},
    {"vg@", OpPushP, 0, 2},
    {"vb@", OpPushP, 0, 3},
    {"m@", OpPushM, 0},
    {"x@", OpX, 0},
    {"y@", OpPushU, 0, kUY},
    {"xc@", OpXC, 0},
    {"yc@", OpPushU, 0, kUYC},
    {"dimx@", OpPushU, 0, kUDimX},
    {"dimy@", OpPushU, 0, kUDimY},
    {"vmin@", OpPushU, 0, kUVMin},
    {"vmax@", OpPushU, 0, kUVMax},
    {"vbkg@", OpPushU, 0, kUVBkg},
    {"vismin@", OpPushU, 0, kUVisMin},
    {"vismax@", OpPushU, 0, kUVisMax},
    {"v2@", OpPushU, 0, kUV2},
    {"vr2@", OpPushU, 0, kUVR2},
    {"vg2@", OpPushU, 0, kUVG2},
    {"vb2@", OpPushU, 0, kUVB2},
    {"vmin2@", OpPushU, 0, kUVMin2},
    {"vmax2@", OpPushU, 0, kUVMax2},
    {"vbkg2@", OpPushU, 0, kUVBkg2},
    {"vismin2@", OpPushU, 0, kUVisMin2},
    {"vismax2@", OpPushU, 0, kUVisMax2},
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
  line.Tag = f.Tag;
  if (f.Proc == OpRnd) line.Tag = RandomCount_++;
  const int32_t here = int32_t(Program.size());
  const size_t args = size_t(f.Args);
  if (Starts_.size() < args) throw TCompileError("Function Syntax");
  // The operands' code: operand j begins at in[j] and ends where the next one begins.
  int32_t in[4] = {};
  uint8_t uni[4] = {};
  for (size_t j = 0; j < args; ++j) {
    in[j] = Starts_[Starts_.size() - args + j];
    uni[j] = Uniform_[Uniform_.size() - args + j];
  }
  const int32_t start = args > 0 ? in[0] : here;
  Starts_.resize(Starts_.size() - args);
  Uniform_.resize(Uniform_.size() - args);
  Starts_.push_back(start);

  if (args == 0) {
    Program.push_back(line);
    const bool same = f.Proc == OpPush || f.Proc == OpPushU || f.Proc == OpPi;
    Uniform_.push_back(same ? 1 : 0);
    return;
  }
  // Which operands stay on the stack (their code ranges), and whether the leaves read in
  // place are the same for every pixel.
  int32_t stackFirst = 0, stackCount = int32_t(args);
  bool leavesSame = true;
  auto sameLeaf = [](int32_t kind) { return kind == kLeafK || kind == kLeafU; };
  size_t at = Program.size();  // where the operator goes
  if (args == 2 && f.Bin) {
    // An operand that is a lone leaf is read where it is: one instruction and one pass over
    // the block less for each.
    const int32_t right = in[1] == here - 1 ? LeafKind(Program.back()) : -1;
    const int32_t left = in[1] == start + 1 ? LeafKind(Program[size_t(start)]) : -1;
    if (left >= 0 && right >= 0 && !(left == kLeafK && right == kLeafK)) {
      const TMathLine l = Program[size_t(start)], r = Program.back();
      line.Proc = f.Bin->Pair[left][right];
      line.Value = left == kLeafK ? l.Value : r.Value;
      line.Tag = (l.Tag & 0xFF) | (r.Tag << 8);
      Program.resize(Program.size() - 2);
      at = Program.size();
      stackCount = 0;
      leavesSame = sameLeaf(left) && sameLeaf(right);
    } else if (right >= 0) {
      line = Program.back();
      line.Proc = f.Bin->Fused[0][right];
      Program.pop_back();
      at = Program.size();
      stackCount = 1;
      leavesSame = sameLeaf(right);
    } else if (left >= 0) {
      line = Program[size_t(start)];
      Program.erase(Program.begin() + start);
      line.Proc = f.Bin->Fused[1][left];
      at = Program.size();
      stackFirst = 1;
      stackCount = 1;
      in[1] = start;  // the right operand moved down by one
      leavesSame = sameLeaf(left);
    }
  }
  bool same = leavesSame && f.Proc != OpRnd;
  for (int32_t j = stackFirst; j < stackFirst + stackCount; ++j) same = same && uni[j] != 0;
  if (same) {
    line.Scalar = true;
    Program.insert(Program.begin() + ptrdiff_t(at), line);
    Uniform_.push_back(2);
    return;
  }
  if (f.Proc == Ternary<FIf>) {
    EmitIf(in, uni);
    Uniform_.push_back(0);
    return;
  }
  Program.insert(Program.begin() + ptrdiff_t(at), line);
  // A per-pixel operator: operands computed once for the block are spread first, each right
  // after its own code (from the last, so that earlier positions stay valid).
  for (int32_t j = stackFirst + stackCount - 1; j >= stackFirst; --j) {
    if (uni[j] != 2) continue;
    const int32_t end = j + 1 < stackFirst + stackCount ? in[j + 1] : int32_t(at);
    TMathLine spread;
    spread.Proc = OpBroadcast;
    Program.insert(Program.begin() + end, spread);
  }
  Uniform_.push_back(0);
}

// Lays out an if whose value differs between pixels as branches that a block can skip
// (OpIfPick). Each branch ends with a full block of values, spread when it was computed
// once; jumps are relative, so code moved as a whole later keeps them valid.
void TMathCompiler::EmitIf(const int32_t (&in)[4], const uint8_t (&uni)[4]) {
  const auto at = [this](int32_t k) { return Program.begin() + k; };
  const std::vector<TMathLine> whenTrue(at(in[1]), at(in[2]));
  const std::vector<TMathLine> whenFalse(at(in[2]), Program.end());
  Program.resize(size_t(in[1]));
  TMathLine spread;
  spread.Proc = OpBroadcast;
  TMathLine pick;
  pick.Proc = OpIfPick;
  pick.Scalar = uni[0] != 0;  // the condition is the same over the block: test one value
  const size_t pickAt = Program.size();
  Program.push_back(pick);
  Program.insert(Program.end(), whenTrue.begin(), whenTrue.end());
  if (uni[1] == 2) Program.push_back(spread);
  TMathLine orElse;
  orElse.Proc = OpIfElse;
  const size_t elseAt = Program.size();
  Program.push_back(orElse);
  Program.insert(Program.end(), whenFalse.begin(), whenFalse.end());
  if (uni[2] == 2) Program.push_back(spread);
  TMathLine select;
  select.Proc = OpIfSelect;
  Program.push_back(select);
  Program[pickAt].Tag = int32_t(elseAt - pickAt);
  Program[elseAt].Tag = int32_t(Program.size() - 1 - elseAt);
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
  Starts_.clear();
  Uniform_.clear();
  try {
    if (text.size() > kMaxSourceLength) throw TCompileError("Formula too long");
    Parser.SetSource(text);
    Parser.Next();
    Statement(true);
    // A formula whose value is the same for every pixel is spread at the end.
    if (!Uniform_.empty() && Uniform_.back() == 2) {
      TMathLine spread;
      spread.Proc = OpBroadcast;
      Program.push_back(spread);
    }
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

void TMathCompiler::FillUniforms() {
  U_[kUY] = BY_;
  U_[kUYC] = double(float(BYC_));  // yc is a float field
  U_[kUDimX] = DimX;
  U_[kUDimY] = DimY;
  const float f[] = {VMin, VMax, VBkg, VisMin, VisMax, V2, VR2, VG2, VB2,
                     VMin2, VMax2, VBkg2, VisMin2, VisMax2};
  for (size_t i = 0; i < std::size(f); ++i) U_[kUVMin + i] = f[i];
}

void TMathCompiler::Execute() {
  Sp_ = 0;
  IfDepth_ = 0;
  const int32_t full = N_;
  for (const TMathLine* line = Program.data(); line->Proc; line += 1 + Jump_) {
    Current = line;
    N_ = line->Scalar ? 1 : full;
    Jump_ = 0;
    line->Proc(*this, *line);
  }
  N_ = full;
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
  P_[0] = &V;
  P_[1] = &VR;
  P_[2] = &VG;
  P_[3] = &VB;
  PM_ = &M;
  FillUniforms();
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
  FillUniforms();
  for (int32_t done = 0; done < n; done += kBlock) {
    N_ = std::min(kBlock, n - done);
    BX_ = double(left) + done;
    BXC_ = BX_ - (double(DimX) - 1) / 2;
    auto at = [done](const float* p) { return p ? p + done : kZeroRow; };
    P_[0] = at(in.V);
    P_[1] = at(in.VR);
    P_[2] = at(in.VG);
    P_[3] = at(in.VB);
    PM_ = in.M ? in.M + done : kZeroRowD;
    RDone_ = ADone_ = false;
    Execute();
    const double* r = Slot(0);
    for (int32_t i = 0; i < N_; ++i) out[done + i] = T(r[i]);
  }
  StackTop = Sp_;
}

}  // namespace orlu
