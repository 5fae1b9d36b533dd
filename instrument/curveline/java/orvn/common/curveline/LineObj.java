// The straight line y = coef0 + coef1 x in world units.
package orvn.common.curveline;

public final class LineObj {
    public double coef0;
    public double coef1;
}
