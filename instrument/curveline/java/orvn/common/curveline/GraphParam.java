// One axis of the graph: its world window and its size in pixels.
package orvn.common.curveline;

public final class GraphParam {
    public double minWld;
    public double maxWld;
    public int pix;

    public GraphParam(double minWld, double maxWld, int pix) {
        this.minWld = minWld;
        this.maxWld = maxWld;
        this.pix = pix;
    }
}
