// Built into every program of the sanitizer build: the undefined-behaviour checker's
// defaults, read before main(). One check is waived, by the suppression file: the web
// engine's own objects (built without run-time type information) reach the shared-pointer
// code that this build instruments, through the engine's teardown of a page, and fail
// the dynamic-type check there. Every other report still ends the program.
extern "C" const char* __ubsan_default_options() {
  return "suppressions=" OVRA_UBSAN_SUPPRESSIONS ":halt_on_error=1:print_stacktrace=1";
}
