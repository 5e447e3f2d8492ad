#pragma once
// What a server on this machine needs of the system: a listening socket, a connection cut
// from outside the thread that reads it, and room for many open connections.
#include <cstddef>
#include <string>

namespace vm {

struct Listener {
  int fd = -1;
  int port = 0;
  std::string error;  // why not, in words
  bool ok() const { return fd >= 0; }
};

// A TCP socket listening on `host` (an IPv4 address) and `port` (0: a free one), with a queue
// of connections not yet accepted as deep as the system allows. Another program's socket on
// the port is never shared.
Listener listen_tcp(const std::string& host, int port);
void close_socket(int fd);

// Ends both directions of a connection; its descriptor stays open for whoever owns it, who
// sees the end as from the peer.
void cut_connection(int fd);

// A second descriptor of the same connection, which keeps it open after its owner closes
// the first; -1 where it cannot be had (Windows).
int hold_socket(int fd);
// Reads and drops what has come on a connection, at most `most` bytes, without waiting;
// false once the peer has ended it (or it failed). The bound keeps a peer that never stops
// sending from holding the caller.
bool drain_socket(int fd, size_t most);

// Raises the number of files this process may open to the most the system lets it, and
// returns that number. Where there is no such limit on sockets (Windows), a large number.
size_t raise_open_file_limit();

}  // namespace vm
