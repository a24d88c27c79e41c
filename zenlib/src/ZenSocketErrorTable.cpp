/*
 * Supplies the texts that turn a numeric socket error into a readable line. Three sources share
 * one list: the library's own state and TLS codes, the errno values and the resolver's h_errno
 * values. The list and a fallback row are built at compile time and joined in the table object at
 * the end, the only name here with external linkage. ZenSocketException looks a code up there and
 * prints the row's name and text beside the number, so a change of wording here changes exception
 * messages.
 */
#include "ZenSocketErrorTable.h"

#include <cerrno>
#include <iterator>

#include <netdb.h>

namespace {

// Shared by the rows that have a name but no wording of their own, such as EBADF and ELOOP. Their
// codes still print a specific name, unlike codes without a row, which print "Unknown".
constexpr const char* kNoDescription =
    "There no description for this error, and it may not be raised with Winsock implementation";

// Row order matters where two sources use the same number. On Linux EINTR and NO_DATA are both 4,
// so a lookup of 4 gives ZENEINTR, and moving the resolver rows up would change that. An array
// accepts such repeated values, where a switch over the same constants would not compile. The
// system rows take their numbers from the platform's headers, so only the names and texts are
// fixed here. For example, 10001 matches ZENENOTBOUND and is printed as "Socket Error: 10001
// (ZENENOTBOUND: The socket is not bound)".
constexpr ZenCodeText kRows[] = {
    {ZENEBOUND, "ZENEBOUND", "The socket is already bound"},
    {ZENENOTBOUND, "ZENENOTBOUND", "The socket is not bound"},
    {ZENECLOSED, "ZENECLOSED", "The socket is already closed"},
    {ZENENOTCLOSED, "ZENENOTCLOSED", "The socket is not closed"},
    {ZENECONNECTED, "ZENECONNECTED", "The socket is already connected"},
    {ZENENOTCONNECTED, "ZENENOTCONNECTED", "The socket is not connected"},
    {ZENEINCLOSED, "ZENEINCLOSED", "The socket input stream is closed"},
    {ZENEOUTCLOSED, "ZENEOUTCLOSED", "The socket output stream is closed"},
    {ZENSSLINIT, "ZENSSLINIT", "A successful SSL_library_init() call must occur before using this function"},
    {ZENSSLNOCIPHER, "ZENSSLNOCIPHER", "Invalid cipher rules"},
    {ZENSSLHANDSHAKE, "ZENSSLHANDSHAKE", "can't agree ciphers or protocol or validate certificate from pear"},
    {EINTR, "ZENEINTR", "A blocking operation was interrupted by a call to ZENCancelBlockingCall"},
    {EBADF, "ZENEBADF", kNoDescription},
    {EACCES, "ZENEACCES", "An attempt was made to access a socket in a way forbidden by its access permissions"},
    {EFAULT, "ZENEFAULT",
     "The system detected an invalid pointer address in attempting to use a pointer argument of a call"},
    {EINVAL, "ZENEINVAL", "Some invalid argument was supplied"},
    {EMFILE, "ZENEMFILE", "Too many open sockets"},
    {EWOULDBLOCK, "ZENEWOULDBLOCK", "Some operations on nonblocking sockets cannot be completed immediately"},
    {EINPROGRESS, "ZENEINPROGRESS", "A blocking operation is currently executing"},
    {EALREADY, "ZENEALREADY", "Operation already in progress"},
    {ENOTSOCK, "ZENENOTSOCK", "An operation was attempted on something that is not a socket"},
    {EDESTADDRREQ, "ZENEDESTADDRREQ", "A required address was omitted from an operation on a socket"},
    {EMSGSIZE, "ZENEMSGSIZE", "Message too long"},
    {EPROTOTYPE, "ZENEPROTOTYPE", "Protocol wrong type for socket"},
    {ENOPROTOOPT, "ZENENOPROTOOPT",
     "An unknown, invalid or unsupported option or level was specified in a (g/s)etsockopt call"},
    {EPROTONOSUPPORT, "ZENEPROTONOSUPPORT", "The requested protocol has not been configured into the system"},
    {ESOCKTNOSUPPORT, "ZENESOCKTNOSUPPORT",
     "The support for the specified socket type does not exist in this address family"},
    {EOPNOTSUPP, "ZENEOPNOTSUPP", "The attempted operation is not supported for the type of object referenced"},
    {EPFNOSUPPORT, "ZENEPFNOSUPPORT",
     "The protocol family has not been configured into the system or no implementation for it exists"},
    {EAFNOSUPPORT, "ZENEAFNOSUPPORT", "Address family not supported by protocol family"},
    {EADDRINUSE, "ZENEADDRINUSE", "A process on the machine is already bound to the same fully-qualified address"},
    {EADDRNOTAVAIL, "ZENEADDRNOTAVAIL", "The specified address is not a valid address for this machine"},
    {ENETDOWN, "ZENENETDOWN", "The network subsystem has failed"},
    {ENETUNREACH, "ZENENETUNREACH", "A socket operation was attempted to an unreachable network"},
    {ENETRESET, "ZENENETRESET", "The connection has been broken due to a reset from the system"},
    {ECONNABORTED, "ZENECONNABORTED", "An established connection was aborted by the software in your host machine"},
    {ECONNRESET, "ZENECONNRESET", "An existing connection was forcibly closed by the remote host"},
    {ENOBUFS, "ZENENOBUFS", "No buffer space available"},
    {EISCONN, "ZENEISCONN", "A connect request was made on an already-connected socket"},
    {ENOTCONN, "ZENENOTCONN", "A request to send or receive data was disallowed because the socket is not connected"},
    {ESHUTDOWN, "ZENESHUTDOWN", "A request to send or receive data was disallowed because the socket was shut down"},
    {ETOOMANYREFS, "ZENETOOMANYREFS", kNoDescription},
    {ETIMEDOUT, "ZENETIMEDOUT", "Connection timed out"},
    {ECONNREFUSED, "ZENECONNREFUSED", "No connection could be made because the target machine actively refused it"},
    {ELOOP, "ZENELOOP", kNoDescription},
    {ENAMETOOLONG, "ZENENAMETOOLONG", kNoDescription},
    {EHOSTDOWN, "ZENEHOSTDOWN", "A socket operation failed because the destination host is down"},
    {EHOSTUNREACH, "ZENEHOSTUNREACH", "A socket operation was attempted to an unreachable host"},
    {ENOTEMPTY, "ZENENOTEMPTY", kNoDescription},
    {EUSERS, "ZENEUSERS", kNoDescription},
    {EDQUOT, "ZENEDQUOT", kNoDescription},
    {ESTALE, "ZENESTALE", kNoDescription},
    {EREMOTE, "ZENEREMOTE", kNoDescription},
    {HOST_NOT_FOUND, "ZENHOST_NOT_FOUND", "No such host is known"},
    {TRY_AGAIN, "ZENTRY_AGAIN", "This is usually a temporary error during host name resolution"},
    {NO_RECOVERY, "ZENNO_RECOVERY",
     "This indicates some sort of nonrecoverable error occurred during a database lookup"},
    {NO_DATA, "ZENNO_DATA", "Valid name, no data record of requested type"},
};

// Stops the build when a row is added or dropped without changing this count: 11 library codes, 42
// errno values and 4 resolver codes.
static_assert(std::size(kRows) == 57);

// The 0 is a placeholder, not the code that was looked up. The exception prints its own number
// beside this name and text, so an unlisted 12345 reads "Socket Error: 12345 (Unknown: Unexpected
// error occured)".
constexpr ZenCodeText kUnknown = {0, "Unknown", "Unexpected error occured"};

}  // namespace

// constinit makes the compiler reject any initialisation at run time, so the table is ready even
// for an exception raised while other static objects are being constructed. The extern declaration
// in the header gives this const object external linkage.
constinit const ZenCodeTextTable ZEN_SOCKET_ERRORS(kRows, kUnknown);
