// The expression compiler of the formula language: a recursive-descent parser that emits a
// flat program of postfix instructions, and the stack machine that runs it once per pixel.
//
// The pixel's variables are fields of the compiler, written by the caller before each Run.
// For whole rows, RunRow evaluates the same program over blocks of pixels: every
// instruction then works on a block of values at once, which takes the dispatch out of the
// per-pixel cost. Both give the same values. An if whose condition agrees over the whole
// block runs only the branch it takes.
//
// Threads: a compiler is not shared; each worker compiles its own. The function table is
// constant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/mth_pars.h"

namespace orlu {

class TAMask;
class TBWImage;
class TMathCompiler;
struct TMathLine;

// One operation of the program; it works on the compiler's stack.
using TMathProc = void (*)(TMathCompiler& c, const TMathLine& line);

// One instruction. Proc nullptr ends the program.
struct TMathLine {
  double Value = 0;         // operand of a push (or the constant right operand of an operator)
  TMathProc Proc = nullptr;
  int32_t Tag = 0;          // rnd: which occurrence; operators: which variable they read
  // Computes a value that is the same for every pixel of a block (from constants and y,
  // dimx, vmax, ...): evaluated once per block, spread before a per-pixel use.
  bool Scalar = false;
};

class TMathCompiler {
 public:
  // Values the evaluation stack holds; deeper formulas are refused when compiling.
  static constexpr int32_t kStackSize = 32;
  // Levels of nested parentheses, arguments, unary minus, NOT and "^" the parser follows.
  static constexpr int32_t kMaxNesting = 256;
  // Pixels evaluated together by RunRow.
  static constexpr int32_t kBlock = 512;
  // Seed of rnd until the caller sets another.
  static constexpr uint64_t kDefaultSeed = 0x0A11CE5EEDull;

  TMathCompiler();
  ~TMathCompiler();
  TMathCompiler(const TMathCompiler&) = delete;
  TMathCompiler& operator=(const TMathCompiler&) = delete;

  // ---- Variables (written by the caller before Run) ----
  int32_t StackTop = 0;
  int32_t X = 0, Y = 0;
  int32_t DimX = 0, DimY = 0;
  float V = 0, VR = 0, VG = 0, VB = 0;
  // In double: a mask value k/65535 scaled back by 65535 gives k exactly, so m * 0.5 halves
  // with true ties.
  double M = 0;
  float XC = 0, YC = 0;
  float R = 0, A = 0;  // cached per pixel: 0 means not yet computed (callers clear them)
  float VMin = 0, VMax = 0, VBkg = 0, VisMin = 0, VisMax = 0;
  float V2 = 0, VR2 = 0, VG2 = 0, VB2 = 0;
  float VMin2 = 0, VMax2 = 0, VBkg2 = 0, VisMin2 = 0, VisMax2 = 0;
  const TBWImage* SamplePlane = nullptr;  // read by v(x, y); not owned, may be nullptr
  const TAMask* SampleMask = nullptr;     // read by m(x, y); not owned, may be nullptr
  // rnd(k) gives k times a uniform number in [0, 1) that is a function of this seed, the
  // pixel (x, y) and which rnd of the formula it is: the same pixel gets the same number
  // whichever worker computes it, in whatever order.
  uint64_t RandomSeed = kDefaultSeed;

  std::string Listing;    // one line per emitted instruction
  std::string ErrorText;  // message of the last failed compilation
  TMthParser Parser;
  std::vector<TMathLine> Program;
  const TMathLine* Current = nullptr;  // the running instruction
  double Stack[kStackSize + 1] = {};   // Stack[1..StackTop]; Stack[1] is the result
  int32_t LineCount = 0;               // instructions emitted

  // Compiles one expression; false with ErrorText set when it does not compile.
  bool Compile(std::string_view text);
  // Evaluates the program for the variables as they are now; the value is Result().
  void Run();
  double Result() const { return Stack[1]; }

  // The per-pixel inputs of one row piece (n values each; nullptr reads as 0).
  struct TRowInput {
    const float* V = nullptr;
    const float* VR = nullptr;
    const float* VG = nullptr;
    const float* VB = nullptr;
    const double* M = nullptr;
  };
  // Evaluates pixels (left .. left + n − 1, y) into out[0 .. n − 1] (rounded to float, or
  // as they are): x, y, xc, yc, r and a follow from the position and DimX, DimY; the other
  // variables come from the fields.
  void RunRow(int32_t y, int32_t left, int32_t n, const TRowInput& in, float* out);
  void RunRow(int32_t y, int32_t left, int32_t n, const TRowInput& in, double* out);
  // The formula holds rnd.
  bool UsesRandom() const { return RandomCount_ > 0; }

  // ---- Used by the operations (public for them, not for callers) ----
  double* Slot(int32_t k) { return Slots_.get() + size_t(k) * kBlock; }
  double* Top(int32_t below) { return Slot(Sp_ - 1 - below); }
  int32_t Sp_ = 0;      // slots in use
  int32_t N_ = 0;       // values per slot in this block
  double BX_ = 0, BY_ = 0, BXC_ = 0, BYC_ = 0;  // x, y, xc, yc of the block's first pixel
  // Per block: the variables that are the same for every pixel (y, dimx, vmax, ...), and
  // the rows of v, vr, vg, vb and m (never nullptr: missing ones read zeros).
  static constexpr int32_t kUniforms = 18;
  double U_[kUniforms] = {};
  const float* P_[4] = {};
  const double* PM_ = nullptr;
  bool RDone_ = false, ADone_ = false;
  // Instructions to skip after the running one (set by the branch operations of if).
  int32_t Jump_ = 0;
  // Per if whose branches are running, innermost last: which of them the block takes. Each
  // such if holds a stack value while compiling, so there are never more than kStackSize.
  uint8_t IfModes_[kStackSize + 1] = {};
  int32_t IfDepth_ = 0;
  double RBuf_[kBlock] = {};
  double ABuf_[kBlock] = {};

 private:
  struct TCodeGen;
  void Emit(std::string_view key, double operand);
  void Statement(bool top);
  void OrRule();
  void AndRule();
  void NotRule();
  void Comparison();
  void Sum();
  void Product();
  void Power();
  void Factor();
  void EmitIf(const int32_t (&in)[4], const uint8_t (&uni)[4]);
  void Execute();
  template <class T>
  void RunRowT(int32_t y, int32_t left, int32_t n, const TRowInput& in, T* out);

  void FillUniforms();

  std::unique_ptr<double[]> Slots_;
  std::vector<int32_t> Starts_;  // per value the code leaves: where that value's code begins
  std::vector<uint8_t> Uniform_;  // per value: 0 per pixel, 1 same for all (spread), 2 in element 0 only
  int32_t Depth_ = 0;     // stack values the code emitted so far leaves
  int32_t Nesting_ = 0;
  int32_t RandomCount_ = 0;
};

// The keys of the function table ("abs@n", "_add@nn", ...), in table order.
std::vector<std::string> MathFunctionKeys();

}  // namespace orlu
