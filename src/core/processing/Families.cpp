// The built-in operation families: each registers its operations in a function of its
// own file; a new family is one line here.
#include "processing/IPAlign.h"
#include "processing/IPBasic.h"
#include "processing/IPCalc.h"
#include "processing/IPColour.h"
#include "processing/IPContrast.h"
#include "processing/IPConvolve.h"
#include "processing/IPCosmetic.h"
#include "processing/IPFormula.h"
#include "processing/IPGradient.h"
#include "processing/IPMedian.h"
#include "processing/IPRepair.h"
#include "processing/IPStarFilters.h"
#include "processing/IPMerge.h"
#include "processing/IPTransform.h"
#include "processing/uFilMan.h"

namespace orlu {

void RegisterFilterFamilies(TFilterRegistry& registry) {
  RegisterHeaderOperations(registry);
  RegisterVisualOperations(registry);
  RegisterFormatOperations(registry);
  RegisterCalcOperations(registry);
  RegisterTransformOperations(registry);
  RegisterConvolveOperations(registry);
  RegisterFormulaOperations(registry);
  RegisterMedianOperations(registry);
  RegisterStarFilterOperations(registry);
  RegisterCosmeticOperations(registry);
  RegisterRepairOperations(registry);
  RegisterColourOperations(registry);
  RegisterMergeOperations(registry);
  RegisterGradientOperations(registry);
  RegisterContrastOperations(registry);
  RegisterAlignOperations(registry);
}

}  // namespace orlu
