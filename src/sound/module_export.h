#pragma once

// The one name a module shows; everything else in it stays hidden. Windows
// links the sound layer in and has no such visibility.
#if defined(__ELF__)
#define QUORVEEN_SHOWN __attribute__((visibility("default")))
#else
#define QUORVEEN_SHOWN
#endif
