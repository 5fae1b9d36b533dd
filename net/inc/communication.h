// The communication of the transport: a channel to a partner. This header
// holds its address resolution; the multiplexed channel itself follows with
// the pipe.
#ifndef COMMUNICATION_H
#define COMMUNICATION_H

class Protocol;

class Communication {
 public:
  // Finds the protocol (-2522 when there is none of that name), makes an
  // address and resolves the host and then the service into it. On success
  // the caller frees *address with the protocol's FreeAddress; on failure
  // the address is freed again and the failure returned.
  static int Resolve(const char* host, const char* service, const char* protocolName,
                     void** address, Protocol** protocol);
};

#endif
