// The spline library Curvelin: smooth curves in parameter form through
// measured points, for the instrument application's Java class
// orvn.common.curveline.Curveline. This header holds the native records that
// the natives fill from and write back to the Java objects, and the calls
// behind the fourteen natives, on live spline objects named by 32-bit handles.
#ifndef CURVELINE_H
#define CURVELINE_H

#include <cstdint>

// Init refuses a capacity below 1 or not below this; an object holds at most
// this many points.
const int32_t curvMaxPoints = 1048526;

// Smoothing parameters of one coordinate (Java: forceMonoton, degree, smtFct).
struct splSmtParam {
  bool forceMonoton;  // carried, not used by the fit
  int32_t degree;     // 3 smoothing spline, 1 polyline, else no fit
  double smtFct;      // smoothing factor per knot
};

// Graph parameters of one axis (Java: minWld, maxWld, pix).
struct splGraphParam {
  double minWld;
  double maxWld;
  int32_t pix;
};

// Point and derivatives of the curve (Java: x0, f0, f1, f2, x1, y1, x2, y2).
struct splDerivRec {
  double x;   // x0
  double y;   // f0
  double f1;  // dy/dx
  double f2;  // d2y/dx2
  double x1;  // dx/dt
  double y1;  // dy/dt
  double x2;  // d2x/dt2
  double y2;  // d2y/dt2
};

// A tangent: the curve point, the line y = coef0 + coef1 x, and d2y/dx2.
struct splTangentRec {
  int32_t indx;  // interval index
  int32_t iDum;  // -1 when filled
  double pGlo;   // curve parameter
  double xWld;
  double yWld;
  double coef0;
  double coef1;
  double d2x;
};

// The calls behind the natives. Outputs are written only where the native
// writes them; a failing call leaves them as they were unless it says so.
const char* CurvVersion();
int32_t CurvInit(int32_t n);
bool CurvDone(int32_t handle);
bool CurvReset(int32_t handle);
bool CurvAddPt(int32_t handle, double x, double y);
bool CurvSetSmthParam(int32_t handle, const splSmtParam& xPar, const splSmtParam& yPar);
bool CurvRecalc(int32_t handle, double* length, int32_t* count);
bool CurvKnot(int32_t handle, int32_t i, double* x, double* y);
// A live handle whose evaluation fails writes the undefined marker to both.
bool CurvEval(int32_t handle, double t, double* x, double* y);
bool CurvSetGraphParam(int32_t handle, const splGraphParam& xGraph, const splGraphParam& yGraph);
bool CurvEvaluateAllDeriv(int32_t handle, double x, double y, double* t, splDerivRec* deriv);
// tangents: lft, mid, rgt; spare has no effect.
bool CurvFindParallelTangents(int32_t handle, double t, int32_t spare, splTangentRec tangents[3]);
bool CurvFindTangentInActIntervalQ(int32_t handle, double t, double* x1, double* y1, double* x2,
                                   double* y2);
// The undefined marker for which = 1, else 0.0; always true.
bool CurvSpecialValue(int32_t which, double* value);
// Destroys every live object (library unload).
void CurvDoneAll();

#endif
