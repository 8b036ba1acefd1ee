// The addresses of the program's own calls into the runtime: one named place
// per call that the main routine, the song reader and the sequencer mark before
// they make it. The error report shows the mark of the call that failed, so
// these numbers are what users see; they never move with the source.
#ifndef ZORVELIN_RUNTIME_CALL_SITES_H_
#define ZORVELIN_RUNTIME_CALL_SITES_H_

#include <cstdint>

#include "runtime/error.h"

namespace zorvelin::call_site {

// The modules of the program's code.
inline constexpr uint16_t kMainModule = 0x0001;
inline constexpr uint16_t kReaderModule = 0x0002;
inline constexpr uint16_t kSequencerModule = 0x0003;

// The main routine and its error handler.
inline constexpr CodePlace kMainTakeArgument{kMainModule, 0x0075};
inline constexpr CodePlace kMainCheckArgument{kMainModule, 0x0077};
inline constexpr CodePlace kMainReadSong{kMainModule, 0x007D};
inline constexpr CodePlace kMainCopySong{kMainModule, 0x0082};
inline constexpr CodePlace kMainPlaySong{kMainModule, 0x0084};
// Every error the handler passes on is reported with this address.
inline constexpr CodePlace kHandlerRaiseAgain{kMainModule, 0x0097};

// A processor divide error is not one of the program's calls: the report
// gives the address where the runtime's divide-error handler takes it.
inline constexpr CodePlace kDivideErrorHandler{0x00FF, 0x0000};

// The song reader and its last-field procedure.
inline constexpr CodePlace kReaderStartList{kReaderModule, 0x0018};
inline constexpr CodePlace kReaderOpen{kReaderModule, 0x001A};
inline constexpr CodePlace kReaderSayParsing{kReaderModule, 0x001C};
inline constexpr CodePlace kReaderAtEnd{kReaderModule, 0x001F};
inline constexpr CodePlace kReaderReadLine{kReaderModule, 0x0023};
inline constexpr CodePlace kReaderTakeField{kReaderModule, 0x0025};
inline constexpr CodePlace kReaderAppendField{kReaderModule, 0x0028};
inline constexpr CodePlace kReaderClose{kReaderModule, 0x002D};
inline constexpr CodePlace kLastFieldHasTab{kReaderModule, 0x003B};
inline constexpr CodePlace kLastFieldNextTab{kReaderModule, 0x0041};
inline constexpr CodePlace kLastFieldCut{kReaderModule, 0x0047};

// The sequencer's pass over the value list.
inline constexpr CodePlace kSequencerSayDot{kSequencerModule, 0x0034};
inline constexpr CodePlace kSequencerFindNote{kSequencerModule, 0x0036};
inline constexpr CodePlace kSequencerFindLength{kSequencerModule, 0x0039};
inline constexpr CodePlace kSequencerFindEnd{kSequencerModule, 0x003F};
inline constexpr CodePlace kSequencerTakeNote{kSequencerModule, 0x0048};
inline constexpr CodePlace kSequencerTakeLength{kSequencerModule, 0x004F};
inline constexpr CodePlace kSequencerJoinL{kSequencerModule, 0x005E};
inline constexpr CodePlace kSequencerJoinLength{kSequencerModule, 0x0060};
inline constexpr CodePlace kSequencerJoinN{kSequencerModule, 0x0062};
inline constexpr CodePlace kSequencerJoinNote{kSequencerModule, 0x0064};
inline constexpr CodePlace kSequencerStoreString{kSequencerModule, 0x0066};
inline constexpr CodePlace kSequencerPlay{kSequencerModule, 0x006B};
inline constexpr CodePlace kSequencerRelease{kSequencerModule, 0x006D};

}  // namespace zorvelin::call_site

#endif  // ZORVELIN_RUNTIME_CALL_SITES_H_
