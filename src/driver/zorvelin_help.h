// What zorvelin --help prints: the usage, the options and the environment
// variables the program reads.
#ifndef ZORVELIN_DRIVER_ZORVELIN_HELP_H_
#define ZORVELIN_DRIVER_ZORVELIN_HELP_H_

#include <string_view>

namespace zorvelin {

// Holds the --help text as one compile-time constant, so printing it needs no allocation or setup.
// The compiler joins the adjacent literals into a single string, so each line carries its own
// newline; without it the next line would run on. The view knows its length and can be written by
// data and size. Descriptions start after 20 characters, and continuation lines are padded to
// match. Ranges and defaults, such as the volume's 0 to 100 percent, are typed in by hand, so a
// change in the code that reads a variable has to be repeated here.
inline constexpr std::string_view kZorvelinHelp =
    "Usage: zorvelin SONGFILE\n"
    "Plays the tune of a plain-text song file on a modelled PC speaker, with\n"
    "the terminal as its text screen. Without SONGFILE, or with ? or /?, it\n"
    "shows its usage screen. A song file named like an option is reached\n"
    "as ./--help.\n"
    "\n"
    "  -h, --help        this help\n"
    "  -V, --version     the version\n"
    "  --list-devices    the names of the playback devices, one a line\n"
    "\n"
    "Environment:\n"
    "  ZORVELIN_AUDIO    auto or unset (the audio device), device:NAME (the\n"
    "                    playback device NAME), none (silent, in real time),\n"
    "                    file:PATH (render to a .wav, .flac or .ogg file, or\n"
    "                    what was played to a .mid, .svg, .json, .grub or a\n"
    "                    playing .html page), speaker (the PC speaker;\n"
    "                    speaker:PATH for its device, a file or FIFO)\n"
    "  ZORVELIN_VOLUME   the speaker's level, 0 to 100 percent (100)\n"
    "  ZORVELIN_SPEAKER  the speaker model: ideal or unset (the exact square\n"
    "                    wave, the default), cone (a PC's small speaker in\n"
    "                    its case, 120 Hz to 4.3 kHz), piezo (a piezo\n"
    "                    beeper, a resonance at 2.5 kHz with Q 4), or a\n"
    "                    chain of Butterworth filters\n"
    "                    hpf:ORDER:HZ,lpf:ORDER:HZ (orders 1 to 16, 10 to\n"
    "                    20000 Hz)\n"
    "  ZORVELIN_HINTS    0, off, no or false turns the hints on standard\n"
    "                    error off\n"
    "  NO87              when set, floating-point work is done in software\n"
    "  SDL_AUDIODRIVER   SDL2's audio driver (pipewire, pulseaudio, alsa ...)\n"
    "  AUDIODEV          the device, for SDL2 drivers that take one\n"
    "  SDL_DISKAUDIOFILE the file SDL2's disk driver writes (sdlaudio.raw)\n"
    "\n"
    "The manual: man zorvelin (docs/zorvelin.1 in the sources).\n";

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_ZORVELIN_HELP_H_
