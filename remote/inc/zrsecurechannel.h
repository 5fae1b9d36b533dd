// What of a security section may travel in a channel description: every
// key but the channel's shared secrets ("identification", "channelKey"),
// which the requests 0x1080 and 0x1081 never carry. And which encryption
// module a description from the peer may make the other side load.
#ifndef ZRSECURECHANNEL_H
#define ZRSECURECHANNEL_H

class ZrParameterSet;
class ZrString;

// A copy of `parameters` without the shared secrets; null for null.
ZrParameterSet* ZrPublicChannelParameters(const ZrParameterSet* parameters);

// Whether a module named by the peer may be loaded: the built-in module
// (the empty name or the default name) or a module code, never a file
// name or a directory, which would let the peer load any library.
bool ZrPeerEncryptionModule(const ZrString& module);

#endif
