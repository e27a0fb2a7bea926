"""Another user, as the socket tests need one: started under a uid and a gid
that are not the provider's, it looks into a folder over and over until its
standard input ends, tries to connect to every entry it finds there and to
every entry of each subfolder it may list, and writes each path it reached
("reached PATH", once per path) and, at the end, how often it was refused
("refused N").

    stranger.py <folder>
"""

import errno
import os
import select
import socket
import sys


def candidates(folder):
    """The paths to try, and how many folders would not be listed."""
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return [], 0
    paths, refused = [], 0
    for e in entries:
        paths.append(e.path)
        try:
            if e.is_dir(follow_symlinks=False):
                paths.extend(os.path.join(e.path, n) for n in os.listdir(e.path))
        except PermissionError:
            refused += 1
        except OSError:
            pass
    return paths, refused


def main():
    folder = sys.argv[1]
    reached = set()
    refused = 0
    while not select.select([sys.stdin], [], [], 0)[0]:
        paths, not_listed = candidates(folder)
        refused += not_listed
        for path in paths:
            if path in reached:
                continue
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
            except OSError as e:
                if e.errno in (errno.EACCES, errno.EPERM):
                    refused += 1
                continue
            finally:
                s.close()
            reached.add(path)
            print("reached " + path, flush=True)
    print("refused %d" % refused, flush=True)


if __name__ == "__main__":
    main()
