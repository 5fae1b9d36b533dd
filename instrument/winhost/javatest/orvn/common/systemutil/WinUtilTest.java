// winhost seen from Java: the text transforms and the registry round trip.
package orvn.common.systemutil;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import org.junit.Test;

public class WinUtilTest {
    @Test
    public void textTransforms() {
        assertEquals("OaRbV123", WinUtil.getDL("ab123"));
        assertEquals("Software\\\\Clients", WinUtil.getRegKey());
        assertEquals(17, WinUtil.getRegKey().length());
    }

    @Test
    public void registryRoundTrip() {
        String def = new String("fallback");
        assertSame(def, WinUtil.readRegStr(1, "Software\\Missing", "v", def));
        assertTrue(WinUtil.writeRegStr(1, "Software\\Java", "text", "caf\u00e9"));
        assertEquals("caf\u00e9", WinUtil.readRegStr(1, "Software\\Java", "text", "x"));
        assertEquals(7, WinUtil.getRegInt(1, "Software\\Java", "n", 7, true));
        assertEquals(7, WinUtil.getRegInt(1, "Software\\Java", "n", 9, false));
    }
}
