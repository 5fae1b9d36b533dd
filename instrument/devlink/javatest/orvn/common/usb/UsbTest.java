// devlink seen from Java without an instrument (no vendor identifier set):
// no devices, and a read that finds no connection throws "Read timeout".
package orvn.common.usb;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.fail;

import java.io.IOException;
import org.junit.Test;

public class UsbTest {
    @Test
    public void noDeviceWithoutSetting() {
        assertEquals(0, UsbDevice.getCount());
        assertFalse(UsbDevice.hasEnumError());
        assertFalse(UsbDevice.isUsed(3));
        UsbDevice device = new UsbDevice();
        device.update(0);
        assertEquals(-1, device.address);
    }

    @Test
    public void readWithoutConnectionThrows() {
        UsbJob job = new UsbJob(4, 0);
        try {
            job.read();
            fail("no exception");
        } catch (IOException e) {
            assertEquals("Read timeout", e.getMessage());
        }
        assertEquals(0, job.available());
    }
}
