// A shared module that is not the sound layer: it loads, but has no entry.
extern "C" int not_the_sound_entry() { return 1; }
