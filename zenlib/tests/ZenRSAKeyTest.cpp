#include "ZenRSAKey.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "ZenException.h"
#include "ZenPasswordRegistry.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using testing_support::LogCapture;

namespace {

namespace fs = std::filesystem;

const std::string kPassPhrase = "correct horse battery staple";

// Records the generation events of a key: "<tag>" when the data is the key, "<tag>?" otherwise.
class EventRecorder : public ZenListener<unsigned char> {
 public:
  explicit EventRecorder(ZenRSAKey& key) : key(key) {
    for (unsigned char tag = 0; tag <= 3; ++tag) key.addListener(tag, this);
  }
  ~EventRecorder() override {
    for (unsigned char tag = 0; tag <= 3; ++tag) key.removeListener(tag, this);
  }
  void update(unsigned char tag, void* data) override {
    events.push_back(std::to_string(tag) + (data == &key ? "" : "?"));
  }

  std::vector<std::string> events;

 private:
  ZenRSAKey& key;
};

EVP_PKEY* upRef(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return key;
}

// A new key object holding only the public part of the key.
EVP_PKEY* publicPartOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  const unsigned char* cursor = der;
  EVP_PKEY* publicKey = d2i_PUBKEY(nullptr, &cursor, length);
  OPENSSL_free(der);
  return publicKey;
}

bool sameKey(const ZenRSAKey& a, const ZenRSAKey& b) { return EVP_PKEY_eq(a.getKey(), b.getKey()) == 1; }

unsigned fileMode(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

// One generated key for the whole test program, with the events its generation sent.
class ZenRSAKeyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    generated = new ZenRSAKey();
    EventRecorder recorder(*generated);
    generated->generate(2048);
    generationEvents = new std::vector<std::string>(recorder.events);
  }
  static void TearDownTestSuite() {
    delete generated;
    delete generationEvents;
    generated = nullptr;
    generationEvents = nullptr;
  }

  void TearDown() override {
    ZenPasswordRegistry::destroyInstance();
    clearSSLErrors();
  }

  std::string path(const std::string& name) const { return (folder.path() / name).string(); }

  // The folder holds exactly these entries (no temporary file left behind).
  void expectFolderHolds(const std::vector<std::string>& names) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.path())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  static ZenRSAKey* generated;
  static std::vector<std::string>* generationEvents;
  testing_support::TemporaryDirectory folder;
};

ZenRSAKey* ZenRSAKeyTest::generated = nullptr;
std::vector<std::string>* ZenRSAKeyTest::generationEvents = nullptr;

}  // namespace

TEST_F(ZenRSAKeyTest, GenerationSendsStartThenProgressThenEnd) {
  const std::vector<std::string>& events = *generationEvents;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "0");
  EXPECT_EQ(events.back(), "3");
  for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i] == "1" || events[i] == "2") << events[i];
  EXPECT_NE(std::find(events.begin(), events.end(), "1"), events.end());

  EXPECT_EQ(EVP_PKEY_get_bits(generated->getKey()), 2048);
  EXPECT_TRUE(generated->hasPrivateKey());
  EXPECT_TRUE(generated->check());
}

TEST_F(ZenRSAKeyTest, FailedGenerationStillEndsAndKeepsTheKey) {
  ZenRSAKey key(upRef(generated->getKey()));
  EventRecorder recorder(key);
  try {
    key.generate(256);  // below OpenSSL's minimum size
    FAIL() << "a 256-bit key was generated";
  } catch (const ZenSSLSocketException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Unable to generate RSA key\n", 0), 0u) << error.what();
  }
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"0", "3"}));
  EXPECT_TRUE(sameKey(key, *generated));
}

TEST_F(ZenRSAKeyTest, EmptyHolderHasNoKey) {
  ZenRSAKey key;
  EXPECT_FALSE(key.hasPrivateKey());
  EXPECT_FALSE(key.check());
  EXPECT_THROW(key.save(path("empty.pem"), true, false), ZenSSLSocketException);
  expectFolderHolds({});
}

TEST_F(ZenRSAKeyTest, PrivateKeyRoundTripsThroughEveryForm) {
  struct Case {
    const char* name;
    bool pem;
    bool encrypt;
    std::string start;
  };
  // A 2048-bit PKCS #1 RSAPrivateKey: SEQUENCE, version 0, then the modulus INTEGER (PKCS #8 would have an
  // AlgorithmIdentifier SEQUENCE there).
  const std::string pkcs1Start("\x30\x82\x04", 3);
  const Case cases[] = {
      {"plain.pem", true, false, "-----BEGIN PRIVATE KEY-----\n"},
      {"encrypted.pem", true, true, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"},
      {"key.der", false, false, pkcs1Start},
      {"encrypt-ignored.der", false, true, pkcs1Start},
  };
  LogCapture log(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    ZenPasswordRegistry::getInstance()->setPassword(file, kPassPhrase);
    generated->save(file, c.pem, c.encrypt);
    EXPECT_EQ(fileMode(file), 0600u);
    const std::string content = testing_support::readFile(file);
    EXPECT_EQ(content.rfind(c.start, 0), 0u);
    if (!c.pem) {
      EXPECT_EQ(content.substr(4, 5), std::string("\x02\x01\x00\x02\x82", 5));
    }

    ZenRSAKey loaded;
    loaded.load(file);
    EXPECT_TRUE(sameKey(loaded, *generated));
    EXPECT_TRUE(loaded.hasPrivateKey());
    EXPECT_TRUE(loaded.check());
  }
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPassPhrase), std::string::npos) << line;
}

TEST_F(ZenRSAKeyTest, PublicOnlyKeyIsSavedAsPublicKeyWhateverEncryptSays) {
  ZenRSAKey publicKey(publicPartOf(generated->getKey()));
  EXPECT_FALSE(publicKey.hasPrivateKey());
  EXPECT_TRUE(publicKey.check());

  struct Case {
    const char* name;
    bool pem;
  };
  for (const Case& c : {Case{"public.pem", true}, Case{"public.der", false}}) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    publicKey.save(file, c.pem, true);
    const std::string content = testing_support::readFile(file);
    if (c.pem) {
      EXPECT_EQ(content.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    }
    EXPECT_EQ(fileMode(file), 0644u);

    ZenRSAKey loaded;
    loaded.load(file);
    EXPECT_TRUE(sameKey(loaded, *generated));
    EXPECT_FALSE(loaded.hasPrivateKey());
    EXPECT_TRUE(loaded.check());
  }
}

TEST_F(ZenRSAKeyTest, SaveReplacesAnOlderFileAndRestrictsItsMode) {
  const std::string file = path("AppKey.pem");
  testing_support::writeFile(file, "old content");
  fs::permissions(file, fs::perms(0644));
  generated->save(file, true, false);
  EXPECT_EQ(fileMode(file), 0600u);
  EXPECT_EQ(testing_support::readFile(file).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  expectFolderHolds({"AppKey.pem"});
}

TEST_F(ZenRSAKeyTest, EncryptedKeysNeedTheirPassPhrase) {
  const std::string pemFile = path("encrypted.pem");
  const std::string derFile = path("encrypted.der");
  ZenPasswordRegistry::getInstance()->setPassword(pemFile, kPassPhrase);
  generated->save(pemFile, true, true);
  {
    std::unique_ptr<FILE, decltype(&fclose)> der(fopen(derFile.c_str(), "wb"), fclose);
    ASSERT_TRUE(der);
    ASSERT_EQ(i2d_PKCS8PrivateKey_fp(der.get(), generated->getKey(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                     const_cast<char*>(kPassPhrase.c_str())),
              1);
  }
  ZenPasswordRegistry::destroyInstance();

  // Asked for pass phrases: answers for the DER file only, and records what it was asked.
  class Asker : public ZenListener<unsigned char> {
   public:
    explicit Asker(std::string answered) : answered(std::move(answered)) {}
    void update(unsigned char tag, void* data) override {
      const std::string& askedPath = *static_cast<const std::string*>(data);
      asked.push_back(std::to_string(tag) + ":" + askedPath);
      if (askedPath == answered) ZenPasswordRegistry::getInstance()->setPassword(askedPath, kPassPhrase);
    }
    std::string answered;
    std::vector<std::string> asked;
  } asker(derFile);
  ZenPasswordRegistry::getInstance()->addListener(ZenPasswordRegistry::kPasswordNeeded, &asker);

  ZenRSAKey key(publicPartOf(generated->getKey()));
  EXPECT_THROW(key.load(pemFile), ZenSSLSocketException);
  EXPECT_FALSE(key.hasPrivateKey());
  ASSERT_FALSE(asker.asked.empty());
  for (const std::string& question : asker.asked) EXPECT_EQ(question, "0:" + pemFile);

  asker.asked.clear();
  key.load(derFile);
  EXPECT_EQ(asker.asked, std::vector<std::string>{"0:" + derFile});
  EXPECT_TRUE(key.hasPrivateKey());
  EXPECT_TRUE(sameKey(key, *generated));

  ZenPasswordRegistry::getInstance()->setPassword(pemFile, kPassPhrase);
  ZenRSAKey fromPem;
  fromPem.load(pemFile);
  EXPECT_TRUE(sameKey(fromPem, *generated));
}

TEST_F(ZenRSAKeyTest, FilesWithoutAnRSAKeyFailAndKeepTheKey) {
  const std::string goodPem = [&] {
    generated->save(path("good.pem"), true, false);
    return testing_support::readFile(path("good.pem"));
  }();
  const std::string goodDer = [&] {
    generated->save(path("good.der"), false, false);
    return testing_support::readFile(path("good.der"));
  }();
  std::string ecKeyPem;
  {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ecKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(ecKey);
    std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
    ASSERT_EQ(PEM_write_bio_PrivateKey(memory.get(), ecKey.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    ecKeyPem.assign(data, static_cast<size_t>(size));
  }
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "this is not a key\n"},
      {"truncated PEM", goodPem.substr(0, goodPem.size() / 2)},
      {"truncated DER", goodDer.substr(0, goodDer.size() - 10)},
      {"PEM header only", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"},
      {"EC key", ecKeyPem},
  };
  ZenRSAKey key(upRef(generated->getKey()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("bad.key");
    testing_support::writeFile(file, c.content);
    try {
      key.load(file);
      ADD_FAILURE() << "loaded";
    } catch (const ZenSSLSocketException& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Unable to read an RSA key from: " + file, 0), 0u) << error.what();
    }
    EXPECT_TRUE(sameKey(key, *generated));
  }
}

TEST_F(ZenRSAKeyTest, MissingFilesAndFoldersAreReported) {
  ZenRSAKey key;
  const std::string missing = path("missing.pem");
  try {
    key.load(missing);
    FAIL() << "loaded a missing file";
  } catch (const ZenException& error) {
    EXPECT_EQ(error.what(), "Unable to open: " + missing);
  }

  const std::string noFolder = path("no-folder/AppKey.pem");
  try {
    generated->save(noFolder, true, false);
    FAIL() << "saved into a missing folder";
  } catch (const ZenException& error) {
    EXPECT_EQ(error.what(), "Unable to create: " + noFolder);
  }
}

TEST_F(ZenRSAKeyTest, FailedSaveKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  const std::string file = path("AppKey.pem");
  testing_support::writeFile(file, "previous key");

  // No pass phrase for an encrypted key.
  EXPECT_THROW(generated->save(file, true, true), ZenSSLSocketException);
  EXPECT_EQ(testing_support::readFile(file), "previous key");
  expectFolderHolds({"AppKey.pem"});

  // The disk fills up: file writes beyond 100 bytes fail.
  {
    struct FileSizeLimit {
      FileSizeLimit() {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limited);
      }
      ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
      }
      rlimit previous{};
      void (*previousHandler)(int) = nullptr;
    } limit;
    EXPECT_THROW(generated->save(file, true, false), ZenException);
  }
  EXPECT_EQ(testing_support::readFile(file), "previous key");
  expectFolderHolds({"AppKey.pem"});

  // The destination is a folder: the rename fails.
  const std::string folderPath = path("folder.pem");
  fs::create_directory(folderPath);
  try {
    generated->save(folderPath, true, false);
    FAIL() << "saved over a folder";
  } catch (const ZenException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Unable to write: " + folderPath + " (", 0), 0u) << error.what();
  }
  expectFolderHolds({"AppKey.pem", "folder.pem"});
}

TEST_F(ZenRSAKeyTest, CheckRefusesAnInconsistentPrivateKey) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(generated->getKey(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(generated->getKey(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(generated->getKey(), OSSL_PKEY_PARAM_RSA_D, &d), 1);
  ASSERT_EQ(BN_add_word(d, 2), 1);  // no longer the inverse of e

  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* broken = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(context, &broken, EVP_PKEY_KEYPAIR, params), 1);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(n);
  BN_free(e);
  BN_clear_free(d);

  ZenRSAKey key(broken);
  EXPECT_TRUE(key.hasPrivateKey());
  EXPECT_FALSE(key.check());

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ecKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ZenRSAKey notRSA(upRef(ecKey.get()));
  EXPECT_FALSE(notRSA.hasPrivateKey());
  EXPECT_FALSE(notRSA.check());
}
