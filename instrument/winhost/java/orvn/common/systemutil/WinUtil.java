// System access for the instrument application, by the native library winhost.
package orvn.common.systemutil;

public class WinUtil {
    static {
        System.loadLibrary("winhost");
    }

    public static native String readRegStr(int hive, String key, String name, String def);
    public static native String getRegStr(int hive, String key, String name, String def, boolean create);
    public static native boolean writeRegStr(int hive, String key, String name, String value);
    public static native int getRegInt(int hive, String key, String name, int def, boolean create);
    public static native boolean writeRegInt(int hive, String key, String name, int value);
    public static native byte[] getRegBin(int hive, String key, String name);
    public static native boolean writeRegBin(int hive, String key, String name, byte[] value);
    public static native String getRegKey();
    public static native String getDL(String text);
    public static native String getSecureVal(String text);
    public static native char getDecimalSeparator();
    public static native char getDateSeparator();
    public static native String getShortDateFormatString();
    public static native String getLongDateFormatString();
    public static native char getTimeSeparator();
    public static native String getTimeFormatString();
    public static native String getAMDesignator();
    public static native String getPMDesignator();
    public static native char getListSeparator();
    public static native char getGroupingSymbol();
    public static native long getDriveFreeSpace(String drive);
    public static native long getDriveCapacity(String drive);
    public static native String getDriveLabel(String drive);
    public static native boolean isLocalFixedDrive(String drive);
    public static native void invokeHelp(String file, int topic);
    public static native int authenticateUser(String user, String password);
    public static native int createMutex(String name);
    public static native boolean releaseMutex(int handle);
    public static native boolean startService(String name);
    public static native boolean stopService(String name);
    public static native int totalPhysicalMemory();
    public static native int freePhysicalMemory();
    public static native int totalPagingMemory();
    public static native int freePagingMemory();
    public static native int totalVirtualMemory();
    public static native int freeVirtualMemory();
    public static native int numberOfProcessors();
    public static native long getTimeMillis();
    public static native long getMillisSinceStart();
    public static native String getFolderFromCSIDL(int csidl);
}
