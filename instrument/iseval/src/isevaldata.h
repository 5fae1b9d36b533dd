// The one evaluation record of the electrode evaluator and the fit that runs
// on it: the model E = E0 + S log10(c_eff), with c_eff as the evaluation
// mode defines it. All work is on the record's fixed arrays.
#ifndef ISEVAL_ISEVALDATA_H
#define ISEVAL_ISEVALDATA_H

#include <cstdint>

const int ISEVAL_MAX_POINTS = 20;

// Evaluation modes.
enum IsevalMode : int32_t {
  kIsevalCal = 0,      // calibration: c_blank is the blank of every standard
  kIsevalStdAdd = 1,   // standard addition
  kIsevalSmplAdd = 2,  // sample addition
  kIsevalStdSub = 3,   // standard subtraction
  kIsevalSmplSub = 4,  // sample subtraction
};

struct IsevalData {
  int32_t mode;
  uint16_t n;                                 // points stored (0 to 20)
  float sign;                                 // -1 for modes 3 and 4, else +1
  float potential[ISEVAL_MAX_POINTS];         // E (mV)
  float concentration[ISEVAL_MAX_POINTS];     // c
  float effective[ISEVAL_MAX_POINTS];         // c_eff, written by the quality function
  float volume[ISEVAL_MAX_POINTS];            // V[0] start volume, V[i] volume added at i
  float addedVolume[ISEVAL_MAX_POINTS];       // v[i] = V[1] + ... + V[i]
  double lowerBound;                          // c_blank search interval
  double upperBound;
  double quality;                             // sum of squared residuals (mV^2)
  double gradient;                            // sum of r_i / c_eff_i
  double slope;                               // S; the start slope before an evaluation
  double e0;                                  // E0 (mV)
  double cblank;                              // blank or the concentration sought
  void (*qualityFunction)(IsevalData* data);  // recomputes quality and gradient
};

// c_eff of point i at the record's c_blank.
float IsevalEffective(const IsevalData& d, int i);
// The standard quality function.
void IsevalQuality(IsevalData* d);
// Linear regression of y on x; 0 when N < 2 or a spread is zero.
int IsevalRegression(const double* x, const double* y, int count, double& slope, double& intercept);
// The evaluation with tolerance t: 1 on success, 0 on failure (also for a
// mode outside 0 to 4).
int IsevalEvaluate(IsevalData& d, double tolerance);

// The steps of the evaluation, for the tests.
void IsevalPrepare(IsevalData& d);
int IsevalFitAt(IsevalData& d, double cblank, double& quality, double& gradient);
int IsevalClosedForm(IsevalData& d, int k);
int IsevalSearch(IsevalData& d, double tolerance);
int IsevalIterate(IsevalData& d, double tolerance);
int IsevalFallback(IsevalData& d);

#endif
