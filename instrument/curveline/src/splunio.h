// The spline object splUniObj behind one handle, in its layers: the points
// and knots (xyListObj), the fit per coordinate (splSmtCalcObj), evaluation
// through one active interval, the graph window with its visible runs and the
// nearest-point memory, and the tangent searches. Everything a fit or a graph
// change rebuilds sits in one state record, so that an operation that faults
// (no memory) can put the object back as it was.
#ifndef SPLUNIO_H
#define SPLUNIO_H

#include <cstdint>

#include "curveline.h"
#include "qvnarr.h"
#include "splsmt.h"

const double splUndef = -qvMaxDouble;

// The fit of one coordinate: on interval i, with u = t - t[i], the
// coordinate is a[i] + b[i] u + c[i] u^2 + d[i] u^3.
struct splSmtCalcObj {
  splSmtParam par;
  fltMin1ArrObj wgt, a, b, c, d;

  splPoly Poly(int32_t i) const { return splPoly{a.At(i), b.At(i), c.At(i), d.At(i)}; }
};

// The active interval i: knots i and i + 1 and the two polynomials.
struct splActRec {
  int32_t idx = -1;
  double t0 = 0, t1 = 0, X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;
  double ax0 = 0, ax1 = 0, ay0 = 0, ay1 = 0;
  double h = 0;
  splPoly px, py;
  int degree = 0;
};

class splUniObj;
// An evaluator: local parameter u of the active interval -> world value.
using splEvalFn = double (*)(const splUniObj&, double u);

struct splState {
  // Knots: parameter, normalised X and Y.
  fltMin1ArrObj t, X, Y;
  splSmtCalcObj sx, sy;
  bool knotsValid = false;
  bool isCalculated = false;
  splActRec act;
  splEvalFn evx = nullptr;
  splEvalFn evy = nullptr;
  qvRangeRec paramRange;
  fltMin1ArrObj slope;
  // Graph: pixel counts and factors, window (normalised), visible runs.
  int32_t pixX = 1000, pixY = 1000;
  double fx = 1000.0, fy = 1000.0;
  qvRangeRec winX = QvRangeOf(0, 1), winY = QvRangeOf(0, 1);
  fltMin1ArrObj runStartT, runEndT;
  intMin1ArrObj runStartIdx, runEndIdx;
  // Nearest-point memory.
  int32_t memIdx = -1;
  double memT = 0;
  splDerivRec memRec{};
};

class splUniObj {
 public:
  // Point and knot lists of capacity n.
  explicit splUniObj(int32_t n);

  // ---- Points, knots and fit.
  int32_t PointCount() const { return ptX_.Count(); }
  int32_t KnotCount() const { return st_.t.Count(); }
  const qvRangeRec& RangeX() const { return ptX_.Range(); }
  const qvRangeRec& RangeY() const { return ptY_.Range(); }
  bool AddPt(double x, double y);
  void SetSmthParam(const splSmtParam& xPar, const splSmtParam& yPar);
  // Knots and fit anew; on success the parameter length and knot count.
  bool Recalc(double* length, int32_t* count);
  bool Knot(int32_t i, double* X, double* Y) const;
  const splState& State() const { return st_; }

  // ---- Evaluation.
  bool ActivateInterval(int32_t i);
  bool FindIntervalOf(double t);
  bool Eval(double t, double* x, double* y);
  bool Reset();
  splDerivRec NormDeriv(double u) const;
  splDerivRec WorldDeriv(double u) const;
  double WorldX(double u) const;
  double WorldY(double u) const;
  double WorldSlope(double u) const;

  // ---- Graph window and nearest point.
  bool SetGraphParam(const splGraphParam& xGraph, const splGraphParam& yGraph);
  bool NearestPoint(double x, double y, double* t, splDerivRec* deriv);

  // ---- Tangents.
  bool FindParallelTangents(double t, splTangentRec tan[3]);
  bool TangentInActInterval(double t, double* x1, double* y1, double* x2, double* y2);

 private:
  // Knot building and the fit (steps of the fit in order).
  bool BuildKnots();
  bool Fit();
  void FitStraightSegment();
  void Polyline(splSmtCalcObj& s, const fltMin1ArrObj& v);
  void Smooth(splSmtCalcObj& s, const fltMin1ArrObj& v, double S);
  bool EndRecord();
  void SetRangeAndSlopes();
  void SetMemory(int32_t i);
  bool RecalcSteps(double* length, int32_t* count);

  // Graph.
  void BuildRuns();
  bool ClipInterval(double* uStart, double* uEnd);
  int OutCode(double x, double y) const;
  double PixelDistance(double x1, double y1, double x2, double y2) const;
  int32_t WalkIntervals(double Px, double Py, int s);

  // Tangents.
  bool FillTangent(double u, splTangentRec* r) const;
  bool FindRgt(const splTangentRec& lft, splTangentRec* rgt);
  bool FindMid(const splTangentRec& lft, const splTangentRec& rgt, splTangentRec* mid);

  double Nx(double x) const { return (x - ptX_.Range().min) / ptX_.Range().wid; }
  double Ny(double y) const { return (y - ptY_.Range().min) / ptY_.Range().wid; }
  double Wx(double X) const { return X * ptX_.Range().wid + ptX_.Range().min; }
  double Wy(double Y) const { return Y * ptY_.Range().wid + ptY_.Range().min; }
  void InstallDefaultEvaluators();

  fltMin1ArrObj ptX_{true}, ptY_{true};
  splState st_;
};

#endif
