// Tests of the encryption descriptions: key order, description equality
// and copies, the cipher pair with members that work in place or into
// buffers of their own, the session table, descriptions read from the
// configuration, the secure channel without encryption and the factory
// functions through the suite's encryption module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sessionmodules.h"
#include "sessionroot.h"
#include "zrconfig.h"
#include "zrencdesc.h"
#include "zrparset.h"
#include "zrsessioncodes.h"

namespace {

// Checks each class mostly through ownership: copies must survive changes to their source, and
// buffers and objects must be given back exactly once. The cipher tests hand a local array in as
// input, start the output pointer at that input, and read from a changed pointer that a member
// made a buffer of its own. Release with a buffer gives back that buffer, while Release with null
// ends the object, so every pair, cipher or security object comes from new and ends that way. The
// factory test also needs a session root and its settings alive before any module is asked for.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The length leaves out the terminating zero, so "ab" is a key of two bytes and "" one of length
// 0.
ZrEncryptionKey Key(const char* text) { return ZrEncryptionKey(text, static_cast<uint32_t>(std::strlen(text))); }

// The set comes from new and the test that asks for it does not delete it: it goes straight into
// SetParameterSet.
ZrParameterSet* Parameters(const char* name, const char* value) {
  auto* set = new ZrParameterSet;
  set->Append(name, value, 0);
  return set;
}

// The bytes need not end in a zero, so the caller gives the length, which must lie within the
// buffer.
std::string Bytes(const ZrEncryptionBuffer* buffer, uint32_t length) {
  return std::string(static_cast<const char*>(buffer->GetBuf()), length);
}

}  // namespace

TEST(EncryptionKey, ComparesTheCommonPrefixThenTheLength) {
  // Sign reduces each result to -1, 0 or 1, so the size of the difference does not matter. "ab"
  // against "abc" agrees in two bytes and the shorter key comes first; "b" against "ab" is decided
  // by the first byte although it is shorter.
  struct Case { const char* a; const char* b; int sign; } cases[] = {
      {"ab", "ab", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"ab", "ac", -1}, {"b", "ab", 1}, {"", "", 0}, {"", "a", -1}};
  for (const Case& c : cases) EXPECT_EQ(Sign(Key(c.a).Compare(Key(c.b))), c.sign) << c.a << " / " << c.b;
}

TEST(EncryptionKey, CopiesAndClonesHoldTheirOwnBytes) {
  ZrEncryptionKey key = Key("secret");
  ZrEncryptionKey copy(key);
  key.Set("other", 5);
  EXPECT_EQ(std::string(static_cast<const char*>(copy.GetBuffer()), copy.GetLength()), "secret");
  ZrEncryptionKeyInterface* clone = copy.Clone();
  // A null buffer empties the key whatever length comes with it: the result is 0, not 3. The clone
  // made before still holds its six bytes.
  copy.Set(nullptr, 3);
  EXPECT_EQ(copy.GetLength(), 0u);
  ASSERT_EQ(clone->GetLength(), 6u);
  EXPECT_EQ(std::memcmp(clone->GetBuffer(), "secret", 6), 0);
  delete clone;
}

TEST(EncryptionDesc, EqualityCoversKeyParametersAndChain) {
  ZrParameterSet parameters;
  parameters.Append("varSize", "1", 0);
  ZrEncryptionDesc ab("m", "XOR", "ab", 2, &parameters);
  ZrEncryptionDesc abc("m", "XOR", "abc", 3, &parameters);
  EXPECT_FALSE(ab == abc);
  EXPECT_TRUE(ab == ZrEncryptionDesc("m", "XOR", "ab", 2, &parameters));
  EXPECT_FALSE(ab == ZrEncryptionDesc("m", "XOR", "ab", 2, nullptr));
  EXPECT_FALSE(ab == ZrEncryptionDesc("m", "BF", "ab", 2, &parameters));
  EXPECT_FALSE(ab == ZrEncryptionDesc("n", "XOR", "ab", 2, &parameters));

  // Builds a chain of three, ab to m2 to m3, so that copying and comparing have to go further than
  // the direct successor.
  ab.SetNext(new ZrEncryptionDesc("m2", "BF", "xyz", 3, nullptr));
  ab.GetNext()->SetNext(new ZrEncryptionDesc("m3", "", "q", 1, nullptr));
  ab.SetFlags(1);
  ZrEncryptionDesc copy(ab);
  EXPECT_TRUE(copy == ab);
  EXPECT_EQ(copy.GetFlags(), 1u);
  ASSERT_NE(copy.GetNext(), nullptr);
  EXPECT_NE(copy.GetNext(), ab.GetNext());  // a chain of its own
  ASSERT_NE(copy.GetNext()->GetNext(), nullptr);
  EXPECT_NE(copy.GetParameterSet(), ab.GetParameterSet());
  EXPECT_EQ(copy.GetKey().Compare(ab.GetKey()), 0);
  // Equal keys at different addresses show that the copy has its own bytes.
  EXPECT_NE(copy.GetKey().GetBuffer(), ab.GetKey().GetBuffer());

  // Only the third description of the copy changes, from "q" to "r". The comparison must reach the
  // end of the chain to notice it.
  copy.GetNext()->GetNext()->GetKey().Set("r", 1);
  EXPECT_FALSE(copy == ab);
  // Now the copy has two descriptions against three, so a chain that ends early is unequal too.
  copy.GetNext()->SetNext(nullptr);
  EXPECT_FALSE(copy == ab);

  ZrEncryptionDesc assigned;
  assigned = ab;
  EXPECT_TRUE(assigned == ab);
  // The name stays varSize and only the value goes from "1" to "0", so values count in the
  // comparison as well as names.
  assigned.SetParameterSet(Parameters("varSize", "0"));
  EXPECT_FALSE(assigned == ab);
}

TEST(EncryptionPair, FlagsSayWhetherBothWorkInPlace) {
  TestCipher* inPlace = new TestCipher(true);
  TestCipher* copying = new TestCipher(false);
  auto* none = new ZrEncryptionPair(nullptr, nullptr);
  // The lowest bit stands for working in place. A pair without members has it set; one copying
  // member, as in the mixed pair below, is enough to clear it. The highest bit is set in both.
  EXPECT_EQ(static_cast<uint32_t>(none->GetFlags()), 0x80000001u);
  auto* mixed = new ZrEncryptionPair(inPlace, copying);
  EXPECT_EQ(static_cast<uint32_t>(mixed->GetFlags()), 0x80000000u);
  EXPECT_EQ(mixed->SetKey(nullptr), 0);
  none->Release(nullptr);
  mixed->Release(nullptr);  // releases both members
}

TEST(EncryptionPair, EncryptRunsFirstThenSecondOnItsResult) {
  auto* first = new TestCipher(true);
  auto* second = new TestCipher(false);
  auto* pair = new ZrEncryptionPair(first, second);
  char data[] = "abcd";
  // The buffer works on the local array itself, which is why in-place work can be read from data
  // afterwards.
  ZrEncryptionBuffer input(data, 4, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  ASSERT_EQ(pair->Encrypt(&input, output, ZR_ENCRYPTION_FIRST | ZR_ENCRYPTION_SECOND), 0);
  // The first worked on the input in place; the second made a buffer of
  // its own from there (XOR twice gives the text back, with its marker).
  EXPECT_EQ(std::string(data, 4), std::string("abcd").replace(0, 4, "\x3b\x38\x39\x3e"));
  ASSERT_NE(output, &input);
  EXPECT_EQ(Bytes(output, 4), "abcd");
  // The marker sits right behind the four bytes of text and shows that this buffer was made by a
  // test cipher.
  EXPECT_EQ(static_cast<unsigned char*>(output->GetBuf())[4], 0xEE);
  // The pair has to pass the buffer to the member that made it. Here that is the second, so its
  // count rises to 1 and the first's stays 0.
  EXPECT_EQ(pair->Release(output), 0);
  EXPECT_EQ(second->releases, 1);
  EXPECT_EQ(first->releases, 0);
  EXPECT_EQ(pair->Release(output), ERR_ZR_ILLEGAL_CALL);  // not the pair's any more
  pair->Release(nullptr);
}

TEST(EncryptionPair, OnlyTheApplyingMembersRun) {
  auto* first = new TestCipher(true);
  auto* second = new TestCipher(false);
  auto* pair = new ZrEncryptionPair(first, second);
  struct Case { uint32_t properties; bool same; std::string data; } cases[] = {
      {0, true, "abcd"},                                 // no member ran: the input
      {ZR_ENCRYPTION_FIRST, true, "\x3b\x38\x39\x3e"},  // in place
      {ZR_ENCRYPTION_SECOND, false, "abcd"}};           // a buffer of the second
  for (const Case& c : cases) {
    // The array is filled anew for each case, because the in-place case overwrites it.
    char data[] = "abcd";
    ZrEncryptionBuffer input(data, 4, 0, ZrRawBufferBorrow);
    ZrEncryptionBuffer* output = &input;
    ASSERT_EQ(pair->Encrypt(&input, output, c.properties), 0) << c.properties;
    EXPECT_EQ(output == &input, c.same) << c.properties;
    EXPECT_EQ(std::string(data, 4), c.data) << c.properties;
    // Only a buffer made by a member goes back to the pair; the input belongs to the test.
    if (output != &input) pair->Release(output);
  }
  pair->Release(nullptr);
}

TEST(EncryptionPair, DecryptRunsSecondThenFirstAndGivesBackTheBetweenBuffer) {
  auto* first = new TestCipher(false);
  auto* second = new TestCipher(false);
  auto* pair = new ZrEncryptionPair(first, second);
  char data[] = "wxyz";
  ZrEncryptionBuffer input(data, 4, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  // The second turns "wxyz" into a buffer of its own, and the first reads that one and makes
  // another. Only the last reaches the caller, so the pair itself must release the one between.
  ASSERT_EQ(pair->Decrypt(&input, output, ZR_ENCRYPTION_FIRST | ZR_ENCRYPTION_SECOND), 0);
  EXPECT_EQ(second->releases, 1);  // its buffer was read by the first and given back
  EXPECT_EQ(std::string(data, 4), "wxyz");
  // The second's marker byte went through the first too.
  EXPECT_EQ(Bytes(output, 5), std::string("wxyz") + static_cast<char>(0xEE ^ 0x5A));
  pair->Release(output);
  EXPECT_EQ(first->releases, 1);
  pair->Release(nullptr);
}

TEST(EncryptionPair, AFailingMemberEndsWithItsCodeAndTheInput) {
  auto* first = new TestCipher(false);
  auto* second = new TestCipher(false);
  second->failWith = -77;
  auto* pair = new ZrEncryptionPair(first, second);
  char data[] = "abcd";
  ZrEncryptionBuffer input(data, 4, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  // The first has already made its buffer when the second fails. The pair releases it and sets the
  // output back to the input, which leaves the caller nothing to give back.
  EXPECT_EQ(pair->Encrypt(&input, output, ZR_ENCRYPTION_FIRST | ZR_ENCRYPTION_SECOND), -77);
  EXPECT_EQ(output, &input);
  EXPECT_EQ(first->releases, 1);  // the first's buffer is not lost
  pair->Release(nullptr);
}

TEST(SessionInfoTable, KeysOfFourBytes) {
  ZrSessionInfoHashTable table;
  ZrEncryptionKey shortKey = Key("abc");
  ZrEncryptionKey key = Key("abcd");
  ZrEncryptionKey value = Key("session-1");
  ZrEncryptionKey read;
  // A key of three bytes is refused with a code of its own, distinct from the one for a
  // well-formed key that is not in the table.
  EXPECT_EQ(table.Insert(&shortKey, &value), ERR_ZR_INDEX_KEY_LENGTH);
  EXPECT_EQ(table.GetValue(&shortKey, &read), ERR_ZR_INDEX_KEY_LENGTH);
  EXPECT_EQ(table.GetValue(&key, &read), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  ASSERT_EQ(table.Insert(&key, &value), 0);
  value.Set("changed", 7);  // the table holds a clone
  ASSERT_EQ(table.GetValue(&key, &read), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(read.GetBuffer()), read.GetLength()), "session-1");
  ASSERT_EQ(table.Insert(&key, &value), 0);  // replaces
  ASSERT_EQ(table.GetValue(&key, &read), 0);
  EXPECT_EQ(read.GetLength(), 7u);
  EXPECT_EQ(table.GetNum(), 1u);
  EXPECT_EQ(table.Delete(&key), 0);
  EXPECT_EQ(table.Delete(&key), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  ZrEncryptionKey other = Key("wxyz");
  ASSERT_EQ(table.Insert(&other, &value), 0);  // freed with the table
}

TEST(EncryptionDescConfig, SwitchKeyNamesTheDescriptionSection) {
  ZrConfig config;
  // The paths carry no count; the empty string at the end closes them.
  ZrString db[] = {"databases", "db", ""};
  ZrString described[] = {"databases", "db", "encryptionDescManager", "m1", ""};
  // The value "m1" is the link: it names the section below encryptionDescManager where the other
  // keys are looked up.
  config.Set("useEncryptionDescManager", ZrString("m1"), db);
  config.Set("module", ZrString("KorvexEncryption"), described);
  config.Set("type", ZrString("FILE-ENCRYPTION-DESC-MANAGER"), described);
  config.Set("mandatory", ZrString("1"), described);
  config.Set("endSecureCommunicationAfterOpen", ZrString("true"), described);
  config.Set("descriptionFile", ZrString("keys.txt"), described);

  // The selection is a set of bits: 1 asks for module, type and parameters, 2 for mandatory, 4 for
  // the end flag, and 7 for all. What is not asked for comes back empty, null or 0, and the call
  // still answers 1. Both "1" and "true" are read as 1.
  struct Case { unsigned short selection; const char* module; bool parameters; unsigned short mandatory; unsigned short end; } cases[] = {
      {7, "KorvexEncryption", true, 1, 1}, {1, "KorvexEncryption", true, 0, 0}, {2, "", false, 1, 0}, {4, "", false, 0, 1}};
  for (const Case& c : cases) {
    // The start values "x" and 9 are none of the expected results, so an output the call left
    // untouched would show.
    ZrString module("x"), type("x");
    ZrParameterSet* parameters = nullptr;
    unsigned short mandatory = 9, end = 9;
    EXPECT_EQ(GetEncryptionDesc(&config, "databases", "db", "encryptionDescManager", "useEncryptionDescManager",
                                c.selection, module, type, parameters, mandatory, end),
              1) << c.selection;
    EXPECT_EQ(TextOf(module), c.module) << c.selection;
    EXPECT_EQ(parameters != nullptr, c.parameters) << c.selection;
    EXPECT_EQ(mandatory, c.mandatory) << c.selection;
    EXPECT_EQ(end, c.end) << c.selection;
    if (parameters != nullptr) {
      const ZrString* file = nullptr;
      ASSERT_EQ(parameters->Find("descriptionFile", file), 0);
      EXPECT_EQ(TextOf(*file), "keys.txt");
      EXPECT_EQ(TextOf(type), "FILE-ENCRYPTION-DESC-MANAGER");
    }
    // The set belongs to the caller; where none was asked for, the pointer is null and delete does
    // nothing.
    delete parameters;
  }
}

TEST(EncryptionDescConfig, NoSwitchOrAnEmptyOneIsNoDescription) {
  ZrConfig config;
  ZrString db[] = {"databases", "db", ""};
  config.Set("useRecodingDescManager", ZrString(""), db);
  ZrString module("x"), type("x");
  // The pointer is deliberately not null, to show that the call resets it. It must not be followed
  // or deleted.
  ZrParameterSet* parameters = reinterpret_cast<ZrParameterSet*>(1);
  unsigned short mandatory = 9, end = 9;
  EXPECT_EQ(GetEncryptionDesc(&config, "databases", "db", "encryptionDescManager", "useRecodingDescManager", 7,
                              module, type, parameters, mandatory, end),
            0);
  EXPECT_TRUE(module.IsEmpty());
  EXPECT_TRUE(type.IsEmpty());
  EXPECT_EQ(parameters, nullptr);
  EXPECT_EQ(mandatory + end, 0);
  EXPECT_EQ(GetEncryptionDesc(&config, "servers", "srv", "securities", "useSecurity", 7, module, type, parameters,
                              mandatory, end),
            0);
  EXPECT_EQ(GetEncryptionDesc(nullptr, "servers", "srv", "securities", "useSecurity", 7, module, type, parameters,
                              mandatory, end),
            0);
}

TEST(Security, WithoutEncryptionNothingIsDone) {
  TestClientSecurity* security = new TestClientSecurity;
  char key[] = "k";
  // No cipher has been created for this channel yet, so setting a key and both directions answer
  // with the same code.
  EXPECT_EQ(security->SetKey(key, 1), ERR_ZR_NO_ENCRYPTION_DESC);
  char data[] = "ab";
  ZrEncryptionBuffer input(data, 2, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  EXPECT_EQ(security->Encrypt(&input, output, 0), ERR_ZR_NO_ENCRYPTION_DESC);
  EXPECT_EQ(security->Decrypt(&input, output, 0), ERR_ZR_NO_ENCRYPTION_DESC);
  security->Release(nullptr);
}

TEST(EncryptionFactory, BuiltInModuleUnderBothNames) {
  SessionRoot root;
  SessionConfig settings;
  int err = 1;
  // Either part may be left empty: here the module name, below the type. Both calls end in the
  // module "cipher".
  ZrEncryption* plain = ZrEncryptionFactory::CreateEncryption("", "XOR", nullptr, err);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(err, 0);
  ZrEncryption* named = ZrEncryptionFactory::CreateEncryption("KorvexEncryption", "", nullptr, err);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(static_cast<TestCipher*>(plain)->madeBy, "cipher");
  EXPECT_EQ(static_cast<TestCipher*>(named)->madeBy, "cipher");
  ZrLoadableModule* module = root.Module("cipher");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->IsLoaded());
  plain->Release(nullptr);
  named->Release(nullptr);

  // The two failures differ: the module is found but does not know the type, or the module itself
  // cannot be loaded.
  EXPECT_EQ(ZrEncryptionFactory::CreateEncryption("", "ROT13", nullptr, err), nullptr);
  EXPECT_EQ(err, ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZrEncryptionFactory::CreateEncryption("nosuchcipher", "XOR", nullptr, err), nullptr);
  EXPECT_EQ(err, ERR_ZR_COULD_NOT_LOAD_MODULE);

  ZrEncryptionDescManager* manager =
      ZrEncryptionFactory::CreateEncryptionDescManager("", "", "srv", "db", nullptr, err);
  ASSERT_NE(manager, nullptr);
  manager->Release(nullptr);
  ZrServerSecurity* server = ZrEncryptionFactory::CreateServerSecurity("", "COMM-XOR", nullptr, err);
  ASSERT_NE(server, nullptr);
  server->Release(nullptr);
  ZrClientSecurity* client = ZrEncryptionFactory::CreateClientSecurity("", "COMM-XOR", nullptr, err);
  ASSERT_NE(client, nullptr);
  // The channel's encryption from the same module takes the key.
  EXPECT_EQ(client->CreateEncryption("", "XOR", nullptr), 0);
  char key[] = "abc";
  EXPECT_EQ(client->SetKey(key, 3), 0);
  EXPECT_EQ(static_cast<TestCipher*>(client->GetEncryption())->keyLength, 3u);
  EXPECT_EQ(client->SetKey(key, 0), ERR_ZR_NO_ENCRYPTION_DESC);
  client->Release(nullptr);
}
