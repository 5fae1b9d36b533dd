// A curve point: its interval, a spare index, its curve parameter and its
// world coordinates.
package orvn.common.curveline;

public final class IpxyObj {
    public int indx;
    public int iDum;
    public double pGlo;
    public double xWld;
    public double yWld;
}
