// The one place toml++'s parser is compiled; everything else includes its
// headers with TOML_HEADER_ONLY=0 and links this object.
//
// toml++'s internal checks stay off in every build type. With them on, one of
// its assertions aborts on a file that it otherwise rejects with a proper parse
// error (two array headers left open); with NDEBUG, clang would turn that same
// assertion into an assumption the input breaks. Off, the user gets the parse
// error either way.
#undef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
