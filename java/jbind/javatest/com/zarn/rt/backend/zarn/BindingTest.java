// The binding's classes loading libZr95Jbind.so in a plain Java program:
// the natives bound by their names, the version, the start of the runtime
// by the first open, and kernel failures as Java exceptions with code and
// details.
package com.zarn.rt.backend.zarn;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.zarn.rt.db.NativeErrorInfo;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.Test;

public class BindingTest {
  @Test
  public void aMissingDatabaseThrowsWithCodeAndDetails() throws Exception {
    assertTrue(Library._initialize() != 0);
    assertEquals(90523, Library._getVersionAsNumber());
    assertTrue(Library._getVersionAsString().startsWith("Korvex Java ODMG Binding Runtime9.523\nKernel: "));
    Path dir = Files.createTempDirectory("jbind");
    try {
      DatabaseMethods._open("LOCAL", dir.resolve("missing").toString(), 2, 0, null, null, null, 0, null, 0);
      fail("opened a missing database");
    } catch (DatabaseNotFoundException e) {
      assertEquals(-2031, e.getCode());
      assertTrue(e.getMessage(), e.getMessage().endsWith(" (-2031)"));
      NativeErrorInfo info = e.getNativeErrorInfo();
      assertNotNull(info);
      assertTrue(info.getContext(), info.getContext().startsWith("ClientConfig='"));
      assertTrue(info.getContext(), info.getContext().contains(",Database='"));
    } finally {
      Files.deleteIfExists(dir);
    }
    assertTrue(DatabaseMethods._initZarnDone());
    assertTrue(TransactionMethods._getErrorString(-2031).endsWith(" (-2031)"));
  }

  @Test
  public void aHandleThatWasNotIssuedRaisesAnException() {
    try {
      DatabaseMethods._getDictionary(424242);
      fail("no exception");
    } catch (LibraryRuntimeException e) {
      assertEquals("Unexpected C++ null pointer.", e.getMessage());
    }
    try {
      TransactionMethods._begin(424242);
      fail("no exception");
    } catch (LibraryRuntimeException e) {
      assertEquals(-2002, e.getCode());
    }
    try {
      DatabaseMethods._open("LOCAL", new String(new char[32767]).replace('\0', 'x'), 2, 0, null, null, null, 0,
          null, 0);
      fail("no exception");
    } catch (LibraryException e) {
      fail(e.getMessage());
    } catch (LibraryRuntimeException e) {
      assertEquals("Korvex can only handle strings with length less than 32767 characters !!", e.getMessage());
    }
  }
}
