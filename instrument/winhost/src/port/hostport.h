// The door of winhost to the system: its own small copy of the file-backed
// registry (the same ZRREGISTRY tree and value files as the database
// system's), the service table (ZRSERVICES), named mutexes as locked files,
// user logons, the help viewer, and the locale, drive, memory, clock and
// folder figures read from Linux.
//
// Registry layout below $ZRREGISTRY (else $HOME/.zarn/registry):
//   <hive>/<key>/.../        keys are directories (0700), names as first written
//   <key>/<name>..value      a value file (0600), written through a rename:
//     offset 0, 4 bytes:     the value type, least significant byte first
//     offset 4, rest:        the value's bytes
// Names match without case (ASCII letters folded).
//
// Service table: one file per service, $ZRSERVICES/<name>.service (else
// $HOME/.zarn/services), 0600 and owned by the user, lines of "key=value":
//   name=<service name>
//   program=<absolute path of the program>
//   argument=<one argument>   repeatable, in order
//   pid=<process id>          while the service runs
// The service's standard output and error go to $ZRSERVICES/<name>.log.
#ifndef WINHOST_HOSTPORT_H
#define WINHOST_HOSTPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace winhost {

// The directory named by the environment variable, else $HOME + suffix;
// false without either.
bool SettingDirectory(const char* variable, const char* homeSuffix, std::string& directory);

// --- registry ---
const uint32_t kRegSz = 1;      // REG_SZ
const uint32_t kRegBinary = 3;  // REG_BINARY
const uint32_t kRegDword = 4;   // REG_DWORD

// The hive directory of a hive number (1 to 6; any other HKEY_LOCAL_MACHINE).
const char* HiveName(int hive);
// The directory of a key; with `create` every missing key on the way is made.
bool RegistryKey(int hive, const std::string& path, bool create, std::string& directory);
bool RegistryQuery(const std::string& key, const std::string& name, uint32_t& type, std::string& data);
bool RegistrySet(const std::string& key, const std::string& name, uint32_t type, const std::string& data);

// --- services ---
enum class ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };
struct ServiceStatus {
  ServiceState state;
  uint32_t checkPoint;
  uint32_t waitHintMs;
};
struct ServiceDefinition {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  int32_t pid = 0;  // 0 when not running
};
// Reads the lines of a service file; unknown keys and lines without "=" are
// passed over. True when it names a service and an absolute program.
bool ParseServiceDefinition(const std::string& text, ServiceDefinition& service);
std::string FormatServiceDefinition(const ServiceDefinition& service);
// Each false when the service is unknown or the operation failed.
bool ServiceStart(const std::string& name);
bool ServiceStop(const std::string& name);
bool ServiceQuery(const std::string& name, ServiceStatus& status);

// --- named mutexes ---
// A handle (non-zero) of a new mutex, 0 when one of that name is held or the
// name is empty or holds '/'. The mutex lives while its handle is open.
int32_t MutexCreate(const std::string& name);
bool MutexRelease(int32_t handle);

// --- logons ---
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // 0 for a valid logon, -3 for an expired password, -2 otherwise.
  virtual int Logon(const std::string& user, const std::string& password) = 0;
};
// Logons through PAM's service "winhost", configured from the system's
// directory, or from configDirectory when one is given (tests). A user name
// or password holding a zero byte is refused (-2) before PAM sees it.
class PamAuthenticator : public Authenticator {
 public:
  explicit PamAuthenticator(std::string configDirectory = "");
  int Logon(const std::string& user, const std::string& password) override;

 private:
  std::string configDirectory_;
};
// The authenticator in use (PAM unless one is set; null restores PAM).
Authenticator& CurrentAuthenticator();
void SetAuthenticator(Authenticator* authenticator);

// --- help ---
class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  virtual bool ShowTopic(const std::string& file, int32_t topic) = 0;
};
HelpViewer& CurrentHelpViewer();  // the default finds no topic
void SetHelpViewer(HelpViewer* viewer);

// --- locale, drives, memory, clocks, folders ---
struct LocaleFormats {
  std::string decimal, thousands, list;
  std::string shortDate, longDate, time;  // Windows picture strings
  std::string dateSeparator, timeSeparator;
  std::string am, pm;
};
LocaleFormats UserLocale();
// A picture string from a strftime format ("%d.%m.%Y" gives "dd.MM.yyyy").
std::string PictureOf(const std::string& strftimeFormat);
// The picture of the date part of a date-and-time format, without its time
// and zone ("%a %b %e %H:%M:%S %Z %Y" gives "ddd MMM d yyyy").
std::string LongDatePictureOf(const std::string& dateTimeFormat);
// The first character of a picture that is none of `letters` nor a quote,
// as UTF-8 ("" when there is none).
std::string FirstSeparator(const std::string& picture, const char* letters);
bool DriveSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes);
std::string DriveLabel(const std::string& path);
bool IsLocalFixedDrive(const std::string& path);
struct MemoryFigures {
  uint32_t totalPhysical, freePhysical, totalPaging, freePaging, totalVirtual, freeVirtual;
};
MemoryFigures Memory();
int32_t Processors();
int64_t MillisSinceStart();  // 32 bits, widened with zeros
// The folder of a CSIDL number (flags in the high byte ignored); false for
// an unknown one or a path longer than PATH_MAX.
bool FolderOf(int32_t csidl, std::string& path);

}  // namespace winhost

#endif
