// A class-factory module for the factory-module tests of the main server
// and of the server programs: loading it registers one factory association
// whose schema is compiled in (ZR_TEST_SCHEMA).
#include "zrassoc.h"
#include "zrstring.h"

namespace {

const ZrString schema(ZR_TEST_SCHEMA);
const ZrAssoc assoc(&schema, nullptr, nullptr, nullptr);

}  // namespace
