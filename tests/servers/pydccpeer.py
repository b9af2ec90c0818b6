#!/usr/bin/python3
# A DCC partner that is not our program: an IRC client built on Debian's
# Python irc library (python3-irc), run headless by the tests. The library
# carries the IRC session and the DCC connections; the file logic follows
# the library's own DCC examples (lock-step blocks of 1024 bytes, a 4-byte
# count after every read).
#
#   pydccpeer.py <server port> <nick> <download dir>
#
# It takes every DCC SEND offer into the download dir and every DCC CHAT
# offer, answers each chat line with "echo: <line>", and on a private
# message "send <path>" or "chat" from a nick offers that file or a chat to
# it. It reports on stdout, one line each: READY, RECEIVED <name> <bytes>,
# SENT <name> <bytes>, CHAT <line>.
import os
import socket
import struct
import sys

import irc.client

# Offers name the loopback address: the tests stay on loopback.
socket.gethostbyname = lambda host: "127.0.0.1"


def say(*words):
    print(*words, flush=True)


class Peer(irc.client.SimpleIRCClient):
    def __init__(self, folder):
        super().__init__()
        self.folder = folder
        self.receives = {}  # dcc -> [file, name, size, received]
        self.sends = {}  # dcc -> [file, name, size, sent, ackbuffer]
        self.chats = set()

    def on_welcome(self, c, e):
        say("READY")

    def on_privmsg(self, c, e):
        words = e.arguments[0].split(" ", 1)
        partner = e.source.nick
        if words[0] == "send" and len(words) == 2:
            path = words[1]
            dcc = self.dcc_listen("raw")
            size = os.path.getsize(path)
            self.sends[dcc] = [open(path, "rb"), os.path.basename(path), size, 0, b""]
            c.ctcp("DCC", partner, "SEND %s %s %d %d" % (
                os.path.basename(path), irc.client.ip_quad_to_numstr(dcc.localaddress), dcc.localport, size))
        elif words[0] == "chat":
            dcc = self.dcc_listen("chat")
            self.chats.add(dcc)
            c.ctcp("DCC", partner, "CHAT chat %s %d" % (
                irc.client.ip_quad_to_numstr(dcc.localaddress), dcc.localport))

    def on_ctcp(self, c, e):
        if e.arguments[0] != "DCC" or len(e.arguments) < 2:
            return
        args = e.arguments[1].split()
        if args[0] == "SEND" and len(args) >= 5:
            name = os.path.basename(" ".join(args[1:-3]).strip('"'))
            address = irc.client.ip_numstr_to_quad(args[-3])
            dcc = self.dcc_connect(address, int(args[-2]), "raw")
            self.receives[dcc] = [open(os.path.join(self.folder, name), "wb"), name, int(args[-1]), 0]
        elif args[0] == "CHAT" and len(args) >= 4:
            dcc = self.dcc_connect(irc.client.ip_numstr_to_quad(args[2]), int(args[3]), "chat")
            self.chats.add(dcc)

    def on_dcc_connect(self, c, e):
        if c in self.sends:
            self.send_chunk(c)

    def send_chunk(self, dcc):
        s = self.sends[dcc]
        if s[3] >= s[2]:
            return
        data = s[0].read(1024)
        dcc.send_bytes(data)
        s[3] += len(data)

    def on_dccmsg(self, c, e):
        data = e.arguments[0]
        if c in self.chats:
            line = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
            say("CHAT", line)
            c.privmsg("echo: " + line)
        elif c in self.receives:
            r = self.receives[c]
            r[0].write(data)
            r[3] += len(data)
            c.send_bytes(struct.pack("!I", r[3] & 0xFFFFFFFF))
            if r[3] >= r[2]:
                r[0].close()
                say("RECEIVED", r[1], r[3])
                del self.receives[c]
                c.disconnect()
        elif c in self.sends:
            s = self.sends[c]
            s[4] += data
            whole = len(s[4]) // 4 * 4
            if whole == 0:
                return
            acked = struct.unpack("!I", s[4][whole - 4:whole])[0]
            s[4] = s[4][whole:]
            if acked == s[2]:
                say("SENT", s[1], s[2])
                del self.sends[c]
                c.disconnect()
            elif acked == s[3]:
                self.send_chunk(c)

    def on_dcc_disconnect(self, c, e):
        if c in self.receives:
            r = self.receives.pop(c)
            r[0].close()
            say("RECEIVED", r[1], r[3])
        self.chats.discard(c)


def main():
    server, port, nick, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    peer = Peer(folder)
    peer.connect(server, port, nick)
    peer.start()


if __name__ == "__main__":
    main()
