// Surrogate factories: where a database gets its blocks of surrogates when
// not from its own root block: nowhere (every fetch refused), the local
// allocation from the top of another base's user range, or a primary
// server (for a replica) through an administration client.
#ifndef ZRSURRFAC_H
#define ZRSURRFAC_H

#include "zrobjid.h"
#include "zrstring.h"

class ZrBase;

class ZrSurrogateFactory {
 public:
  virtual ~ZrSurrogateFactory();
  // The first surrogate of a block of `count` consecutive ones.
  virtual int Fetch(ZrObjId& first, short count) = 0;
};

class ZrSurrogateFactoryImplDisallow : public ZrSurrogateFactory {
 public:
  // Clears `first`; -2100.
  int Fetch(ZrObjId& first, short count) override;
};

class ZrSurrogateFactoryImplLocal : public ZrSurrogateFactory {
 public:
  explicit ZrSurrogateFactoryImplLocal(ZrBase* base) : base_(base) {}
  // The base's administration object's FetchLocalSurrs; -2998 for a count
  // of 0 or less.
  int Fetch(ZrObjId& first, short count) override;

 private:
  ZrBase* base_;
};

// The administration client through which a replica reaches its primary
// server: connected by server text, it runs the shell operation "fetch
// surrogates" (database name and count in, the first surrogate out).
class ZrSurrogateClient {
 public:
  virtual ~ZrSurrogateClient();
  virtual int Connect(const ZrString& server) = 0;
  // The communication mode of the connection (3: remote).
  virtual int GetCommMode() const = 0;
  virtual int Disconnect() = 0;
  virtual int FetchSurrogates(const ZrString& database, short count, ZrObjId& first) = 0;
};

// Makes the client for MakeSurrogateFactory (the shell's administration
// client joins here); the previous maker is returned.
using ZrSurrogateClientMaker = ZrSurrogateClient* (*)();
ZrSurrogateClientMaker SetSurrogateClientMaker(ZrSurrogateClientMaker maker);

class ZrSurrogateFactoryImplServer : public ZrSurrogateFactory {
 public:
  // Owns the client.
  ZrSurrogateFactoryImplServer(ZrSurrogateClient* client, const ZrString& database)
      : client_(client), database_(database) {}
  ~ZrSurrogateFactoryImplServer() override;
  int Fetch(ZrObjId& first, short count) override;
  ZrSurrogateClient* GetClient() const { return client_; }

 private:
  ZrSurrogateFactoryImplServer(const ZrSurrogateFactoryImplServer&) = delete;
  ZrSurrogateFactoryImplServer& operator=(const ZrSurrogateFactoryImplServer&) = delete;

  ZrSurrogateClient* client_;
  ZrString database_;
};

// "" or "-": none allowed; "LOCAL": from `base` (-2993 without one); any
// other kind is the server text of the primary server of `database`
// (-2998 for a connection not in remote mode; -2999 while no client maker
// is installed). `result` is 0 first; null on failure.
ZrSurrogateFactory* MakeSurrogateFactory(int& result, const ZrString& kind, const ZrString& database,
                                                       ZrBase* base);

#endif
