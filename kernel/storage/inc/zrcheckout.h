// The check-out record that a check-out and its release carry: when the
// object was checked out, and the two names that travel with it (the
// workspace and the user).
#ifndef ZRCHECKOUT_H
#define ZRCHECKOUT_H

#include "zrdate.h"
#include "zrstring.h"

struct ZrCheckOutRecord {
  ZrDateTime time;
  ZrString first;
  ZrString second;
};

#endif
