// A USB instrument as the device list of the native library devlink sees it.
package orvn.common.usb;

public class UsbDevice {
    static {
        System.loadLibrary("devlink");
    }

    public int address = -1;
    public int productId;
    public int vendorId;
    public boolean inUse;

    public static native int getCount();
    public native void update(int index);
    public static native void close(int address);
    public static native boolean isUsed(int address);
    public static native boolean hasEnumError();
}
