// The evaluator seen from Java: a calibration evaluated through the natives,
// and the self-test's count of data sets.
package orvn.common.evaluation;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

public class IsevalTest {
    @Test
    public void calibrationWithoutBlankGivesSlopeAndE0() {
        Iseval.initIe(0);
        double[] c = {0.1, 0.01, 0.001, 0.0001};
        for (double ci : c) {
            Iseval.setData(100.0 - 59.0 * Math.log10(ci), ci, 0);
        }
        Iseval.setStartSlope(-59.0);
        assertEquals(1, Iseval.evaluate());
        assertEquals(-59.0, Iseval.getSlope(), 0.05);
        assertEquals(100.0, Iseval.getE0(), 0.1);
        Iseval.release();
        assertEquals(0, Iseval.evaluate());
        assertEquals(0.0, Iseval.getSlope(), 0.0);
    }

    @Test
    public void selfTestRunsNineSets() {
        assertEquals(9, Iseval.iseTest());
    }
}
