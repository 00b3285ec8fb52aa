#!/usr/bin/python3
"""The benchmark's Python client: the same work as the other clients, with ftplib.

Usage: ftplib_client.py HOST PORT USER PASSWORD OP ARGS...
  get REMOTE LOCAL         download one file
  put LOCAL REMOTE         upload one file
  put-many DIR REMOTEDIR   upload every file of DIR into REMOTEDIR, one session
  get-many REMOTEDIR DIR   download every file of REMOTEDIR into DIR, one session
  list REMOTEDIR           LIST the directory, discarding the lines
"""
import ftplib
import os
import sys

BLOCK = 256 * 1024


def main(argv):
    host, port, user, password, op, *args = argv
    ftp = ftplib.FTP()
    ftp.connect(host, int(port))
    ftp.login(user, password)
    if op == "get":
        with open(args[1], "wb") as out:
            ftp.retrbinary("RETR " + args[0], out.write, blocksize=BLOCK)
    elif op == "put":
        with open(args[0], "rb") as src:
            ftp.storbinary("STOR " + args[1], src, blocksize=BLOCK)
    elif op == "put-many":
        for name in sorted(os.listdir(args[0])):
            with open(os.path.join(args[0], name), "rb") as src:
                ftp.storbinary("STOR %s/%s" % (args[1], name), src, blocksize=BLOCK)
    elif op == "get-many":
        for name in sorted(ftp.nlst(args[0])):
            base = name.rsplit("/", 1)[-1]
            with open(os.path.join(args[1], base), "wb") as out:
                ftp.retrbinary("RETR %s/%s" % (args[0], base), out.write, blocksize=BLOCK)
    elif op == "list":
        ftp.retrlines("LIST " + args[0], lambda line: None)
    else:
        raise SystemExit("unknown operation " + op)
    ftp.quit()


if __name__ == "__main__":
    main(sys.argv[1:])
