// A curve point with its derivatives: x0, f0 = y, f1 = dy/dx, f2 = d2y/dx2,
// x1 = dx/dt, y1 = dy/dt, x2 = d2x/dt2, y2 = d2y/dt2.
package orvn.common.curveline;

public final class DerivObj {
    public double x0;
    public double f0;
    public double f1;
    public double f2;
    public double x1;
    public double y1;
    public double x2;
    public double y2;
}
