// Raw DEFLATE (RFC 1951) with the fixed Huffman codes only, and base64: the
// song page carries its piano roll this way, as the drawing repeats itself
// row after row and note after note. The page inflates it with a few lines
// of its own script, which need only the fixed codes.
#ifndef ZORVELIN_SOUND_DEFLATE_H_
#define ZORVELIN_SOUND_DEFLATE_H_

#include <string>
#include <string_view>

namespace zorvelin {

// One final block of fixed codes: greedy LZ77 matches over the last 32 KiB,
// the same bytes for the same input on every run.
std::string DeflateFixed(std::string_view bytes);

// Standard base64 with padding, in lines of at most `line_length`
// characters (a multiple of 4) separated by "\n".
std::string Base64Lines(std::string_view bytes, std::size_t line_length);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_DEFLATE_H_
