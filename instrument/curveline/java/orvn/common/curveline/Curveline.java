// The spline natives of the instrument application: smooth curves in
// parameter form through measured points, in the native library Curvelin.
// A handle from Init names one spline object until Done. Holder and
// parameter arguments are any objects with the fields the natives read.
package orvn.common.curveline;

public final class Curveline {
    static {
        System.loadLibrary("Curvelin");
    }

    private Curveline() {}

    public static native String verStrFun();
    public static native int Init(int n);
    public static native boolean Done(int handle);
    public static native boolean reset(int handle);
    public static native boolean addPt(int handle, double x, double y);
    public static native boolean setSmthParam(int handle, Object xPar, Object yPar);
    public static native boolean recalc(int handle, Object lenHolder, Object cntHolder);
    public static native boolean knot(int handle, int i, Object xHolder, Object yHolder);
    public static native boolean eval(int handle, double t, Object xHolder, Object yHolder);
    public static native boolean setGraphParam(int handle, Object xGraph, Object yGraph);
    public static native boolean evaluateAllDeriv(int handle, double x, double y, Object tHolder, Object deriv);
    public static native boolean findParallelTangents(int handle, double t, int spare, Object tangents);
    public static native boolean findTangentInActIntervalQ(int handle, double t, Object x1, Object y1,
                                                           Object x2, Object y2);
    public static native boolean specialValue(int which, Object holder);
}
