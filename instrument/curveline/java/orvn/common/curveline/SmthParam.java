// Smoothing parameters of one coordinate: degree 3 smoothing spline with
// smoothing factor smtFct per knot, degree 1 polyline.
package orvn.common.curveline;

public final class SmthParam {
    public boolean forceMonoton;
    public int degree;
    public double smtFct;

    public SmthParam(boolean forceMonoton, int degree, double smtFct) {
        this.forceMonoton = forceMonoton;
        this.degree = degree;
        this.smtFct = smtFct;
    }
}
