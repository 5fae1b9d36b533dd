// The fourteen natives of orvn.common.curveline.Curveline. Each reads every
// input field of its Java objects first, then looks the handle up and runs
// the call, then writes every output field back, also when the call failed
// (a field the call did not change gets the value read from it). Field
// identifiers are looked up anew on every call. No Java exception leaves a
// native: a null object or a missing field fails the call.
#include <jni.h>

#include "curveline.h"
#include "orvn_common_curveline_Curveline.h"
#include "qvio.h"

namespace {

// Field descriptors in JNI form, "L" plus the slashed class name plus ";". They must match the
// declared type of the Java field exactly, or the lookup in Field fails and with it the whole
// native.
const char* const ipxyClass = "Lorvn/common/curveline/IpxyObj;";
const char* const lineClass = "Lorvn/common/curveline/LineObj;";
const char* const tangentClass = "Lorvn/common/curveline/TangentObj;";

// Field access that stops at the first failure.
class fieldIo {
 public:
  // Keeps the JNIEnv pointer, which belongs to the calling thread, so an instance is made on the
  // stack of one native call and must not outlive it.
  explicit fieldIo(JNIEnv* env) : env_(env) {}
  // Failure is sticky: once false it stays false. A native can therefore run all its reads in a
  // row and test once, before the Curv call; values read after a failure are just 0, false or
  // null.
  bool Ok() const { return ok_; }

  double GetD(jobject obj, const char* name) {
    jfieldID id = Field(obj, name, "D");
    return id != nullptr ? env_->GetDoubleField(obj, id) : 0.0;
  }
  int32_t GetI(jobject obj, const char* name) {
    jfieldID id = Field(obj, name, "I");
    return id != nullptr ? env_->GetIntField(obj, id) : 0;
  }
  bool GetZ(jobject obj, const char* name) {
    jfieldID id = Field(obj, name, "Z");
    return id != nullptr && env_->GetBooleanField(obj, id) == JNI_TRUE;
  }
  // A field that exists but holds null returns null and leaves Ok() true. The failure shows only
  // when that null is passed to the next access as obj.
  jobject GetL(jobject obj, const char* name, const char* signature) {
    jfieldID id = Field(obj, name, signature);
    return id != nullptr ? env_->GetObjectField(obj, id) : nullptr;
  }
  void SetD(jobject obj, const char* name, double v) {
    jfieldID id = Field(obj, name, "D");
    if (id != nullptr) env_->SetDoubleField(obj, id, v);
  }
  void SetI(jobject obj, const char* name, int32_t v) {
    jfieldID id = Field(obj, name, "I");
    if (id != nullptr) env_->SetIntField(obj, id, v);
  }

 private:
  // Shared lookup behind all getters and setters. After the first failure it makes no further JNI
  // call, and a null obj is caught here because GetObjectClass must not be given one.
  jfieldID Field(jobject obj, const char* name, const char* signature) {
    if (!ok_) return nullptr;
    if (obj == nullptr) {
      ok_ = false;
      return nullptr;
    }
    jclass cls = env_->GetObjectClass(obj);
    jfieldID id = env_->GetFieldID(cls, name, signature);
    // Class references would otherwise pile up until the native returns. findParallelTangents
    // alone comes through here 57 times (33 reads, 24 writes), while JNI guarantees room for only
    // 16 local references.
    env_->DeleteLocalRef(cls);
    if (id == nullptr) {
      // GetFieldID leaves a NoSuchFieldError pending when the name or type does not match. It has
      // to be cleared before other JNI calls are made, and so that the caller sees a false result
      // instead of an exception.
      env_->ExceptionClear();
      ok_ = false;
    }
    return id;
  }

  JNIEnv* env_;
  bool ok_ = true;
};

splSmtParam ReadSmth(fieldIo& io, jobject par) {
  splSmtParam p{};
  p.forceMonoton = io.GetZ(par, "forceMonoton");
  p.degree = io.GetI(par, "degree");
  p.smtFct = io.GetD(par, "smtFct");
  return p;
}

splGraphParam ReadGraph(fieldIo& io, jobject par) {
  splGraphParam p{};
  p.minWld = io.GetD(par, "minWld");
  p.maxWld = io.GetD(par, "maxWld");
  p.pix = io.GetI(par, "pix");
  return p;
}

// The derivative object's fields in record order.
const char* const derivFields[8] = {"x0", "f0", "f1", "f2", "x1", "y1", "x2", "y2"};

splDerivRec ReadDeriv(fieldIo& io, jobject obj) {
  double v[8];
  for (int i = 0; i < 8; ++i) v[i] = io.GetD(obj, derivFields[i]);
  return splDerivRec{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

void WriteDeriv(fieldIo& io, jobject obj, const splDerivRec& r) {
  const double v[8] = {r.x, r.y, r.f1, r.f2, r.x1, r.y1, r.x2, r.y2};
  for (int i = 0; i < 8; ++i) io.SetD(obj, derivFields[i], v[i]);
}

// The three tangent objects of a tangent set, and their point and line.
struct tangentRefs {
  // Local references, valid only until the native returns. They are kept so that the results go to
  // the very objects that were read, without looking up lft, mid and rgt again.
  jobject tangent[3] = {nullptr, nullptr, nullptr};
  jobject pnt[3] = {nullptr, nullptr, nullptr};
  jobject lin[3] = {nullptr, nullptr, nullptr};
};
const char* const tangentFields[3] = {"lft", "mid", "rgt"};

// Walks set to tangent to pnt and lin, 11 accesses for each k. Nulls need no test of their own: if
// lft is null, the GetL for "pnt" receives it as obj and turns Ok() false, and a null pnt or lin
// is caught at its first number field.
void ReadTangents(fieldIo& io, jobject set, tangentRefs* refs, splTangentRec rec[3]) {
  for (int k = 0; k < 3; ++k) {
    jobject tangent = io.GetL(set, tangentFields[k], tangentClass);
    jobject pnt = io.GetL(tangent, "pnt", ipxyClass);
    jobject lin = io.GetL(tangent, "lin", lineClass);
    refs->tangent[k] = tangent;
    refs->pnt[k] = pnt;
    refs->lin[k] = lin;
    rec[k].indx = io.GetI(pnt, "indx");
    rec[k].iDum = io.GetI(pnt, "iDum");
    rec[k].pGlo = io.GetD(pnt, "pGlo");
    rec[k].xWld = io.GetD(pnt, "xWld");
    rec[k].yWld = io.GetD(pnt, "yWld");
    rec[k].coef0 = io.GetD(lin, "coef0");
    rec[k].coef1 = io.GetD(lin, "coef1");
    rec[k].d2x = io.GetD(tangent, "d2x");
  }
}

// Called only after ReadTangents succeeded, so the references are non-null. If Java put one object
// in two places, the higher k is written last and wins.
void WriteTangents(fieldIo& io, const tangentRefs& refs, const splTangentRec rec[3]) {
  for (int k = 0; k < 3; ++k) {
    io.SetI(refs.pnt[k], "indx", rec[k].indx);
    io.SetI(refs.pnt[k], "iDum", rec[k].iDum);
    io.SetD(refs.pnt[k], "pGlo", rec[k].pGlo);
    io.SetD(refs.pnt[k], "xWld", rec[k].xWld);
    io.SetD(refs.pnt[k], "yWld", rec[k].yWld);
    io.SetD(refs.lin[k], "coef0", rec[k].coef0);
    io.SetD(refs.lin[k], "coef1", rec[k].coef1);
    io.SetD(refs.tangent[k], "d2x", rec[k].d2x);
  }
}

jboolean B(bool v) { return v ? JNI_TRUE : JNI_FALSE; }

}  // namespace

extern "C" {

// Runs once when the VM loads the library, so the trace setup precedes the first native. The
// returned value tells the VM which JNI version the library needs.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  QvDbgStartFromEnvironment();
  return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) {
  // Spline objects are destroyed while the trace is still open; the trace is closed last.
  CurvDoneAll();
  QvDbg().Close();
}

JNIEXPORT jstring JNICALL Java_orvn_common_curveline_Curveline_verStrFun(JNIEnv* env, jclass) {
  return env->NewStringUTF(CurvVersion());
}

// Returns 0 when no object was made: n below 1, n of 1048526 or more, or no memory. A handle is a
// counter cast to a signed int, so a negative one is possible and valid; callers should compare
// with 0, not test for greater than 0.
JNIEXPORT jint JNICALL Java_orvn_common_curveline_Curveline_Init(JNIEnv*, jclass, jint n) { return CurvInit(n); }

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_Done(JNIEnv*, jclass, jint handle) {
  // Removing the handle destroys the object, so a second call with the same handle returns false.
  return B(CurvDone(handle));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_reset(JNIEnv*, jclass, jint handle) {
  return B(CurvReset(handle));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_addPt(JNIEnv*, jclass, jint handle, jdouble x,
                                                                      jdouble y) {
  return B(CurvAddPt(handle, x, y));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_setSmthParam(JNIEnv* env, jclass, jint handle,
                                                                             jobject xPar, jobject yPar) {
  fieldIo io(env);
  splSmtParam x = ReadSmth(io, xPar);
  splSmtParam y = ReadSmth(io, yPar);
  // Both parameter objects must be complete before anything is set; a missing field in yPar leaves
  // the x parameters of the spline unchanged too.
  if (!io.Ok()) return JNI_FALSE;
  return B(CurvSetSmthParam(handle, x, y));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_recalc(JNIEnv* env, jclass, jint handle,
                                                                       jobject lenHolder, jobject cntHolder) {
  fieldIo io(env);
  // The two holders differ in type: lenHolder needs a double field "value", cntHolder an int one.
  // Swapping them fails the descriptor match and returns false before the fit is run.
  double length = io.GetD(lenHolder, "value");
  int32_t count = io.GetI(cntHolder, "value");
  if (!io.Ok()) return JNI_FALSE;
  bool ok = CurvRecalc(handle, &length, &count);
  io.SetD(lenHolder, "value", length);
  io.SetI(cntHolder, "value", count);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_knot(JNIEnv* env, jclass, jint handle, jint i,
                                                                     jobject xHolder, jobject yHolder) {
  fieldIo io(env);
  double x = io.GetD(xHolder, "value");
  double y = io.GetD(yHolder, "value");
  if (!io.Ok()) return JNI_FALSE;
  // The index i is handed on unchecked; accepting or refusing it is left to the spline object.
  bool ok = CurvKnot(handle, i, &x, &y);
  io.SetD(xHolder, "value", x);
  io.SetD(yHolder, "value", y);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_eval(JNIEnv* env, jclass, jint handle, jdouble t,
                                                                     jobject xHolder, jobject yHolder) {
  fieldIo io(env);
  double x = io.GetD(xHolder, "value");
  double y = io.GetD(yHolder, "value");
  if (!io.Ok()) return JNI_FALSE;
  // The two kinds of failure differ for Java. With holders at 7.5, a handle that is not live
  // leaves 7.5 in both, while a live one whose evaluation fails leaves the undefined marker; both
  // return false.
  bool ok = CurvEval(handle, t, &x, &y);
  io.SetD(xHolder, "value", x);
  io.SetD(yHolder, "value", y);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_setGraphParam(JNIEnv* env, jclass, jint handle,
                                                                              jobject xGraph, jobject yGraph) {
  fieldIo io(env);
  splGraphParam x = ReadGraph(io, xGraph);
  splGraphParam y = ReadGraph(io, yGraph);
  if (!io.Ok()) return JNI_FALSE;
  return B(CurvSetGraphParam(handle, x, y));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_evaluateAllDeriv(JNIEnv* env, jclass, jint handle,
                                                                                 jdouble x, jdouble y,
                                                                                 jobject tHolder, jobject deriv) {
  fieldIo io(env);
  double t = io.GetD(tHolder, "value");
  splDerivRec rec = ReadDeriv(io, deriv);
  if (!io.Ok()) return JNI_FALSE;
  // The arguments x and y are the point to search from. What comes back in rec.x and rec.y belongs
  // to the nearest curve point, with its parameter in t.
  bool ok = CurvEvaluateAllDeriv(handle, x, y, &t, &rec);
  io.SetD(tHolder, "value", t);
  WriteDeriv(io, deriv, rec);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_findParallelTangents(JNIEnv* env, jclass,
                                                                                     jint handle, jdouble t,
                                                                                     jint spare, jobject set) {
  fieldIo io(env);
  tangentRefs refs;
  splTangentRec rec[3] = {};
  ReadTangents(io, set, &refs, rec);
  if (!io.Ok()) return JNI_FALSE;
  // rec holds the Java values at this point, not zeros, so elements the call leaves alone are
  // written back unchanged.
  bool ok = CurvFindParallelTangents(handle, t, spare, rec);
  WriteTangents(io, refs, rec);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_findTangentInActIntervalQ(
    JNIEnv* env, jclass, jint handle, jdouble t, jobject x1Holder, jobject y1Holder, jobject x2Holder,
    jobject y2Holder) {
  fieldIo io(env);
  double x1 = io.GetD(x1Holder, "value");
  double y1 = io.GetD(y1Holder, "value");
  double x2 = io.GetD(x2Holder, "value");
  double y2 = io.GetD(y2Holder, "value");
  if (!io.Ok()) return JNI_FALSE;
  bool ok = CurvFindTangentInActIntervalQ(handle, t, &x1, &y1, &x2, &y2);
  io.SetD(x1Holder, "value", x1);
  io.SetD(y1Holder, "value", y1);
  io.SetD(x2Holder, "value", x2);
  io.SetD(y2Holder, "value", y2);
  return B(ok);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_curveline_Curveline_specialValue(JNIEnv* env, jclass, jint which,
                                                                             jobject holder) {
  fieldIo io(env);
  // The value read is overwritten in any case; the read serves to prove that the holder exists and
  // has a double field "value". No handle is involved, so a bad holder is the only cause of false.
  double v = io.GetD(holder, "value");
  if (!io.Ok()) return JNI_FALSE;
  CurvSpecialValue(which, &v);
  io.SetD(holder, "value", v);
  return JNI_TRUE;
}

}  // extern "C"
