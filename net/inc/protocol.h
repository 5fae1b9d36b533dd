// Protocols of the transport: how a host text and a service text become a
// network address, how an address is printed, and which family, socket type
// and block size its sockets use. Protocols are found by name in a
// process-wide registry that holds one protocol, "tcp".
#ifndef PROTOCOL_H
#define PROTOCOL_H

#include <cstdint>

class Protocol {
 public:
  Protocol(int32_t family, int32_t protocolNumber, int32_t addressSize, int32_t socketType,
           int32_t blockSize, const char* name, const char* device);
  virtual ~Protocol();

  // Host and service texts into an address (the family is set first).
  virtual int ResolveHost(const char* host, void* address) = 0;
  virtual int ResolveService(const char* service, void* address) = 0;
  // Parts of an address as text; -2530 when the buffer cannot hold the text
  // and its terminator.
  virtual int HostToText(const void* address, char* buffer, int length) = 0;
  virtual int ServiceToText(const void* address, char* buffer, int length) = 0;
  virtual int PortToText(const void* address, char* buffer, int length) = 0;
  // "service@host/protocol"; 1 and nothing written when the buffer is too
  // short, the error of a part that cannot be printed, else 0.
  virtual int NamePartner(const void* address, char* buffer, int length);
  // The base answers 1 (not done) for the three address operations.
  virtual int MakeAddress(void** address);
  virtual int FreeAddress(void** address);
  virtual int InitializeAddress(void* address);
  // The base answers 0.
  virtual int IsEqual(const void* first, const void* second);
  // Service advertising: the base answers -2531 (and a handle of 0, an
  // initialized address).
  virtual int AdvertiseService(const char* name, const char* value, void* address, int32_t* handle);
  virtual int ShutdownService(int32_t handle);
  virtual int QueryService(const char* name, void* address);
  virtual int HasAdvertising();
  virtual int UnderstandsOption(int level, int option);

  // The first registered protocol of this name (case ignored); null for a
  // null name or an unknown one.
  static Protocol* Find(const char* name);
  // The protocol at `index`, null outside the registry; *count (when given)
  // is the number of registered protocols.
  static Protocol* Get(int index, int* count);
  // The local computer name.
  static int GetHostname(char* buffer, int length);

  int32_t Family() const { return family_; }
  int32_t ProtocolNumber() const { return protocolNumber_; }
  int32_t AddressSize() const { return addressSize_; }
  int32_t SocketType() const { return socketType_; }
  int32_t BlockSize() const { return blockSize_; }
  const char* Name() const { return name_; }
  const char* Device() const { return device_; }

 private:
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  int32_t family_;          // 2 for "tcp"
  int32_t protocolNumber_;  // given to the socket call: 0
  int32_t addressSize_;     // bytes of an address: 16
  int32_t socketType_;      // 1, a stream socket
  int32_t blockSize_;       // physical block size of the connections: 1400
  int32_t reserved_ = 0;
  const char* name_;        // "tcp"
  const char* device_;      // "/dev/tcp", carried only
};

// The Internet protocol over TCP. Its address is the 16-byte IPv4 socket
// address: 16-bit family, 16-bit port and 32-bit address in network order,
// 8 zero bytes.
class TcpProtocol : public Protocol {
 public:
  TcpProtocol();
  ~TcpProtocol() override;

  int ResolveHost(const char* host, void* address) override;
  int ResolveService(const char* service, void* address) override;
  int HostToText(const void* address, char* buffer, int length) override;
  int ServiceToText(const void* address, char* buffer, int length) override;
  int PortToText(const void* address, char* buffer, int length) override;
  int MakeAddress(void** address) override;
  int FreeAddress(void** address) override;
  int InitializeAddress(void* address) override;
  // Compares the ports only.
  int IsEqual(const void* first, const void* second) override;
  int AdvertiseService(const char* name, const char* value, void* address, int32_t* handle) override;
  int ShutdownService(int32_t handle) override;
  int QueryService(const char* name, void* address) override;
  int HasAdvertising() override;
  // 1 for the TCP level (6), whatever the option.
  int UnderstandsOption(int level, int option) override;
};

#endif
