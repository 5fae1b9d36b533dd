// libFuzzer target of the tool frame's outside input: the input is read as
// a response file (tokens, quotes, the token limit) and, split at its NUL
// bytes, as a command line for the option parser of a tool with options of
// every argument kind. Response-file names are left out of the command line
// so that no file or standard input is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zrapplication.h"
#include "zrargreader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class FuzzTool : public ZrApplication {
 public:
  int RegisterOptions() override {
    ZrApplication::RegisterOptions();
    RegisterOption(ZrOption::OPTIONAL, "-size", "", ZrOption::MANDATORYARGUMENT, "n", "16", nullptr, nullptr);
    RegisterOption(ZrOption::MANDATORY, "-dontGC", "", ZrOption::NOARGUMENT, nullptr, nullptr, nullptr, nullptr);
    RegisterOption(ZrOption::OPTIONAL, "-level", "", ZrOption::OPTIONALARGUMENT, "l", "1", "2", "0");
    RegisterPositionalParameter(ZrOption::MANDATORY, "url", "", nullptr);
    return 0;
  }
  int Open() override { return 0; }
  int Run() override { return 0; }
  int Close() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  ZrConsole::Err().SetStream(sink);
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (file != nullptr) {
    std::string token;
    bool quoted = false;
    while (ZrReadResponseToken(file, token, quoted)) {
      Check(token.size() <= static_cast<size_t>(ZrArgumentReader::kMaxToken));
    }
    std::fclose(file);
  }
  std::vector<std::string> words{"fuzztool"};
  std::string word;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (word.empty() || word[0] != '@') words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  FuzzTool tool;
  tool.RegisterOptions();
  const int result = tool.Parse(static_cast<int>(argv.size()), argv.data());
  Check(result <= 0 && result >= -5);
  int32_t verbosity = 0;
  tool.GetOptionValue("-level", verbosity);
  ZrString value;
  tool.GetOptionValue("url", value);
  return 0;
}
