// A tangent: the curve point, its line and d2y/dx2 at the point.
package orvn.common.curveline;

public final class TangentObj {
    public IpxyObj pnt = new IpxyObj();
    public LineObj lin = new LineObj();
    public double d2x;
}
