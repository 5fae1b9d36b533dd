// ZrServiceHandler: zrdaemon as a service of the service layer. It
// registers and deregisters the program, switches its desktop flag, runs
// the application inside the service entry when the layer started it, and
// answers the layer's controls and the console events (SIGTERM shut-down,
// SIGHUP close), telling the application through ZrServiceEvents. Results
// are reported as numbered events of the system log.
#ifndef ZRSERVICEHANDLER_H
#define ZRSERVICEHANDLER_H

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

class ZrServiceEvents {
 public:
  virtual ~ZrServiceEvents() = default;
  virtual void OnShutdown() = 0;
  virtual void OnLogoff() = 0;
  virtual void OnStop() = 0;
};

class ZrServiceHandler {
 public:
  // Service states of the status record.
  enum State { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4, kPaused = 7 };
  // Control codes of OnControl.
  enum Control { kStop = 1, kPause = 2, kContinue = 3, kInterrogate = 4, kShutdown = 5 };
  // Console events of OnConsoleControl.
  enum ConsoleEvent { kClose = 2, kLogoff = 5, kShutdownEvent = 6 };

  struct Status {
    unsigned type = 0x110;
    int state = 0;
    int accepted = 0;
    int exitCode = 0;
    int checkPoint = 0;
    int waitHint = 0;
  };

  virtual ~ZrServiceHandler();
  // The application runs inside the service entry with the running-as-
  // service flag; its result is the service's.
  using Application = int (*)(bool asService);

  void SetServiceName(const char* name);
  const std::string& ServiceName() const { return name_; }
  // The events go to the receiver from the threads of the controls and the
  // signals; a change waits for an event that is being told, so a receiver
  // taken away may be destroyed at once. A stop or shut-down that came while
  // there was none (the application was still starting) goes to the next
  // receiver set, once.
  void SetEventsReceiver(ZrServiceEvents* receiver);
  bool IsNT() const { return true; }

  // 1 not installed, 2 installed, 6 installed with desktop interaction; -3
  // without a service table.
  int QueryState();
  // The program and its arguments, each its own entry; type flags as the
  // manager's (0x100: desktop interaction). 0 or the layer's code.
  virtual int Register(const std::vector<std::string>& commandLine, unsigned typeFlags);
  virtual int Deregister();
  virtual int ToggleInteractive();
  int SetStatus(int state, int exitCode, int checkPoint, int waitHint);
  const Status& CurrentStatus() const { return status_; }
  // 0 after the service has ended; 1063 when the layer did not start the
  // program.
  int StartDispatcher(Application application);
  void OnControl(int control);
  int OnConsoleControl(int event);
  // The console events (SIGTERM the shut-down, SIGHUP the close) go to
  // OnConsoleControl from a watcher thread until StopConsoleEvents: false
  // when they cannot. The service entry watches them itself.
  bool WatchConsoleEvents();
  void StopConsoleEvents();
  static std::string ErrorText(const char* service, int result);

 private:
  int ServiceMain(Application application);
  // The event to the receiver, if there is one, under receiverLock_.
  void Tell(void (ZrServiceEvents::*event)());

  std::string name_;
  Status status_;
  std::mutex receiverLock_;
  ZrServiceEvents* receiver_ = nullptr;
  void (ZrServiceEvents::*pending_)() = nullptr;
  // The thread that runs the application inside the service entry; a
  // pause suspends it, a continue resumes it.
  pthread_t kept_{};
  std::atomic<bool> hasKept_{false};
  bool suspended_ = false;
};

ZrServiceHandler& ZrGetServiceHandler();

#endif
