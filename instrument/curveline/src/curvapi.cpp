// The registry of live spline objects behind their 32-bit handles and the
// calls behind the natives. A handle comes from a counter: nonzero, unique
// among live objects; a handle that is not live fails the call untouched.
// A fault inside an object (no memory) ends the call with false and leaves
// the object as it was.
#include <map>
#include <memory>
#include <new>
#include <string>

#include "curveline.h"
#include "qvio.h"
#include "splunio.h"

namespace {

struct curvRegistry {
  std::map<int32_t, std::unique_ptr<splUniObj>> live;
  uint32_t counter = 0;

  splUniObj* Find(int32_t handle) {
    auto hit = live.find(handle);
    return hit == live.end() ? nullptr : hit->second.get();
  }
  int32_t NextHandle() {
    for (;;) {
      int32_t h = static_cast<int32_t>(++counter);
      if (h != 0 && live.count(h) == 0) return h;
    }
  }
};

curvRegistry& Registry() {
  static curvRegistry registry;
  return registry;
}

// Runs op on the live object of handle; false for a handle that is not live
// and for a fault, which is traced.
template <typename Op>
bool OnObject(int32_t handle, Op op) {
  splUniObj* o = Registry().Find(handle);
  if (o == nullptr) return false;
  try {
    return op(*o);
  } catch (const qvFault& fault) {
    QvDbg().WriteLn(std::string(fault.unit) + "." + fault.operation + ": IndexError");
  } catch (const std::bad_alloc&) {
    QvDbg().WriteLn("Curvelin: out of memory");
  }
  return false;
}

}  // namespace

const char* CurvVersion() { return SplUniVersion().c_str(); }

int32_t CurvInit(int32_t n) {
  if (n < 1 || n >= curvMaxPoints) return 0;
  try {
    auto object = std::make_unique<splUniObj>(n);
    curvRegistry& registry = Registry();
    int32_t handle = registry.NextHandle();
    registry.live.emplace(handle, std::move(object));
    return handle;
  } catch (const qvFault&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

bool CurvDone(int32_t handle) { return Registry().live.erase(handle) == 1; }

void CurvDoneAll() { Registry().live.clear(); }

bool CurvReset(int32_t handle) {
  return OnObject(handle, [](splUniObj& o) { return o.Reset(); });
}

bool CurvAddPt(int32_t handle, double x, double y) {
  return OnObject(handle, [x, y](splUniObj& o) { return o.AddPt(x, y); });
}

bool CurvSetSmthParam(int32_t handle, const splSmtParam& xPar, const splSmtParam& yPar) {
  return OnObject(handle, [&](splUniObj& o) {
    o.SetSmthParam(xPar, yPar);
    return true;
  });
}

bool CurvRecalc(int32_t handle, double* length, int32_t* count) {
  return OnObject(handle, [=](splUniObj& o) { return o.Recalc(length, count); });
}

bool CurvKnot(int32_t handle, int32_t i, double* x, double* y) {
  return OnObject(handle, [=](splUniObj& o) { return o.Knot(i, x, y); });
}

bool CurvEval(int32_t handle, double t, double* x, double* y) {
  return OnObject(handle, [=](splUniObj& o) { return o.Eval(t, x, y); });
}

bool CurvSetGraphParam(int32_t handle, const splGraphParam& xGraph, const splGraphParam& yGraph) {
  return OnObject(handle, [&](splUniObj& o) { return o.SetGraphParam(xGraph, yGraph); });
}

bool CurvEvaluateAllDeriv(int32_t handle, double x, double y, double* t, splDerivRec* deriv) {
  return OnObject(handle, [=](splUniObj& o) { return o.NearestPoint(x, y, t, deriv); });
}

bool CurvFindParallelTangents(int32_t handle, double t, int32_t /*spare*/, splTangentRec tangents[3]) {
  return OnObject(handle, [=](splUniObj& o) { return o.FindParallelTangents(t, tangents); });
}

bool CurvFindTangentInActIntervalQ(int32_t handle, double t, double* x1, double* y1, double* x2,
                                   double* y2) {
  return OnObject(handle, [=](splUniObj& o) { return o.TangentInActInterval(t, x1, y1, x2, y2); });
}

bool CurvSpecialValue(int32_t which, double* value) {
  *value = which == 1 ? splUndef : 0.0;
  return true;
}
