// Authentication blobs and tokens from a peer: the first byte picks the
// side. 0: the rest is a blob for the server's step; 1: a real first round
// runs, then the rest replaces the client's last token in the server's
// step; 2: the rest is a blob for the client's step (a challenge asking
// for more than 1000 iterations is left out, to keep runs short). A step
// may refuse, never read outside the blob.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrauth.h"
#include "zrstring.h"
#include "zrtypemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const int attached = ZrAuth::Attach();
  if (attached != 2308) return 0;
  ZrTypeMgr types(5);
  const ZrString user("alice"), password("secret");
  int32_t done = 0;
  const int mode = data[0] % 3;
  ZrBlob blob(data + 1, static_cast<int32_t>(size - 1));
  if (mode == 0) {
    ZrAuth::ServerStep(&types, blob, done);
  } else if (mode == 1) {
    ZrBlob round(static_cast<long>(0));
    if (ZrAuth::ClientStep(&types, &user, &password, nullptr, round, done) != 0) return 0;
    if (ZrAuth::ServerStep(&types, round, done) != 0) return 0;
    const int32_t length = static_cast<int32_t>(size - 1 > 512 ? 512 : size - 1);
    if (round.Length() < ZR_AUTHBLOB_HEADER + length) round.Expand(ZR_AUTHBLOB_HEADER + length);
    if (length > 0) std::memcpy(round.Seek(ZR_AUTHBLOB_HEADER, length), data + 1, static_cast<size_t>(length));
    ZrAuthBlob::Put(&types, round, "TokenLength", length);
    ZrAuth::ServerStep(&types, round, done);
  } else {
    if (size - 1 >= ZR_AUTHBLOB_HEADER + 5u && data[1 + ZR_AUTHBLOB_HEADER] == 'C') {
      const uint8_t* count = data + 1 + ZR_AUTHBLOB_HEADER + 1;
      const uint32_t iterations = count[0] | count[1] << 8 | count[2] << 16 | static_cast<uint32_t>(count[3]) << 24;
      if (iterations > 1000) return 0;
    }
    ZrAuth::ClientStep(&types, &user, &password, nullptr, blob, done);
  }
  return 0;
}
