// The protocol base with its default answers, the registry of protocols
// (one static "tcp" protocol and the terminator), the partner naming shared
// by every protocol, and address resolution for communications.
#include "protocol.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "communication.h"
#include "neterrcodes.h"
#include "zrmodule.h"

namespace {

// Longest host and service texts of a partner's name.
const int kHostTextSize = 256;
const int kServiceTextSize = 41;

// The one object of this protocol lives as long as the program and is not freed by the sockets
// that use it. Socket::IsEqual relies on there being one, since it compares protocols by address.
TcpProtocol tcpProtocol;

// The registry, closed by a null entry; its length counts that entry.
Protocol* registry[] = {&tcpProtocol, nullptr};
const int kRegistryLength = sizeof registry / sizeof registry[0];

}  // namespace

Protocol::Protocol(int32_t family, int32_t protocolNumber, int32_t addressSize, int32_t socketType,
                   int32_t blockSize, const char* name, const char* device)
    : family_(family),
      protocolNumber_(protocolNumber),
      addressSize_(addressSize),
      socketType_(socketType),
      blockSize_(blockSize),
      name_(name),
      device_(device) {}

Protocol::~Protocol() = default;

// Builds "service@host/protocol" from the two text methods of the derived protocol. A failure of
// either one is passed on and leaves the buffer untouched.
int Protocol::NamePartner(const void* address, char* buffer, int length) {
  char host[kHostTextSize];
  char service[kServiceTextSize];
  if (int result = HostToText(address, host, sizeof host)) return result;
  if (int result = ServiceToText(address, service, sizeof service)) return result;
  const size_t needed = std::strlen(service) + std::strlen(host) + std::strlen(name_) + 3;
  if (buffer == nullptr || length < 0 || static_cast<size_t>(length) < needed) return 1;
  std::snprintf(buffer, static_cast<size_t>(length), "%s@%s/%s", service, host, name_);
  return 0;
}

int Protocol::MakeAddress(void**) { return 1; }
int Protocol::FreeAddress(void**) { return 1; }
int Protocol::InitializeAddress(void*) { return 1; }
int Protocol::IsEqual(const void*, const void*) { return 0; }
int Protocol::AdvertiseService(const char*, const char*, void*, int32_t*) { return NET_NO_ADVERTISING; }
int Protocol::ShutdownService(int32_t) { return NET_NO_ADVERTISING; }
int Protocol::QueryService(const char*, void*) { return NET_NO_ADVERTISING; }
int Protocol::HasAdvertising() { return 0; }
int Protocol::UnderstandsOption(int, int) { return 0; }

// Upper and lower case are equal here, so "TCP" finds "tcp". The null entry ends the search.
Protocol* Protocol::Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (Protocol** entry = registry; *entry != nullptr; ++entry)
    if (strcasecmp((*entry)->Name(), name) == 0) return *entry;
  return nullptr;
}

// The count leaves out the terminator, while the index may reach it: with one protocol the count
// is 1, index 0 gives "tcp" and index 1 gives null, as does an index outside the table.
Protocol* Protocol::Get(int index, int* count) {
  if (count != nullptr) *count = kRegistryLength - 1;
  if (index < 0 || index >= kRegistryLength) return nullptr;
  return registry[index];
}

int Protocol::GetHostname(char* buffer, int length) { return ZrGetHostname(buffer, length); }

// Both outputs are written after host and service have resolved, so a failed call leaves them as
// they were. On success the caller owns the address and must give it back through FreeAddress of
// the returned protocol.
int Communication::Resolve(const char* host, const char* service, const char* protocolName,
                           void** address, Protocol** protocol) {
  if (address == nullptr || protocol == nullptr) return NET_INVALID_PARAMETER;
  Protocol* found = Protocol::Find(protocolName);
  if (found == nullptr) return NET_NO_PROTOCOL;
  void* made = nullptr;
  if (int result = found->MakeAddress(&made)) return result;
  int result = found->ResolveHost(host, made);
  if (result == 0) result = found->ResolveService(service, made);
  if (result != 0) {
    found->FreeAddress(&made);
    return result;
  }
  *address = made;
  *protocol = found;
  return 0;
}
