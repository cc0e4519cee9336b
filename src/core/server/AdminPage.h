#pragma once
// The account's administration page in the desktop's browser, without the
// account's credential on anyone's command line or in any file.
//
// The page wants the user name and the password digest (which the server
// accepts for every command). Put into the address, they would stand on the
// opener's and the browser's command lines, readable by every local user, and
// then in the browser's history. A page file would have to outlive every
// opener that reads it first and still be readable by browsers confined away
// from our folders. Instead the program answers on the loopback address
// itself, for a moment, behind a path nobody can guess:
//
//   GET  http://127.0.0.1:PORT/<path>  a page without the credential that
//                                      POSTs back to the same path when shown
//   POST http://127.0.0.1:PORT/<path>  the page that POSTs "un" and "pw" to
//                                      the administration page; answered once,
//                                      then nobody answers on the port
//
// An opener that reads the address first (to learn its type) gets the first
// page only, so the browser after it still finds the second. Every connection
// must come from a socket of this user: the kernel's socket table says who
// owns the other end of a loopback connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace server {

class OrvanServer;

// The page: a form that POSTs "un" and "pw" to `action`, sent by itself when
// the page loads, with a button for browsers that run no script.
std::string AdminPageForm(const std::string& action, const std::string& user, const std::string& digest);

// How long the program answers: until the credential page was sent, a stop
// signal came, or `longestMs` passed. A connection that has not sent its
// whole request within `requestMs` is closed.
struct AdminPageTimes {
    int longestMs = 5 * 60 * 1000;
    int requestMs = 10000;
};

// Answers on a free loopback port behind a fresh random path, gives the
// address to the desktop's opener (working folder "/"), and answers as above,
// letting the windows work meanwhile. False when no port could be opened or
// the opener could not be started.
bool OpenAdminPage(const OrvanServer& server, const AdminPageTimes& times = {});

// One end of a TCP connection: an IPv4 address as the system stores it
// (network byte order) and a port.
struct TcpEnd {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The owner of the socket whose own end is `local` and whose other end is
// `remote`, looked up in `table`, the text of /proc/net/tcp or /proc/net/tcp6
// (IPv4 ends appear in the latter as IPv4-mapped addresses); nothing when no
// live socket there has these ends.
std::optional<uid_t> TcpSocketOwner(std::string_view table, TcpEnd local, TcpEnd remote);

// True when the other end (`peerEnd`) of a loopback connection accepted at
// `ourEnd` is a socket of this program's user, by the system's socket tables.
bool PeerIsThisUser(TcpEnd ourEnd, TcpEnd peerEnd);

}  // namespace server
