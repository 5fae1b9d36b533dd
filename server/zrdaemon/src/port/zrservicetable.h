// The service layer that stands in for the NT service control manager: a
// table of services in files under the directory named by ZRSERVICES
// (default $HOME/.zarn/services, 0700), one 0600 file <name>.service per
// service with the lines "name=", "program=", "argument=" (one per
// argument), "type=" (the type flags) and, while it runs, "pid=" and "started=" (the
// process's start time, which tells a reused id from the service): the table
// of the system-access library, which reads the same files. "start" runs the program as a daemon (own session,
// standard streams to <name>.log beside the record, ZRSERVICENAME set to the
// service name), "stop" sends SIGTERM and waits, "status" checks that the
// recorded process lives. Results are the manager's Win32 codes.
#ifndef ZRSERVICETABLE_H
#define ZRSERVICETABLE_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace zrservices {

const int kAlreadyExists = 1073;
const int kNotInstalled = 1060;
const int kMarkedForDelete = 1072;
const int kNotRunning = 1062;
const int kNotStartedByManager = 1063;
const int kInvalidName = 123;
const int kNoTable = -3;

// The environment variable that tells a started program its service name.
extern const char kServiceNameVariable[];

struct ServiceRecord {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  unsigned type = 0;
  pid_t pid = 0;  // 0 while not running
  // The start time of that process in clock ticks since boot: a process of
  // another start under the same id is not the service's.
  unsigned long long started = 0;
};

// A record as the lines of its file (false for a value with a line end),
// and back.
bool FormatRecord(const ServiceRecord& record, std::string& out);
void ParseRecord(const std::string& text, ServiceRecord& record);

// The table's directory, made 0700: false when it cannot be had.
bool TableDirectory(std::string& out);

int Create(const ServiceRecord& record);
// 1072 while the service runs.
int Remove(const std::string& name);
// 0 with the record (its pid cleared when the process is gone), or 1060.
int Query(const std::string& name, ServiceRecord& record);
int ChangeType(const std::string& name, unsigned type);
// Runs the program as a daemon: 0 once it runs, else 2 (no such program),
// 5 (not executable), 193 (not a program) and no process is recorded.
int Start(const std::string& name);
// SIGTERM and a wait for the end (bounded); the record loses its pid.
int Stop(const std::string& name);
// The running service's own end: its pid leaves the record.
int ClearProcess(const std::string& name);

}  // namespace zrservices

#endif
