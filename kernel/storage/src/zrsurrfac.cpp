// The three surrogate factories and the maker that chooses one by kind.
#include "zrsurrfac.h"

#include <cstring>

#include "zradmin.h"
#include "zrbase.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"

namespace {

// Hands out object ids through one of three factories: one that refuses, one that asks the base's
// admin, and one that asks a server through a client. MakeSurrogateFactory picks by the kind text,
// and the server case needs a maker installed beforehand with SetSurrogateClientMaker. Each Fetch
// resets the id first, so a refused call leaves no stale one.
ZrSurrogateClientMaker& ClientMaker() {
  static ZrSurrogateClientMaker maker = nullptr;
  return maker;
}

}  // namespace

ZrSurrogateFactory::~ZrSurrogateFactory() = default;
ZrSurrogateClient::~ZrSurrogateClient() = default;

int ZrSurrogateFactoryImplDisallow::Fetch(ZrObjId& first, short) {
  first = ZrObjId();
  return ERR_ZR_NO_OBJECT_ID;
}

int ZrSurrogateFactoryImplLocal::Fetch(ZrObjId& first, short count) {
  first = ZrObjId();
  if (count <= 0) return ERR_ZR_ILLEGAL_CALL;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  return admin->FetchLocalSurrs(first, count);
}

// The factory owns its client. This also runs after a failed Connect, so Disconnect must cope with
// a client that never connected.
ZrSurrogateFactoryImplServer::~ZrSurrogateFactoryImplServer() {
  if (client_ != nullptr) client_->Disconnect();
  delete client_;
}

int ZrSurrogateFactoryImplServer::Fetch(ZrObjId& first, short count) {
  first = ZrObjId();
  return client_ != nullptr ? client_->FetchSurrogates(database_, count, first) : ERR_ZR_ILLEGAL_CALL;
}

ZrSurrogateClientMaker SetSurrogateClientMaker(ZrSurrogateClientMaker maker) {
  ZrSurrogateClientMaker previous = ClientMaker();
  ClientMaker() = maker;
  return previous;
}

// An empty kind or "-" gives the refusing factory, exactly "LOCAL" the local one, and other text
// goes to the client's Connect. The caller owns the factory; on null, result holds the reason.
ZrSurrogateFactory* MakeSurrogateFactory(int& result, const ZrString& kind, const ZrString& database, ZrBase* base) {
  result = 0;
  const char* text = kind.StrGet() != nullptr ? kind.StrGet() : "";
  if (text[0] == 0 || std::strcmp(text, "-") == 0) return new ZrSurrogateFactoryImplDisallow;
  if (std::strcmp(text, "LOCAL") == 0) {
    if (base == nullptr) {
      result = ERR_ZR_NOT_IN_CONTEXT;
      return nullptr;
    }
    return new ZrSurrogateFactoryImplLocal(base);
  }
  if (ClientMaker() == nullptr) {
    result = ERR_ZR_NOT_IMPLEMENTED;
    return nullptr;
  }
  auto* factory = new ZrSurrogateFactoryImplServer(ClientMaker()(), database);
  ZrSurrogateClient* client = factory->GetClient();
  result = client != nullptr ? client->Connect(kind) : ERR_ZR_OUT_OF_MEMORY;
  if (result == 0 && client->GetCommMode() != 3) result = ERR_ZR_ILLEGAL_CALL;
  // Deleting the factory also disconnects and deletes the client, so the client must not be
  // deleted here as well.
  if (result != 0) {
    delete factory;
    return nullptr;
  }
  return factory;
}
