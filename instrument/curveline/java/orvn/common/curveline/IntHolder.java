// An int passed in and out of a native.
package orvn.common.curveline;

public final class IntHolder {
    public int value;

    public IntHolder() {}

    public IntHolder(int value) {
        this.value = value;
    }
}
