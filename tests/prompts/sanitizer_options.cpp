// Mesa's GL driver under SDL's window renderer is not built with ThreadSanitizer: its own locks
// are invisible to it, so its fence frees and lock words show as races with its own threads.
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\nrace:libLLVM-15.so\n";
}
