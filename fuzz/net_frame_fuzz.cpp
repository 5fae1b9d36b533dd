// libFuzzer target of the transport's input parsers: the block header of the
// wire (decoded, then encoded again to the same bytes) and the host and
// service texts of the "tcp" protocol (with the name services silenced, so
// that no input reaches the network), with the address texts and the
// partner name written into buffers of every size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mxpipe.h"
#include "port/netport.h"
#include "protocol.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzHeader(const uint8_t* data, size_t size) {
  unsigned char wire[NET_BH_EXTENDED_SIZE] = {};
  std::memcpy(wire, data, size < sizeof wire ? size : sizeof wire);
  BlockHeader header;
  const int length = MXPipe::DecodeBlockHeader(wire, header);
  Check(length == 0 || length == NET_BH_PLAIN_SIZE || length == NET_BH_EXTENDED_SIZE);
  unsigned char again[NET_BH_EXTENDED_SIZE + 4];
  std::memset(again, 0xA5, sizeof again);
  const int encoded = MXPipe::EncodeBlockHeader(header, again);
  Check(encoded == length);
  Check(std::memcmp(again, wire, static_cast<size_t>(length)) == 0);
  Check(again[length] == 0xA5);
}

void FuzzTexts(const uint8_t* data, size_t size) {
  // The input up to its first NUL is the host, the rest the service.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string host = input.substr(0, split);
  const std::string service = split == std::string::npos ? "" : input.substr(split + 1);
  Protocol* tcp = Protocol::Find("tcp");
  void* address = nullptr;
  if (tcp == nullptr || tcp->MakeAddress(&address) != 0) return;
  tcp->ResolveHost(host.c_str(), address);
  tcp->ResolveService(service.c_str(), address);
  char buffer[320];
  const int length = static_cast<int>(size % sizeof buffer);
  tcp->HostToText(address, buffer, length);
  tcp->ServiceToText(address, buffer, length);
  tcp->PortToText(address, buffer, length);
  if (tcp->NamePartner(address, buffer, length) == 0) Check(std::strlen(buffer) < static_cast<size_t>(length));
  tcp->FreeAddress(&address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netport::SilenceNameServices(true);
  FuzzHeader(data, size);
  FuzzTexts(data, size);
  return 0;
}
