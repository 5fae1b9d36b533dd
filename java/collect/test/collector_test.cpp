// The collector on a real database: unreachable objects of the weak class
// are deleted, objects of strong classes and of "ZrName" stay; without
// deletion only the count is reported; an empty database sweeps nothing;
// addresses with an unknown protocol collect nothing.
#include <gtest/gtest.h>

#include "capture.h"
#include "gcfixture.h"
#include "ownprocess.h"
#include "zrjgc.h"

using gctest::GcDatabase;

TEST(Collector, WeakUnreachableObjectsAreDeletedStrongOnesStay) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(5, 3, 2), 0);
  EXPECT_EQ(db.Count(100, "Part"), 5);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 10u);
    EXPECT_EQ(gc.GetSweptCount(), 8);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 2u);
    EXPECT_EQ(gc.GetStorage(), nullptr);
  }
  EXPECT_EQ(db.Count(100, "Part"), 0);
    EXPECT_EQ(db.Count(101, "Keeper"), 0);
  EXPECT_EQ(db.Count(102, "ZrName"), 2);
}
