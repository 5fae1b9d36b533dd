// The generic listening server and its listeners: listening, the packed
// socket array that the owner's loop waits on, accepting through the
// OnAccept hook under "Server CS", and disconnecting served communications
// one by one or all together.
#include "server.h"

#include <new>

#include "connection.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "socket.h"
#include "zrabort.h"
#include "zrcrits.h"
#include "zrlinkedlist.h"

namespace {

const int kPartnerText = 300;

}  // namespace

// Ties one listening connection to its Listener and the owner's data. The item owns the connection
// and the listener, and DoShutdownListeners frees all three together.
struct ListenerItem : ZrLinkedListItem {
  Connection* connection = nullptr;
  void* userData = nullptr;
  Listener* listener = nullptr;
};

// Records a communication that OnAccept returned. The user data is copied from the listener's
// item, so Disconnect does not need that item, which may already be gone when the destructor ends
// the communications.
struct CommunicationItem : ZrLinkedListItem {
  Communication* communication = nullptr;
  ListenerItem* listener = nullptr;
  void* userData = nullptr;
};

// ---- Listener

Listener::Listener(Server* server, ListenerItem* item, Connection* connection)
    : Communication(connection), server_(server), item_(item) {
  // A listener has one socket for both directions. With read and write socket equal,
  // InsertCommunication and RemoveCommunication count it once.
  connection->SetWriteSocket(connection->ReadSocket());
  if (connection->ReadSocket() != nullptr) connection->ReadSocket()->SetOwner(this);
}

Listener::~Listener() = default;

// Accepts one connection and offers it to the OnAccept hook. The result steers
// ForceActiveCommunication: 0 after a failed accept means nothing more to do, 2 after an accept or
// a rejection asks for the user's pipes to be flushed.
int Listener::HandleNetworkInput() {
  if (connection_ == nullptr) return 0;
  Connection* accepted = nullptr;
  const int result = connection_->Accept(&accepted);
  if (result != 0 || accepted == nullptr) {
    NetTrace(NET_TRACE_SERVER_FAULT, "could not listen (", ErrorString(result), ")");
    return 0;
  }
  char partner[kPartnerText] = "";
  if (accepted->NamePartner(partner, sizeof partner) != 0) NetTrace(NET_TRACE_PARTNER, "could not name partner");
  // The hook and the list of served communications share one hold of the section, so no other
  // thread in the section sees an accepted communication before it is listed.
  server_->EnterCS("Listener::Work");
  if (Communication* communication = server_->OnAccept(accepted, item_->userData)) {
    NetTrace(NET_TRACE_REQUEST, "accepted request from ", static_cast<const char*>(partner));
    if (server_->communications_ != nullptr) {
      auto* served = new (std::nothrow) CommunicationItem;
      if (served != nullptr) {
        served->communication = communication;
        served->listener = item_;
        served->userData = item_->userData;
        server_->communications_->Append(served);
      }
    }
  } else {
    NetTrace(NET_TRACE_REQUEST, "rejected request from ", static_cast<const char*>(partner));
  }
  server_->LeaveCS("Listener::Work");
  return 2;
}

// ---- Server

Server::Server(smp_io* console) : console_(console) {
  serverCS_ = ZrCritSect::Make("Server CS");
  if (serverCS_ == nullptr) NetTrace(NET_TRACE_SERVER_FAULT, "Could not make CS");
  communications_ = new (std::nothrow) ZrLinkedList;
  listeners_ = new (std::nothrow) ZrLinkedList;
  if (communications_ == nullptr || listeners_ == nullptr) NetTrace(NET_TRACE_SERVER_FAULT, "Could not make lists");
  sockets_ = new (std::nothrow) Socket*[kSocketArraySize]();
  ZrAddAbortionHandler(&Server::AbortionHandler, this);
}

// The handler goes first, so that no new abort event is sent to a server being taken apart.
// Virtual calls made here reach Server's own empty hooks; a derived class that needs its hooks
// must shut down in its own destructor. Doing so twice is harmless, because both methods set their
// list to null.
Server::~Server() {
  ZrRemoveAbortionHandler(&Server::AbortionHandler, this);
  if (listeners_ != nullptr) DoShutdownListeners();
  if (communications_ != nullptr) DoDisconnectAll();
  delete serverCS_;
  delete[] sockets_;
}

int Server::AbortionHandler(void* data) {
  auto* server = static_cast<Server*>(data);
  // The lock stays held while the hook runs, and std::mutex does not admit its holder twice, so
  // OnAbortRequest must not open or close the abort requests.
  std::lock_guard<std::mutex> held(server->abortLock_);
  if (!server->abortsOpen_) {
    // Not complete yet, or being taken apart: the event is the server's,
    // but its hook may not be called now.
    ++server->heldAborts_;
    return 1;
  }
  return server->DeliverAbortRequest();
}

int Server::DeliverAbortRequest() {
  const int result = OnAbortRequest();
  NetTrace(NET_TRACE_REQUEST, "Server Abort Request returned ", result);
  return result;
}

// Meant for the moment when the object is complete. Events held back so far are delivered now, one
// hook call for each: with heldAborts_ at 2, OnAbortRequest runs twice.
void Server::OpenAbortRequests() {
  std::lock_guard<std::mutex> held(abortLock_);
  abortsOpen_ = true;
  for (; heldAborts_ > 0; --heldAborts_) DeliverAbortRequest();
}

// Because delivery holds the same lock, this waits for a running hook to end. After it returns,
// further events are counted and the hook is left alone.
void Server::CloseAbortRequests() {
  std::lock_guard<std::mutex> held(abortLock_);
  abortsOpen_ = false;
}

// Calls nest: DoListen holds the section while InsertCommunication enters it again, so serverCS_
// has to admit the thread that already holds it. Without a section, entering and leaving do
// nothing.
void Server::EnterCS(const char*) {
  if (serverCS_ != nullptr) serverCS_->Begin();
}

void Server::LeaveCS(const char*) {
  if (serverCS_ != nullptr) serverCS_->Exit();
}

// The item is built first and joins the list as the last step, once its socket has a place in the
// array. On any failure the parts made so far are released and the error is returned.
int Server::DoListen(const char* service, const char* protocolName, void* userData, int) {
  EnterCS("Server::DoListen");
  int result = 0;
  auto* item = new (std::nothrow) ListenerItem;
  if (item == nullptr || listeners_ == nullptr) {
    result = NET_OUT_OF_MEMORY;
  } else {
    item->userData = userData;
    result = Connection::Listen(service, protocolName, &item->connection);
    if (result == 0) {
      item->listener = new (std::nothrow) Listener(this, item, item->connection);
      if (item->listener == nullptr || InsertCommunication(item->listener) == 0) {
        // No room in the socket array: the listener goes again.
        result = NET_OUT_OF_MEMORY;
        // This must come before FreeConnection, because it finds the sockets to take out through
        // the connection.
        if (item->listener != nullptr) RemoveCommunication(item->listener);
        Connection::FreeConnection(&item->connection);
        delete item->listener;
      } else {
        listeners_->Append(item);
        // The list owns the item from here on; the null pointer turns the delete below into a
        // no-op.
        item = nullptr;
      }
    }
  }
  delete item;
  LeaveCS("Server::DoListen");
  return result;
}

// Gives the number of listeners ended. The list itself is deleted too, so a second call returns 0
// and a later DoListen fails with NET_OUT_OF_MEMORY.
int Server::DoShutdownListeners() {
  NetTrace(NET_TRACE_LISTENER, "Server::DoShutdownListeners");
  EnterCS("Server::DoShutdownListeners");
  int count = 0;
  if (listeners_ != nullptr) {
    while (auto* item = static_cast<ListenerItem*>(listeners_->First())) {
      listeners_->RemoveFirst();
      // The hook runs while connection and listener still exist.
      OnShutdownListener(item->userData);
      // The socket leaves the array before it is freed.
      if (item->connection != nullptr && item->connection->ReadSocket() != nullptr)
        RemoveSocket(item->connection->ReadSocket());
      if (item->connection != nullptr) Connection::FreeConnection(&item->connection);
      delete item->listener;
      delete item;
      ++count;
    }
    delete listeners_;
    listeners_ = nullptr;
  }
  LeaveCS("Server::DoShutdownListeners");
  return count;
}

void Server::OnShutdownListener(void*) {}
Communication* Server::OnAccept(Connection*, void*) { return nullptr; }
void Server::OnDisconnect(Communication*, void*) {}
int Server::OnAbortRequest() { return 0; }
int Server::OnDebugRequest() { return 0; }

// The caller holds the section. The hook comes first, while the communication is still open; then
// it is closed, its sockets leave the array and its item leaves the list. The Communication object
// is not deleted here.
void Server::Disconnect(CommunicationItem* item) {
  Communication* communication = item->communication;
  OnDisconnect(communication, item->userData);
  communication->ForceClose();
  RemoveCommunication(communication);
  communications_->DeleteItem(item);
}

// Returns 1 whether or not the communication was found.
int Server::DoDisconnect(Communication* communication) {
  NetTrace(NET_TRACE_LISTENER, "Server::DoDisconnect");
  EnterCS("Server::DoDisconnect");
  if (communications_ != nullptr) {
    for (ZrLinkedListItem* item = communications_->First(); item != nullptr; item = item->Next()) {
      auto* served = static_cast<CommunicationItem*>(item);
      if (served->communication == communication) {
        Disconnect(served);
        // The item is gone from the list, so the loop must not ask it for its successor.
        break;
      }
    }
  }
  LeaveCS("Server::DoDisconnect");
  return 1;
}

int Server::DoDisconnectAll() {
  NetTrace(NET_TRACE_LISTENER, "Server::DoDisconnectAll");
  EnterCS("Server::DoDisconnectAll");
  int count = 0;
  if (communications_ != nullptr) {
    while (auto* served = static_cast<CommunicationItem*>(communications_->First())) {
      Disconnect(served);
      ++count;
    }
    // Without the list, Listener::HandleNetworkInput still accepts but no longer records what it
    // accepts.
    delete communications_;
    communications_ = nullptr;
  }
  LeaveCS("Server::DoDisconnectAll");
  return count;
}

// Returns how many sockets went into the array: 2 for separate sockets, 1 for a shared one, 0
// without a connection or when the array is full. The owner is set first, as
// ForceActiveCommunication finds the handler through it.
int Server::InsertCommunication(Communication* communication) {
  Connection* connection = communication->GetConnection();
  if (connection == nullptr) return 0;
  Socket* read = connection->ReadSocket();
  Socket* write = connection->WriteSocket();
  if (read != nullptr) read->SetOwner(communication);
  if (write != nullptr) write->SetOwner(communication);
  EnterCS("InsertCommunication");
  int added = read != nullptr ? InsertSocket(read) : 0;
  if (write != nullptr && write != read) added += InsertSocket(write);
  LeaveCS("InsertCommunication");
  return added;
}

int Server::RemoveCommunication(Communication* communication) {
  Connection* connection = communication->GetConnection();
  if (connection == nullptr) return 0;
  Socket* read = connection->ReadSocket();
  Socket* write = connection->WriteSocket();
  if (read != nullptr) read->SetOwner(nullptr);
  if (write != nullptr) write->SetOwner(nullptr);
  EnterCS("RemoveCommunication");
  int removed = read != nullptr ? RemoveSocket(read) : 0;
  if (write != nullptr && write != read) removed += RemoveSocket(write);
  LeaveCS("RemoveCommunication");
  return removed;
}

int Server::InsertSocket(Socket* socket) {
  if (sockets_ == nullptr || socketCount_ >= kSocketArraySize) return 0;
  sockets_[socketCount_++] = socket;
  return 1;
}

// Keeps the array packed by moving the last socket into the gap: removing A from A, B, C leaves C,
// B and a null slot. Callers hold the section.
int Server::RemoveSocket(Socket* socket) {
  if (sockets_ == nullptr) return 0;
  for (int i = 0; i < kSocketArraySize; ++i) {
    if (sockets_[i] != socket || socket == nullptr) continue;
    sockets_[i] = sockets_[socketCount_ - 1];
    sockets_[socketCount_ - 1] = nullptr;
    --socketCount_;
    return 1;
  }
  return 0;
}

// The returned slot is good until the next removal, which may put another socket there.
Socket** Server::FindSocket(Socket* socket) {
  if (sockets_ == nullptr || socket == nullptr) return nullptr;
  for (int i = 0; i < socketCount_; ++i)
    if (sockets_[i] == socket) return &sockets_[i];
  return nullptr;
}

// One round of the owner's loop: wait, then serve the ready sockets or weed out the bad ones. The
// wait runs without the section so that other threads can listen or disconnect meanwhile. The
// result of the wait is returned even after bad sockets were dealt with.
int Server::ForceActiveCommunication(int32_t seconds) {
  // 1. The wait, on a copy of the array and without the lock.
  Socket* waited[kSocketArraySize] = {};
  int count = 0;
  EnterCS("ForceActiveCommunication");
  if (sockets_ != nullptr) {
    count = socketCount_;
    for (int i = 0; i < count; ++i) waited[i] = sockets_[i];
  }
  LeaveCS("ForceActiveCommunication");
  int ready = 0;
  const int result = Socket::ActionPending(waited, count, &ready, seconds);

  EnterCS("ForceActiveCommunication");
  if (result == 0 && sockets_ != nullptr) {
    // 2. The ready sockets, from the last to the first.
    for (int i = socketCount_ - 1; i >= 0; --i) {
      // The live array is read here, not the copy, so a socket removed during the wait is not
      // served. Going downwards suits RemoveSocket: if a handler removes its own socket, the one
      // moved into slot i has already been visited. Slots emptied on the way are null and skipped.
      Socket* socket = sockets_[i];
      if (socket == nullptr || !socket->Pending()) continue;
      socket->SetPending(0);
      auto* owner = static_cast<Communication*>(socket->GetOwner());
      if (owner == nullptr) continue;
      int handled;
      do {
        // 1 means there is more to handle at once. After 2 or -1 the owner is used again for the
        // flush, so a handler that returns these must leave its communication alive.
        handled = owner->HandleNetworkInput();
      } while (handled == 1);
      if ((handled == 2 || handled == -1) && owner->GetUser() != nullptr) owner->GetUser()->FlushAllPipes();
    }
  } else if (result == NET_BAD_HANDLE && sockets_ != nullptr) {
    // 3. Sockets that went bad: their owners are disconnected.
    for (int i = kSocketArraySize - 1; i >= 0; --i) {
      Socket* socket = sockets_[i];
      // A wait of zero seconds serves as a probe: a socket that is merely idle gives another
      // result and is kept.
      if (socket == nullptr || socket->WaitForInput(0, nullptr) != NET_BAD_HANDLE) continue;
      if (auto* owner = static_cast<Communication*>(socket->GetOwner())) DoDisconnect(owner);
    }
  }
  LeaveCS("ForceActiveCommunication");
  return result;
}
