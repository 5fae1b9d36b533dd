// Tests of the login callback and the default login function: without a
// terminal it gives up at once; on a pseudo-terminal it shows the message
// and the preset name, keeps the preset on an empty line, reads the
// password without echo, cuts long input and takes end of input as Cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "child.h"
#include "zrlogin.h"
#include "zrstring.h"

namespace {

// What the login function answered in a child on a pseudo-terminal, and
// what the terminal showed.
struct TerminalRun {
  std::string result;  // "<answer>|<user>|<password>"
  std::string screen;
};

// Runs the login function in a child whose terminal is a new pseudo-
// terminal; `lines` are typed one after the other, each once the text
// before it ("Name", "Password: ") shows.
TerminalRun RunOnTerminal(const std::string& preset, int code, const std::vector<std::string>& lines,
                          bool closeAtEnd) {
  TerminalRun run;
  int results[2];
  if (pipe(results) != 0) return run;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    close(results[0]);
    ZrString user(preset.c_str());
    ZrString password("old");
    int answer = ZrLoginDialogFunction(user, password, code);
    std::string text = std::to_string(answer) + "|" + user.StrGet() + "|" + password.StrGet();
    ssize_t ignored = write(results[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(results[1]);
  auto readUntil = [&](const std::string& mark) {
    char buffer[512];
    while (run.screen.find(mark) == std::string::npos) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return;
      run.screen.append(buffer, got);
    }
  };
  const char* marks[] = {"Name", "Password: "};
  for (size_t i = 0; i < lines.size(); ++i) {
    readUntil(marks[i < 2 ? i : 1]);
    std::string typed = lines[i] + "\n";
    ssize_t ignored = write(master, typed.data(), typed.size());
    (void)ignored;
  }
  if (closeAtEnd) {
    readUntil(marks[lines.size() < 2 ? lines.size() : 1]);
    char eof = 4;  // end of input on a terminal in canonical mode
    ssize_t ignored = write(master, &eof, 1);
    (void)ignored;
  }
  char buffer[512];
  ssize_t got;
  while ((got = read(results[0], buffer, sizeof buffer)) > 0) run.result.append(buffer, got);
  close(results[0]);
  // The rest of the screen, until the child's side is gone.
  while ((got = read(master, buffer, sizeof buffer)) > 0) run.screen.append(buffer, got);
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

}  // namespace

TEST(LoginFunction, WithoutTerminalGivesUpAndKeepsTheStrings) {
  std::string text = InChild([] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    ZrString user("alice");
    ZrString password("secret");
    int answer = ZrLoginDialogFunction(user, password, 0);
    ZrLogin login;
    int viaCallback = login.Callback(user, password, -2301, nullptr);
    return std::to_string(answer) + std::to_string(viaCallback) + "|" + user.StrGet() + "|" +
           password.StrGet();
  });
  EXPECT_EQ(text, "22|alice|secret");
}

TEST(LoginFunction, WrongPasswordShowsMessageAndPresetName) {
  TerminalRun run = RunOnTerminal("alice", -2301, {"", "pw1"}, false);
  EXPECT_EQ(run.result, "1|alice|pw1");
  EXPECT_NE(run.screen.find("Password is invalid"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("alice"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("pw1"), std::string::npos) << "password echoed: " << run.screen;
}

TEST(LoginFunction, MessagesOfTheCodes) {
  struct Case { int code; const char* text; } cases[] = {
      {0, "Login to Database"}, {1, "Login to Dictionary"}, {-2307, "Login name is invalid"},
      {-2017, "Login data inconsistent, please contact Admin"}, {-5, "Login failed, Error was: -5"}};
  for (const Case& c : cases) {
    TerminalRun run = RunOnTerminal("", c.code, {"bob", "x"}, false);
    EXPECT_EQ(run.result, "1|bob|x") << c.code;
    EXPECT_NE(run.screen.find(c.text), std::string::npos) << run.screen;
  }
}

TEST(LoginFunction, LongInputIsCutTo127) {
  std::string longName(200, 'n');
  std::string longPassword(300, 'p');
  TerminalRun run = RunOnTerminal("", 0, {longName, longPassword}, false);
  EXPECT_EQ(run.result, "1|" + std::string(127, 'n') + "|" + std::string(127, 'p'));
}

TEST(LoginFunction, EndOfInputIsCancel) {
  TerminalRun atName = RunOnTerminal("alice", 0, {}, true);
  EXPECT_EQ(atName.result, "2|alice|old");
  TerminalRun atPassword = RunOnTerminal("alice", 0, {"carol"}, true);
  EXPECT_EQ(atPassword.result, "2|alice|old");
}
