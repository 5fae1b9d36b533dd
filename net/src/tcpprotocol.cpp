// The "tcp" protocol: IPv4 socket addresses, host names through a dotted
// text or the system resolver, service names through the services database
// and the system's own service names, and their texts.
#include "protocol.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <strings.h>
#include <sys/socket.h>

#include "neterrcodes.h"
#include "port/netport.h"

namespace {

const int32_t kFamilyInet = 2;
const int32_t kStreamSocket = 1;
const int32_t kTcpBlockSize = 1400;
const int kTcpLevel = 6;

// The system's own services where the services database names none.
struct OwnService {
  const char* name;
  // In host byte order, like the other ports ServicePortOf yields; ResolveService converts them
  // once for all.
  uint16_t port;
};
// Searched last, so an entry of the same name in the services database wins.
const OwnService kOwnServices[] = {{"zarn", 6001}, {"_zarn", 6002}, {"talm", 6066}};

struct sockaddr_in* Inet(void* address) { return static_cast<struct sockaddr_in*>(address); }
const struct sockaddr_in* Inet(const void* address) {
  return static_cast<const struct sockaddr_in*>(address);
}

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Four decimal numbers of at most 255 separated by dots, blanks allowed
// around each number and dot: the address in network order.
bool DottedAddress(const char* text, uint32_t* address) {
  unsigned char bytes[4];
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    at = SkipBlanks(at);
    if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
    unsigned value = 0;
    while (std::isdigit(static_cast<unsigned char>(*at))) {
      value = value * 10 + static_cast<unsigned>(*at++ - '0');
      // Checked after each digit, so a long run of digits fails early and value cannot overflow.
      if (value > 255) return false;
    }
    bytes[i] = static_cast<unsigned char>(value);
    at = SkipBlanks(at);
    if (i < 3 && *at++ != '.') return false;
  }
  // Text after the fourth number makes it no dotted address, and ResolveHost goes on to the system
  // resolver.
  if (*at != '\0') return false;
  // The bytes are copied in the order written, which is network order on any machine, so no htonl
  // is needed.
  std::memcpy(address, bytes, sizeof bytes);
  return true;
}

// A number as C writes it (decimal, "0x" hexadecimal, leading-0 octal),
// read up to the first character that is no digit of it; false above 0xFFFF.
bool PortNumber(const char* text, uint32_t* port) {
  // strtoul sets errno on overflow but does not clear it, so an old error would be mistaken for a
  // bad number.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x1F" is 31, "010" is 8 and "3200abc" is 3200.
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || value > 0xFFFF) return false;
  *port = static_cast<uint32_t>(value);
  return true;
}

// The port of a service text by the rules in order; false when none applies.
bool ServicePortOf(const char* service, uint16_t* port) {
  // The database is asked before the text is read as a number, so a name there wins over the rules
  // below.
  if (netport::ServicePort(service, "tcp", port)) return true;
  uint32_t number = 0;
  if (*service == '\0') {
    *port = 0;
    return true;
  }
  if (std::isdigit(static_cast<unsigned char>(service[0]))) {
    // A text that begins with a digit has to pass as a number; it is not looked up among the
    // system's own services afterwards.
    if (!PortNumber(service, &number)) return false;
    *port = static_cast<uint16_t>(number);
    return true;
  }
  if (service[0] == '_' && std::isdigit(static_cast<unsigned char>(service[1]))) {
    // An underscore before a number means the port after it: "_3200" gives 3201.
    if (!PortNumber(service + 1, &number)) return false;
    *port = static_cast<uint16_t>(number + 1);
    return true;
  }
  for (const OwnService& own : kOwnServices) {
    if (strcasecmp(service, own.name) == 0) {
      *port = own.port;
      return true;
    }
  }
  return false;
}

// snprintf into a buffer that must hold the whole text.
template <typename... Args>
int PrintWhole(char* buffer, int length, const char* format, Args... args) {
  if (buffer == nullptr || length <= 0) return NET_INVALID_PARAMETER;
  const int needed = std::snprintf(buffer, static_cast<size_t>(length), format, args...);
  if (needed < 0 || needed >= length) {
    buffer[0] = '\0';
    return NET_INVALID_PARAMETER;
  }
  return 0;
}

}  // namespace

TcpProtocol::TcpProtocol()
    : Protocol(kFamilyInet, 0, sizeof(struct sockaddr_in), kStreamSocket, kTcpBlockSize, "tcp",
               "/dev/tcp") {}

TcpProtocol::~TcpProtocol() = default;

// Gives a zeroed IPv4 address that belongs to the caller and must go back through FreeAddress,
// which matches this raw allocation. On failure the caller's pointer is not changed.
int TcpProtocol::MakeAddress(void** address) {
  if (address == nullptr) return NET_INVALID_PARAMETER;
  void* made = ::operator new(static_cast<size_t>(AddressSize()), std::nothrow);
  if (made == nullptr) return NET_OUT_OF_MEMORY;
  std::memset(made, 0, static_cast<size_t>(AddressSize()));
  InitializeAddress(made);
  *address = made;
  return 0;
}

// The pointer is cleared, so a second call with it returns NET_INVALID_PARAMETER and does not free
// the memory again.
int TcpProtocol::FreeAddress(void** address) {
  if (address == nullptr || *address == nullptr) return NET_INVALID_PARAMETER;
  ::operator delete(*address);
  *address = nullptr;
  return 0;
}

int TcpProtocol::InitializeAddress(void* address) {
  Inet(address)->sin_family = static_cast<sa_family_t>(Family());
  Inet(address)->sin_port = 0;
  Inet(address)->sin_addr.s_addr = 0;
  return 0;
}

int TcpProtocol::IsEqual(const void* first, const void* second) {
  return Inet(first)->sin_port == Inet(second)->sin_port ? 1 : 0;
}

int TcpProtocol::ResolveHost(const char* host, void* address) {
  if (host == nullptr) return NET_INVALID_PARAMETER;
  struct sockaddr_in* inet = Inet(address);
  inet->sin_family = static_cast<sa_family_t>(Family());
  uint32_t found = 0;
  if (!DottedAddress(host, &found) && !netport::ResolveIPv4(host, &found) &&
      strcasecmp(host, "localhost") == 0)
    found = htonl(INADDR_LOOPBACK);
  if (found == 0) return NET_HOST_UNKNOWN;
  inet->sin_addr.s_addr = found;
  return 0;
}

int TcpProtocol::ResolveService(const char* service, void* address) {
  if (service == nullptr) return NET_INVALID_PARAMETER;
  struct sockaddr_in* inet = Inet(address);
  inet->sin_family = static_cast<sa_family_t>(Family());
  uint16_t port = 0;
  // 0xFFFF reads the same in both byte orders and is refused, which makes 65534 the highest usable
  // port. An empty service passes with port 0.
  if (!ServicePortOf(service, &port) || htons(port) == 0xFFFF) return NET_SERVICE_UNKNOWN;
  inet->sin_port = htons(port);
  return 0;
}

int TcpProtocol::HostToText(const void* address, char* buffer, int length) {
  if (address == nullptr) return NET_INVALID_PARAMETER;
  unsigned char bytes[4];
  // The address lies in memory in network order, so the first byte is the first number of the
  // text.
  std::memcpy(bytes, &Inet(address)->sin_addr.s_addr, sizeof bytes);
  return PrintWhole(buffer, length, "%ld.%ld.%ld.%ld", static_cast<long>(bytes[0]),
                    static_cast<long>(bytes[1]), static_cast<long>(bytes[2]),
                    static_cast<long>(bytes[3]));
}

int TcpProtocol::ServiceToText(const void* address, char* buffer, int length) {
  if (address == nullptr) return NET_INVALID_PARAMETER;
  return PrintWhole(buffer, length, "%d", static_cast<int>(ntohs(Inet(address)->sin_port)));
}

int TcpProtocol::PortToText(const void* address, char* buffer, int length) {
  // Six bytes hold the longest port, "65535", with its zero, so the text below cannot be cut.
  if (address == nullptr || buffer == nullptr || length < 6) return NET_INVALID_PARAMETER;
  std::snprintf(buffer, static_cast<size_t>(length), "%d",
                static_cast<int>(ntohs(Inet(address)->sin_port)));
  return 0;
}

int TcpProtocol::AdvertiseService(const char*, const char*, void*, int32_t* handle) {
  if (handle != nullptr) *handle = 0;
  return NET_NO_ADVERTISING;
}

int TcpProtocol::ShutdownService(int32_t) { return NET_NO_ADVERTISING; }

int TcpProtocol::QueryService(const char*, void* address) {
  // The address is reset even though the query fails, so the caller does not go on with an old
  // host or port.
  if (address != nullptr) InitializeAddress(address);
  return NET_NO_ADVERTISING;
}

int TcpProtocol::HasAdvertising() { return 0; }

// Level 6 is IPPROTO_TCP. The option number is not looked at, so every option of that level is
// accepted and those of other levels are not.
int TcpProtocol::UnderstandsOption(int level, int) { return level == kTcpLevel ? 1 : 0; }
