// Locale formats, drives, memory, processors, clocks and folders of winhost,
// read from Linux: the user's locale through nl_langinfo_l (the process's own
// locale is left alone), drives through statvfs and /proc/mounts, memory
// through sysinfo clamped to 32 bits, folders from the XDG user directories.
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "port/hostport.h"

namespace winhost {
namespace {

// Answers questions about the host with figures and strings in Windows form. Locale formats go
// from strftime conversions through DatePart and PictureOf to date and time pictures, from which
// the separators are then taken. Drive questions resolve a path to its mount through MountOf, and
// folder numbers resolve through the XDG variables and user-dirs.dirs with defaults under HOME.
// The one piece of changeable shared state is the help viewer pointer, which falls back to a
// viewer that shows nothing.
const uint64_t kClamp = 0xFFFFFFFFu;

// Saturates instead of cutting off high bits: 5 GiB becomes 0xFFFFFFFF, where a plain cast would
// give 1 GiB.
uint32_t Clamped(uint64_t value) { return static_cast<uint32_t>(value > kClamp ? kClamp : value); }

// The date part of a date-and-time format: drops time and zone conversions
// with the literal text that follows each up to the next blank or conversion
// (the ":" of "%H:%M:%S", the "時" of "%H時"), then the blanks left over.
std::string DatePart(const std::string& format) {
  std::string out;
  for (size_t k = 0; k < format.size(); ++k) {
    if (format[k] != '%' || k + 1 >= format.size()) {
      out += format[k];
      continue;
    }
    size_t end = k + 1;
    if (std::string("EO-_0^#").find(format[end]) != std::string::npos && end + 1 < format.size()) ++end;
    if (std::string("HIklMSpPZzTRrXcs").find(format[end]) == std::string::npos) {
      out += format.substr(k, end + 1 - k);
      k = end;
      continue;
    }
    k = end;
    while (k + 1 < format.size() && format[k + 1] != ' ' && format[k + 1] != '%') ++k;
  }
  // Collapse the blanks the dropped parts leave behind.
  std::string collapsed;
  for (char c : out)
    if (!(c == ' ' && (collapsed.empty() || collapsed.back() == ' '))) collapsed += c;
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

struct Mount {
  std::string device, point, type;
};

// The mount holding `path`: the longest mount point that is a prefix of it.
bool MountOf(const std::string& path, Mount& mount) {
  // realpath makes the path absolute and follows links, so the mount found is that of the target;
  // a path that does not exist fails here.
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  std::string target = resolved;
  std::ifstream mounts("/proc/mounts");
  std::string line;
  bool found = false;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    Mount m;
    fields >> m.device >> m.point >> m.type;
    // The prefix must end at a component boundary: "/home" holds "/home/data" but not "/homework".
    // The root is tested apart because its slash is already part of the prefix.
    bool prefix = target.compare(0, m.point.size(), m.point) == 0 &&
                  (m.point == "/" || target.size() == m.point.size() || target[m.point.size()] == '/');
    // On equal length the later line wins, since a later mount on the same point covers the
    // earlier one.
    if (prefix && (!found || m.point.size() >= mount.point.size())) {
      mount = m;
      found = true;
    }
  }
  return found;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string XdgBase(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative or empty value is ignored in favour of the fallback, which must bring its own
  // leading slash.
  if (value != nullptr && value[0] == '/') return value;
  return Home() + fallback;
}

// An XDG user directory from user-dirs.dirs, else $HOME/<fallback>.
std::string XdgUserDir(const std::string& key, const std::string& fallback) {
  std::ifstream dirs(XdgBase("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    // An empty line fails the comparison first, so back() is not reached on it.
    if (line.compare(0, key.size() + 2, key + "=\"") != 0 || line.back() != '"') continue;
    // The 2 skips the equals sign and opening quote, the 3 also leaves out the closing quote.
    // XDG_MUSIC_DIR="$HOME/Music" has 27 characters and a 13-character key, so 11 are taken from
    // position 15.
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    if (value.compare(0, 5, "$HOME") == 0) value = Home() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return Home() + "/" + fallback;
}

class NoHelp : public HelpViewer {
 public:
  bool ShowTopic(const std::string&, int32_t) override { return false; }
};

// Not owned: nothing here deletes the viewer, so it must outlive its registration.
HelpViewer* g_help = nullptr;

}  // namespace

std::string PictureOf(const std::string& format) {
  std::string out;
  for (size_t k = 0; k < format.size(); ++k) {
    if (format[k] != '%' || k + 1 >= format.size()) {
      out += format[k];
      continue;
    }
    char c = format[++k];
    bool unpadded = false;
    if (c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') {  // modifiers
      if (k + 1 >= format.size()) break;
      unpadded = c == '-';
      c = format[++k];
    }
    // Without padding ("%-d") a number has no leading zero: one letter.
    static const std::string kNumbers = "dmHIMS", kLetters = "dMHhms";
    if (unpadded && kNumbers.find(c) != std::string::npos) {
      out += kLetters[kNumbers.find(c)];
      continue;
    }
    switch (c) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'm': out += "MM"; break;
      case 'b': case 'h': out += "MMM"; break;
      case 'B': out += "MMMM"; break;
      case 'y': out += "yy"; break;
      case 'Y': out += "yyyy"; break;
      case 'H': out += "HH"; break;
      case 'k': out += "H"; break;
      case 'I': out += "hh"; break;
      case 'l': out += "h"; break;
      case 'M': out += "mm"; break;
      case 'S': out += "ss"; break;
      case 'p': case 'P': out += "tt"; break;
      case 'D': out += "MM/dd/yy"; break;
      case 'F': out += "yyyy-MM-dd"; break;
      case 'T': out += "HH:mm:ss"; break;
      case 'R': out += "HH:mm"; break;
      case 'r': out += "hh:mm:ss tt"; break;
      case '%': out += "%"; break;
      default: break;  // zones, week numbers and the like have no picture
    }
  }
  return out;
}

std::string FirstSeparator(const std::string& picture, const char* letters) {
  for (size_t k = 0; k < picture.size(); ++k) {
    if (std::string(letters).find(picture[k]) != std::string::npos || picture[k] == '\'') continue;
    // The whole character, with the continuation bytes of a UTF-8 sequence.
    size_t end = k + 1;
    while (end < picture.size() && (static_cast<unsigned char>(picture[end]) & 0xC0) == 0x80) ++end;
    return picture.substr(k, end - k);
  }
  return "";
}

std::string LongDatePictureOf(const std::string& dateTimeFormat) { return PictureOf(DatePart(dateTimeFormat)); }

LocaleFormats UserLocale() {
  LocaleFormats f;
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  f.decimal = nl_langinfo_l(RADIXCHAR, user);
  f.thousands = nl_langinfo_l(THOUSEP, user);
  f.shortDate = PictureOf(nl_langinfo_l(D_FMT, user));
  f.longDate = LongDatePictureOf(nl_langinfo_l(_DATE_FMT, user));
  f.time = PictureOf(nl_langinfo_l(T_FMT, user));
  f.am = nl_langinfo_l(AM_STR, user);
  f.pm = nl_langinfo_l(PM_STR, user);
  freelocale(user);
  f.dateSeparator = FirstSeparator(f.shortDate, "dMy");
  f.timeSeparator = FirstSeparator(f.time, "hHmst ");
  // Linux keeps no list separator: the one Windows takes beside the decimal sign.
  f.list = f.decimal == "," ? ";" : ",";
  return f;
}

bool DriveSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
  struct statvfs info {};
  if (path.empty() || statvfs(path.c_str(), &info) != 0) return false;
  // f_bavail leaves out blocks reserved for root, while f_blocks below includes them, so total
  // minus free can exceed the space really in use. Both count units of f_frsize, not f_bsize.
  freeBytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  totalBytes = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
  return true;
}

std::string DriveLabel(const std::string& path) {
  Mount mount;
  if (!MountOf(path, mount)) return "";
  char device[PATH_MAX];
  // Mounts such as proc or tmpfs usually name no device path, and so have no label.
  if (realpath(mount.device.c_str(), device) == nullptr) return "";
  // The label whose link in /dev/disk/by-label leads to the mount's device.
  std::string labels = "/dev/disk/by-label";
  std::string found;
  if (DIR* dir = opendir(labels.c_str())) {
    while (dirent* entry = readdir(dir)) {
      char target[PATH_MAX];
      if (entry->d_name[0] == '.') continue;
      if (realpath((labels + "/" + entry->d_name).c_str(), target) != nullptr &&
          std::string(target) == device)
        found = entry->d_name;
    }
    closedir(dir);
  }
  return found.substr(0, 31);  // the label buffer holds 32 characters
}

// Both tests must hold: a device under /dev and a listed type. A network share fails on its
// device, a tmpfs on both.
bool IsLocalFixedDrive(const std::string& path) {
  static const std::set<std::string> kLocal = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs",
                                               "jfs",  "reiserfs", "zfs", "vfat", "exfat", "ntfs", "ntfs3"};
  Mount mount;
  return MountOf(path, mount) && mount.device.compare(0, 5, "/dev/") == 0 && kLocal.count(mount.type) != 0;
}

MemoryFigures Memory() {
  struct sysinfo info {};
  MemoryFigures m{};
  if (sysinfo(&info) != 0) return m;
  // The sysinfo counts are in units of mem_unit bytes; a zero unit is read as one byte so that the
  // figures do not all vanish.
  uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  m.totalPhysical = Clamped(info.totalram * unit);
  m.freePhysical = Clamped(info.freeram * unit);
  m.totalPaging = Clamped((info.totalram + info.totalswap) * unit);
  m.freePaging = Clamped((info.freeram + info.freeswap) * unit);
  // The address space: its limit, of which the process's size is used.
  struct rlimit limit {};
  // Without a limit the address space is taken as the largest 32-bit figure.
  uint64_t total = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : kClamp;
  uint64_t used = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  // VmSize is given in kB, hence the factor 1024.
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  m.totalVirtual = Clamped(total);
  // The use is subtracted before clamping, and a use above the total gives 0 instead of wrapping
  // round.
  m.freeVirtual = Clamped(total > used ? total - used : 0);
  return m;
}

int32_t Processors() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

int64_t MillisSinceStart() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  // The count wraps to 0 after 2^32 ms, about 49.7 days, so a later reading can be smaller than an
  // earlier one.
  return static_cast<int64_t>(ms & 0xFFFFFFFFu);
}

bool FolderOf(int32_t csidl, std::string& path) {
  // Without HOME the whole lookup fails, even for the folder that does not depend on it.
  if (Home().empty()) return false;
  // Only the low byte picks the folder, so flag bits above it are ignored: 0x8005 is treated as
  // 0x05. The folder is neither created nor checked for existence.
  switch (csidl & 0xFF) {
    case 0x00: case 0x10: path = XdgUserDir("XDG_DESKTOP_DIR", "Desktop"); break;     // desktop
    case 0x05: path = XdgUserDir("XDG_DOCUMENTS_DIR", "Documents"); break;            // personal
    case 0x0D: path = XdgUserDir("XDG_MUSIC_DIR", "Music"); break;                    // my music
    case 0x0E: path = XdgUserDir("XDG_VIDEOS_DIR", "Videos"); break;                  // my video
    case 0x27: path = XdgUserDir("XDG_PICTURES_DIR", "Pictures"); break;              // my pictures
    case 0x15: path = XdgUserDir("XDG_TEMPLATES_DIR", "Templates"); break;            // templates
    case 0x1A: path = XdgBase("XDG_CONFIG_HOME", "/.config"); break;                  // application data
    case 0x1C: path = XdgBase("XDG_DATA_HOME", "/.local/share"); break;               // local application data
    case 0x20: path = XdgBase("XDG_CACHE_HOME", "/.cache"); break;                    // internet cache
    case 0x14: path = XdgBase("XDG_DATA_HOME", "/.local/share") + "/fonts"; break;    // fonts
    case 0x28: path = Home(); break;                                                  // profile
    case 0x23: path = "/etc/xdg"; break;                                              // common application data
    default: return false;
  }
  return path.size() <= PATH_MAX;
}

HelpViewer& CurrentHelpViewer() {
  static NoHelp none;
  return g_help != nullptr ? *g_help : none;
}

// A null pointer brings back the viewer that shows nothing. The pointer is set without a lock.
void SetHelpViewer(HelpViewer* viewer) { g_help = viewer; }

}  // namespace winhost
