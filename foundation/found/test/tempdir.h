// A fresh temporary directory for one test, removed with its files.
#ifndef TEMPDIR_H
#define TEMPDIR_H

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable data. It returns null
    // on failure, which leaves the path empty.
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    // An empty path removes nothing, and the error code keeps remove_all from throwing inside the
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif
