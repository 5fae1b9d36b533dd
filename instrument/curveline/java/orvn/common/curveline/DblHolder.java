// A double passed in and out of a native.
package orvn.common.curveline;

public final class DblHolder {
    public double value;

    public DblHolder() {}

    public DblHolder(double value) {
        this.value = value;
    }
}
