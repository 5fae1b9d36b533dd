// The electrode calibration evaluator: one evaluation at a time, held by the
// native library Iseval.
package orvn.common.evaluation;

public class Iseval {
    static {
        System.loadLibrary("Iseval");
    }

    public static native void initIe(int mode);
    public static native void setData(double potential, double concentration, double volume);
    public static native void setStartSlope(double slope);
    public static native int evaluate();
    public static native double getSlope();
    public static native double getE0();
    public static native double getCblank();
    public static native double getFqs();
    public static native void release();
    public static native int iseTest();
}
