// The spline natives through the virtual machine: handles and their limits,
// a straight segment, the undefined marker, failing natives that leave the
// holders as they were, and the three-tangent figure.
package orvn.common.curveline;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import org.junit.Test;

public class CurvelineTest {
    private static final double UNDEF = -1.7976931348623157e308;

    @Test
    public void initRefusesCapacitiesOutsideItsLimits() {
        assertEquals(0, Curveline.Init(0));
        assertEquals(0, Curveline.Init(-5));
        assertEquals(0, Curveline.Init(1048526));
        int h = Curveline.Init(10);
        assertNotEquals(0, h);
        assertTrue(Curveline.Done(h));
        assertFalse(Curveline.Done(h));
    }

    @Test
    public void versionTextNamesTheSplineUnit() {
        String text = Curveline.verStrFun();
        assertTrue(text, text.startsWith("UNIT SplUni"));
        assertTrue(text.length() <= 255);
    }

    @Test
    public void straightSegmentThroughTwoPoints() {
        int h = Curveline.Init(2);
        assertTrue(Curveline.addPt(h, 0, 0));
        assertTrue(Curveline.addPt(h, 10, 20));
        DblHolder len = new DblHolder();
        IntHolder cnt = new IntHolder();
        assertTrue(Curveline.recalc(h, len, cnt));
        assertEquals(2, cnt.value);
        assertEquals(Math.sqrt(2), len.value, 1e-15);
        DblHolder x = new DblHolder();
        DblHolder y = new DblHolder();
        assertTrue(Curveline.eval(h, Math.sqrt(2) / 2, x, y));
        assertEquals(5, x.value, 1e-12);
        assertEquals(10, y.value, 1e-12);
        // At the end of the half-open range the evaluation fails with the marker.
        assertFalse(Curveline.eval(h, len.value, x, y));
        assertEquals(UNDEF, x.value, 0);
        assertEquals(UNDEF, y.value, 0);
        assertTrue(Curveline.knot(h, 1, x, y));
        assertEquals(1.0, x.value, 0);
        assertEquals(1.0, y.value, 0);
        assertTrue(Curveline.Done(h));
    }

    @Test
    public void failingNativesLeaveTheHoldersAndTheMachineGoesOn() {
        int h = Curveline.Init(4);
        assertTrue(Curveline.Done(h));
        DblHolder x = new DblHolder(7);
        DblHolder y = new DblHolder(8);
        assertFalse(Curveline.eval(h, 0.5, x, y));
        assertEquals(7, x.value, 0);
        assertEquals(8, y.value, 0);
        assertFalse(Curveline.addPt(h, 1, 1));
        // No points: recalc writes the holders' own values back.
        int g = Curveline.Init(4);
        DblHolder len = new DblHolder(3.5);
        IntHolder cnt = new IntHolder(9);
        assertFalse(Curveline.recalc(g, len, cnt));
        assertEquals(3.5, len.value, 0);
        assertEquals(9, cnt.value);
        // A null holder or an object without the field fails the call, no exception.
        assertFalse(Curveline.eval(g, 0, null, y));
        assertFalse(Curveline.eval(g, 0, new Object(), y));
        assertFalse(Curveline.reset(g));
        DblHolder t = new DblHolder(5);
        assertFalse(Curveline.evaluateAllDeriv(g, 1, 1, t, new DerivObj()));
        assertEquals(-1.0, t.value, 0);
        assertTrue(Curveline.Done(g));
    }

    @Test
    public void specialValueGivesTheUndefinedMarker() {
        DblHolder v = new DblHolder(3);
        assertTrue(Curveline.specialValue(1, v));
        assertEquals(UNDEF, v.value, 0);
        assertTrue(Curveline.specialValue(0, v));
        assertEquals(0.0, v.value, 0);
        assertTrue(Curveline.specialValue(2, v));
        assertEquals(0.0, v.value, 0);
    }

    @Test
    public void parallelTangentsOnACurvedMiddle() {
        int h = Curveline.Init(8);
        double[][] points = {{0, 0}, {1, 0.1}, {2, 1.5}, {3, 2.9}, {4, 3.0}};
        for (double[] p : points) {
            assertTrue(Curveline.addPt(h, p[0], p[1]));
        }
        assertTrue(Curveline.setSmthParam(h, new SmthParam(false, 3, 0), new SmthParam(false, 3, 0)));
        DblHolder len = new DblHolder();
        IntHolder cnt = new IntHolder();
        assertTrue(Curveline.recalc(h, len, cnt));
        assertTrue(Curveline.setGraphParam(h, new GraphParam(-1, 5, 600), new GraphParam(-1, 4, 400)));
        TangentSet set = new TangentSet();
        double t = len.value * 0.2;
        assertTrue(Curveline.findParallelTangents(h, t, 0, set));
        assertEquals(set.lft.lin.coef1, set.rgt.lin.coef1, 0);
        assertEquals(t, set.lft.pnt.pGlo, 1e-15);
        assertEquals(-1, set.mid.pnt.iDum);
        TangentSet other = new TangentSet();
        assertTrue(Curveline.findParallelTangents(h, t, 12345, other));
        assertEquals(set.rgt.pnt.pGlo, other.rgt.pnt.pGlo, 0);
        assertEquals(set.mid.pnt.xWld, other.mid.pnt.xWld, 0);
        DerivObj d = new DerivObj();
        DblHolder tp = new DblHolder();
        assertTrue(Curveline.evaluateAllDeriv(h, set.mid.pnt.xWld, set.mid.pnt.yWld, tp, d));
        assertEquals(set.mid.pnt.pGlo, tp.value, 0.05);
        assertTrue(Curveline.Done(h));
    }
}
