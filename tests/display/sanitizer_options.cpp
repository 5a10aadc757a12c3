// SDL loads the window system's libraries at run time and unloads them at SDL_Quit; what they
// (and D-Bus) keep for the process's life then shows as leaks without a module to suppress them
// by. Leak checks are off for this suite; AddressSanitizer's other checks stay on.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
