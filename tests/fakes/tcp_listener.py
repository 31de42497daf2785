"""A TCP listener for tests of failing connections.

Listens on 127.0.0.1 at a free port and prints that port as its first line of output. With
--close, every connection is closed as soon as it is accepted, without a byte sent; without it,
connections are accepted and left open and silent. Runs until it is terminated.
"""

import argparse
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--close", action="store_true")
    args = parser.parse_args()
    server = socket.create_server(("127.0.0.1", 0))
    print(server.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = server.accept()
        if args.close:
            connection.close()
        else:
            held.append(connection)


if __name__ == "__main__":
    sys.exit(main())
