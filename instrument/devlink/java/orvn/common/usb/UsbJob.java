// A byte stream to one pipe of a USB instrument: type 0 reads on demand,
// type 1 writes (sent by flush), type 2 reads what the reader thread queued.
package orvn.common.usb;

public class UsbJob {
    static {
        System.loadLibrary("devlink");
    }

    public int address;
    public int type;

    public UsbJob(int address, int type) {
        this.address = address;
        this.type = type;
    }

    public static native int awaitEvent();
    public native void connect();
    public native void connectToPort(int port);
    public native void close();
    public native void flush();
    public native void write(int b);
    public native int read() throws java.io.IOException;
    public native int available();
    public native long skip(long n);
    public static native void setReadTimeout(int ms);
}
