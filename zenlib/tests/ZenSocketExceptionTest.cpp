/*
 * Checks the texts that the socket and SSL exception classes build from an error code, a message,
 * errno, OpenSSL's error queue or the result of an SSL call, comparing each with its exact
 * wording. The constructors read errno and the queue, both kept per thread, so the tests set errno
 * right before building an exception. Building an SSL exception also empties the queue, so a test
 * that needs an entry's number peeks at it first. The SSL tests run in a fixture that clears the
 * queue on both sides of each test.
 */
#include "ZenSocketException.h"

#include "ZenSocketErrorTable.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>

namespace {

// The numbers in these two lines are Linux's values of ECONNREFUSED and ECONNRESET, so the
// expected texts hold only where errno uses them.
const std::string kRefusedLine =
    "Socket Error: 111 (ZENECONNREFUSED: No connection could be made because the target machine actively refused it)";
const std::string kResetLine =
    "Socket Error: 104 (ZENECONNRESET: An existing connection was forcibly closed by the remote host)";

class ZenSSLSocketExceptionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Loads OpenSSL's reason strings, without which the X509 entries below would have no text such
    // as "cert already in hash table".
    OPENSSL_init_ssl(0, nullptr);
    clearSSLErrors();
  }
  // Runs even when an ASSERT ends a test early, so entries still queued do not show up in a later
  // test on this thread.
  void TearDown() override { clearSSLErrors(); }
};

}  // namespace

TEST(ZenSocketException, TextForCodes) {
  struct Case {
    int code;
    const char* text;
  };
  // Code 0 gives an empty text, and a code without a row gives the Unknown text with its own
  // number. The handshake row sits at 100010, so 10010, the number after 10009, is Unknown.
  const Case cases[] = {
      {0, ""},
      {10000, "Socket Error: 10000 (ZENEBOUND: The socket is already bound)"},
      {10001, "Socket Error: 10001 (ZENENOTBOUND: The socket is not bound)"},
      {10002, "Socket Error: 10002 (ZENECLOSED: The socket is already closed)"},
      {10003, "Socket Error: 10003 (ZENENOTCLOSED: The socket is not closed)"},
      {10004, "Socket Error: 10004 (ZENECONNECTED: The socket is already connected)"},
      {10005, "Socket Error: 10005 (ZENENOTCONNECTED: The socket is not connected)"},
      {10006, "Socket Error: 10006 (ZENEINCLOSED: The socket input stream is closed)"},
      {10007, "Socket Error: 10007 (ZENEOUTCLOSED: The socket output stream is closed)"},
      {10008,
       "Socket Error: 10008 (ZENSSLINIT: A successful SSL_library_init() call must occur before using this function)"},
      {10009, "Socket Error: 10009 (ZENSSLNOCIPHER: Invalid cipher rules)"},
      {100010,
       "Socket Error: 100010 (ZENSSLHANDSHAKE: can't agree ciphers or protocol or validate certificate from pear)"},
      {10010, "Socket Error: 10010 (Unknown: Unexpected error occured)"},
      {4, "Socket Error: 4 (ZENEINTR: A blocking operation was interrupted by a call to ZENCancelBlockingCall)"},
      {EWOULDBLOCK,
       "Socket Error: 11 (ZENEWOULDBLOCK: Some operations on nonblocking sockets cannot be completed immediately)"},
      {EINPROGRESS, "Socket Error: 115 (ZENEINPROGRESS: A blocking operation is currently executing)"},
      {EBADF,
       "Socket Error: 9 (ZENEBADF: There no description for this error, and it may not be raised with Winsock "
       "implementation)"},
      {ECONNREFUSED, kRefusedLine.c_str()},
      {EPIPE, "Socket Error: 32 (Unknown: Unexpected error occured)"},
      {1, "Socket Error: 1 (ZENHOST_NOT_FOUND: No such host is known)"},
      {3,
       "Socket Error: 3 (ZENNO_RECOVERY: This indicates some sort of nonrecoverable error occurred during a database "
       "lookup)"},
      {-1, "Socket Error: -1 (Unknown: Unexpected error occured)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ZenSocketException(c.code).what(), c.text) << c.code;
}

TEST(ZenSocketException, EveryRowButTheSecondCode4IsFoundByItsCode) {
  const auto rows = ZEN_SOCKET_ERRORS.rows();
  // Adding or removing a table row means changing this count.
  ASSERT_EQ(rows.size(), 57u);
  EXPECT_STREQ(ZEN_SOCKET_ERRORS.fallback().name, "Unknown");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ZenCodeText& found = ZEN_SOCKET_ERRORS.find(rows[i].code);
    // Two rows share code 4 and the lookup returns the earlier one, so ZENNO_DATA's code yields
    // ZENEINTR.
    if (std::string(rows[i].name) == "ZENNO_DATA") {
      EXPECT_STREQ(found.name, "ZENEINTR");
    } else {
      // Comparing addresses shows that the lookup returns the table's own row, not another with
      // equal content.
      EXPECT_EQ(&found, &rows[i]) << rows[i].name;
    }
  }
}

TEST(ZenSocketException, MessagesAndErrno) {
  errno = 0;
  EXPECT_STREQ(ZenSocketException().what(), "");
  EXPECT_STREQ(ZenSocketException("Unable to call select").what(), "Unable to call select");

  errno = ECONNREFUSED;
  EXPECT_EQ(std::string(ZenSocketException().what()), kRefusedLine);
  // Set afresh, so this case does not depend on what the construction above left in errno.
  errno = ECONNREFUSED;
  EXPECT_EQ(std::string(ZenSocketException("Unable to connect to 10.0.0.1:80").what()),
            "Unable to connect to 10.0.0.1:80\n" + kRefusedLine);

  try {
    throw ZenSocketException(ZENECLOSED);
  } catch (const ZenSystemException& error) {
    EXPECT_STREQ(error.what(), "Socket Error: 10002 (ZENECLOSED: The socket is already closed)");
  }
}

TEST_F(ZenSSLSocketExceptionTest, EmptyQueueGivesNoTrace) {
  // With no message and an empty queue, errno is left out even though it is set.
  errno = ECONNRESET;
  EXPECT_STREQ(ZenSSLSocketException().what(), "");
  errno = 0;
  EXPECT_STREQ(ZenSSLSocketException("Unable to load key").what(), "Unable to load key");
}

TEST_F(ZenSSLSocketExceptionTest, TraceListsEveryQueuedEntryAndEmptiesTheQueue) {
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  // No reason text is registered for this user-library code, so its trace line ends in
  // "(Unknown)".
  ERR_raise(ERR_LIB_USER, 99);
  // The first peek gives the oldest entry and the second the newest; the trace lists them in that
  // order.
  const unsigned long first = ERR_peek_error();
  const unsigned long second = ERR_peek_last_error();
  errno = 0;
  const ZenSSLSocketException error;
  EXPECT_EQ(std::string(error.what()), "SSL stack error trace:\n- " + std::to_string(first) +
                                           " (cert already in hash table)\n- " + std::to_string(second) + " (Unknown)");
  EXPECT_EQ(ERR_peek_error(), 0u);
  errno = 0;
  EXPECT_STREQ(ZenSSLSocketException().what(), "");
}

TEST_F(ZenSSLSocketExceptionTest, MessageErrnoAndTrace) {
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  const unsigned long entry = ERR_peek_error();
  errno = ECONNREFUSED;
  EXPECT_EQ(std::string(ZenSSLSocketException("Unable to read certificate").what()),
            "Unable to read certificate\n" + kRefusedLine + "\nSSL stack error trace:\n- " + std::to_string(entry) +
                " (cert already in hash table)");

  // An entry of 5 is shown as the errno line.
  ERR_raise(0, 5);
  // Peeking leaves the entry queued; library 0 with reason 5 packs to plain 5.
  ASSERT_EQ(ERR_peek_error(), 5u);
  errno = ECONNRESET;
  EXPECT_EQ(std::string(ZenSSLSocketException().what()), "SSL stack error trace:\n" + kResetLine);
}

TEST_F(ZenSSLSocketExceptionTest, ConnectionResult) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_TRUE(context);
  std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), SSL_free);
  ASSERT_TRUE(connection);
  // SSL_get_error looks at the queue first: a leftover entry would turn the expected 5 into 1.
  clearSSLErrors();

  // With nothing queued a failed call is a system-call failure (SSL_ERROR_SYSCALL, 5).
  errno = ECONNRESET;
  EXPECT_EQ(std::string(ZenSSLSocketException(connection.get(), -1).what()), "SSL error: 5 (Unknown)\n" + kResetLine);
  errno = 0;
  EXPECT_STREQ(ZenSSLSocketException(connection.get(), -1).what(), "SSL error: 5 (Unknown)");
  // The same errno as in the first case, but a result of 0 instead of -1 leaves the errno line
  // out.
  errno = ECONNRESET;
  EXPECT_STREQ(ZenSSLSocketException(connection.get(), 0).what(), "SSL error: 5 (Unknown)");

  // A queued library error makes it an SSL failure: the trace follows, the errno does not.
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  const unsigned long entry = ERR_peek_error();
  errno = ECONNRESET;
  EXPECT_EQ(
      std::string(ZenSSLSocketException(connection.get(), -1).what()),
      "SSL error: 1 (Unknown)\nSSL stack error trace:\n- " + std::to_string(entry) + " (cert already in hash table)");
}

TEST_F(ZenSSLSocketExceptionTest, ClearSSLErrorsEmptiesTheQueue) {
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  // Two entries, so that removing just one would leave the queue non-empty and fail the check.
  ERR_raise(ERR_LIB_USER, 1);
  clearSSLErrors();
  EXPECT_EQ(ERR_peek_error(), 0u);
  errno = 0;
  EXPECT_STREQ(ZenSSLSocketException().what(), "");
}
