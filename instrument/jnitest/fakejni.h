// A JNI environment without a virtual machine, for the GoogleTest programs of
// the instrument libraries: objects with named int and boolean fields, texts,
// byte arrays and thrown exceptions, enough for the natives to run as they do
// under Java. Each thread makes its own FakeJni; it owns what it hands out.
#ifndef INSTRUMENT_FAKEJNI_H
#define INSTRUMENT_FAKEJNI_H

#include <jni.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The constructor fills a JNI function table, and natives reach it through env(). References and
// field IDs are plain pointers to objects and names held here, so they are valid only as long as
// this FakeJni. Table entries that the constructor does not set stay null, so a native that needs
// another JNI function needs an entry added first.
class FakeJni {
 public:
  // One type stands for each kind of Java object, and each kind uses its own members. Text given
  // as UTF-16 is not converted: it fills utf16 and leaves text empty.
  struct Object {
    std::map<std::string, jint> ints;
    std::map<std::string, bool> booleans;
    std::string text;           // a string: its modified UTF-8 bytes
    std::u16string utf16;       // a string made from UTF-16
    std::vector<jbyte> bytes;   // a byte array
  };

  // A copy would keep pointing at the table and owner of the original, so copying is ruled out.
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;
  FakeJni() : table_{}, holder_{} {
    // The table takes plain function pointers, so the lambdas cannot capture this; they find the
    // instance through Self(env).
    table_.GetObjectClass = [](JNIEnv* env, jobject) -> jclass { return Self(env).NewClass(); };
    table_.FindClass = [](JNIEnv* env, const char*) -> jclass { return Self(env).NewClass(); };
    table_.GetFieldID = [](JNIEnv* env, jclass, const char* name, const char*) -> jfieldID {
      // The ID is the stored name itself. Class and signature are ignored, so fields of the same
      // name share one ID.
      return Self(env).Intern(name);
    };
    // A field that was never set is created by the lookup and reads 0.
    table_.GetIntField = [](JNIEnv*, jobject o, jfieldID f) -> jint { return Of(o).ints[Name(f)]; };
    table_.SetIntField = [](JNIEnv*, jobject o, jfieldID f, jint v) { Of(o).ints[Name(f)] = v; };
    table_.SetBooleanField = [](JNIEnv*, jobject o, jfieldID f, jboolean v) {
      Of(o).booleans[Name(f)] = v != 0;
    };
    table_.ThrowNew = [](JNIEnv* env, jclass, const char* message) -> jint {
      // Only the message is kept, not the exception class.
      Self(env).thrown.push_back(message);
      return 0;
    };
    // An exception counts as pending while thrown holds a message.
    table_.ExceptionCheck = [](JNIEnv* env) -> jboolean { return !Self(env).thrown.empty(); };
    table_.ExceptionClear = [](JNIEnv*) {};
    // Nothing is freed here, because objects_ keeps the object until the FakeJni ends.
    table_.DeleteLocalRef = [](JNIEnv*, jobject) {};
    table_.NewStringUTF = [](JNIEnv* env, const char* text) -> jstring {
      Object* o = Self(env).NewObject();
      o->text = text;
      return reinterpret_cast<jstring>(o);
    };
    table_.NewString = [](JNIEnv* env, const jchar* chars, jsize length) -> jstring {
      Object* o = Self(env).NewObject();
      // Copies exactly length units, so the input needs no terminator and may contain zeros.
      o->utf16.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
      return reinterpret_cast<jstring>(o);
    };
    table_.GetStringUTFChars = [](JNIEnv*, jstring s, jboolean* copy) -> const char* {
      // The caller gets a pointer into the object's own text, reported as not copied; that leaves
      // the release function nothing to do.
      if (copy != nullptr) *copy = JNI_FALSE;
      return Of(s).text.c_str();
    };
    table_.GetStringUTFLength = [](JNIEnv*, jstring s) -> jsize {
      return static_cast<jsize>(Of(s).text.size());
    };
    table_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
    table_.NewByteArray = [](JNIEnv* env, jsize length) -> jbyteArray {
      Object* o = Self(env).NewObject();
      o->bytes.assign(static_cast<size_t>(length), 0);
      return reinterpret_cast<jbyteArray>(o);
    };
    table_.GetArrayLength = [](JNIEnv*, jarray a) -> jsize { return static_cast<jsize>(Of(a).bytes.size()); };
    table_.GetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* out) {
      for (jsize k = 0; k < length; ++k) out[k] = Of(a).bytes[static_cast<size_t>(start + k)];
    };
    table_.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length, const jbyte* in) {
      for (jsize k = 0; k < length; ++k) Of(a).bytes[static_cast<size_t>(start + k)] = in[k];
    };
    holder_.env.functions = &table_;
    holder_.owner = this;
  }

  JNIEnv* env() { return &holder_.env; }
  jobject NewObjectRef() { return reinterpret_cast<jobject>(NewObject()); }
  jstring Text(const std::string& modifiedUtf8) {
    Object* o = NewObject();
    o->text = modifiedUtf8;
    return reinterpret_cast<jstring>(o);
  }
  jbyteArray Bytes(const std::string& bytes) {
    Object* o = NewObject();
    o->bytes.assign(bytes.begin(), bytes.end());
    return reinterpret_cast<jbyteArray>(o);
  }
  // Static, so a test can inspect what a native has written without going through the JNI
  // functions.
  static Object& Of(jobject o) { return *reinterpret_cast<Object*>(o); }

  std::vector<std::string> thrown;  // messages of ThrowNew, in order

 private:
  // Works only for the pointer from env(): env is the first member of EnvHolder, so both have the
  // same address.
  static FakeJni& Self(JNIEnv* env) {
    return *reinterpret_cast<EnvHolder*>(env)->owner;
  }
  static const std::string& Name(jfieldID f) { return *reinterpret_cast<const std::string*>(f); }
  // Each object is allocated on its own, so growth of the vector moves only the owning pointers
  // and references already handed out stay valid.
  Object* NewObject() {
    objects_.push_back(std::make_unique<Object>());
    return objects_.back().get();
  }
  jclass NewClass() { return reinterpret_cast<jclass>(NewObject()); }
  // Returns the same pointer for equal names, so an ID looked up twice compares equal; Name turns
  // it back into the string.
  jfieldID Intern(const std::string& name) {
    for (const auto& n : names_)
      if (*n == name) return reinterpret_cast<jfieldID>(n.get());
    names_.push_back(std::make_unique<std::string>(name));
    return reinterpret_cast<jfieldID>(names_.back().get());
  }

  // The environment first, so that its address leads back to its owner.
  struct EnvHolder {
    JNIEnv env;
    FakeJni* owner;
  };
  JNINativeInterface_ table_;
  EnvHolder holder_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<std::string>> names_;
};

#endif
