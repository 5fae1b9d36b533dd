// What of a security section may travel in a channel description: every
// key but the channel's shared secrets ("identification", "channelKey"),
// which the requests 0x1080 and 0x1081 never carry.
#ifndef ZRSECURECHANNEL_H
#define ZRSECURECHANNEL_H

class ZrParameterSet;

// A copy of `parameters` without the shared secrets; null for null.
ZrParameterSet* ZrPublicChannelParameters(const ZrParameterSet* parameters);

#endif
