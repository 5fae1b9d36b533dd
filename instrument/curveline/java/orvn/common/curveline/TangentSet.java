// The three-tangent figure: the tangent at a point (lft), the parallel
// tangent (rgt) and the crossing of the middle line (mid).
package orvn.common.curveline;

public final class TangentSet {
    public TangentObj lft = new TangentObj();
    public TangentObj mid = new TangentObj();
    public TangentObj rgt = new TangentObj();
}
