// What of the server's settings may travel to a client: every key but the
// secrets, that is a secure channel's shared secrets ("identification",
// "channelKey") and any value in the stored password form. The requests
// 0x1080, 0x1081 and 0x3071 never carry them. And which encryption module
// a description from the peer may make the other side load.
#ifndef ZRSECURECHANNEL_H
#define ZRSECURECHANNEL_H

class ZrConfig;
class ZrParameterSet;
class ZrString;

// Whether a setting of that key (compared without case) and value is one
// of the secrets.
bool ZrIsSecretSetting(const ZrString& key, const ZrString& value);
// A copy of `parameters` without the secrets; null for null.
ZrParameterSet* ZrPublicChannelParameters(const ZrParameterSet* parameters);
// Removes the secrets from every section of every tree of `config`.
void ZrRemoveSecretSettings(ZrConfig& config);

// Whether a module named by the peer may be loaded: the built-in module
// (the empty name or the default name) or a module code, never a file
// name or a directory, which would let the peer load any library.
bool ZrPeerEncryptionModule(const ZrString& module);

#endif
