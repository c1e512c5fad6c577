// The standard streams of the engine's WebAssembly module, linked into it by Emscripten (an
// Emscripten JavaScript library, not a module of the page): what the interpreter writes to its
// standard output or error goes, byte for byte and at once, to Module.onOutput(descriptor, bytes);
// its standard input is always at its end. The service's console is the process's standard
// streams; the page's is its output pane.
mergeInto(LibraryManager.library, {
  fd_write: function (fd, iov, iovcnt, pnum) {
    var written = 0;
    for (var i = 0; i < iovcnt; i++) {
      var ptr = HEAPU32[(iov + i * 8) >> 2];
      var len = HEAPU32[(iov + i * 8 + 4) >> 2];
      if (len > 0 && Module["onOutput"]) Module["onOutput"](fd, HEAPU8.slice(ptr, ptr + len));
      written += len;
    }
    HEAPU32[pnum >> 2] = written;
    return 0;
  },
  // Standard input reads nothing: at its end from the start.
  fd_read: function (fd, iov, iovcnt, pnum) {
    HEAPU32[pnum >> 2] = 0;
    return 0;
  },
  // No file is there to open: the interpreter's files live in its own memory.
  __syscall_open: function (path, flags, varargs) {
    return -{{{ cDefine('ENOENT') }}};
  },
  // Every descriptor is ready at once (a read then finds the end of the input).
  __syscall_poll: function (fds, nfds, timeout) {
    for (var i = 0; i < nfds; i++) {
      var pollfd = fds + 8 * i;
      var events = HEAP16[(pollfd + 4) >> 1];
      HEAP16[(pollfd + 6) >> 1] = events & 5; // POLLIN | POLLOUT
    }
    return nfds;
  },
});
