/*
 * Packs bytes into one block of fixed-code deflate data and, separately, turns bytes into base64
 * text. DeflateFixed walks the input once, finds earlier places through chains of equal three-byte
 * hashes, and sends either a match or a literal. Both go through LiteralOrLength, and Match adds
 * the distance; BitWriter gathers the bits into bytes. Bits leave in the order of the calls, so
 * the extra bits have to follow their own code at once.
 */
#include "sound/deflate.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zorvelin {

namespace {

// The farthest the distance table reaches: its last base, 24577, plus 13 extra bits of up to 8191
// gives 32768.
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
// How many earlier places with the same three bytes are tried: enough for
// a drawing's repeats, few enough to stay quick.
constexpr int kChainLimit = 64;
constexpr std::size_t kHashBits = 15;

constexpr std::array<uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                  1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                  4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits go out from the least significant end of each byte; Huffman codes
// are sent from their most significant bit on, as the format has it.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      Bit((value >> i) & 1u);
    }
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) {
      Bit((code >> i) & 1u);
    }
  }
  // Zero bits fill up the last byte. The text is moved out, so this is the last call on a writer.
  std::string Finish() {
    if (filled_ > 0) {
      out_ += static_cast<char>(current_);
    }
    return std::move(out_);
  }

 private:
  void Bit(uint32_t bit) {
    current_ = static_cast<uint8_t>(current_ | (bit << filled_));
    if (++filled_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      filled_ = 0;
    }
  }

  std::string out_;
  uint8_t current_ = 0;
  int filled_ = 0;
};

// The fixed literal/length code of `symbol` (0 to 287).
void LiteralOrLength(BitWriter& out, uint32_t symbol) {
  // The ranges differ in code length: 200 becomes 400 + 56 = 456 in nine bits, while 256 is seven
  // zero bits.
  if (symbol <= 143) {
    out.Code(0x30 + symbol, 8);
  } else if (symbol <= 255) {
    out.Code(0x190 + symbol - 144, 9);
  } else if (symbol <= 279) {
    out.Code(symbol - 256, 7);
  } else {
    out.Code(0xC0 + symbol - 280, 8);
  }
}

void Match(BitWriter& out, std::size_t length, std::size_t distance) {
  // Searching down from the largest base gives length 258 its own entry instead of base 227 with
  // 31 extra. Length 12 stops at base 11: symbol 265, then one extra bit of 1.
  std::size_t code = kLengthBase.size() - 1;
  while (kLengthBase[code] > length) {
    --code;
  }
  LiteralOrLength(out, static_cast<uint32_t>(257 + code));
  out.Bits(static_cast<uint32_t>(length - kLengthBase[code]),
           kLengthExtra[code]);
  std::size_t dcode = kDistanceBase.size() - 1;
  while (kDistanceBase[dcode] > distance) {
    --dcode;
  }
  out.Code(static_cast<uint32_t>(dcode), 5);
  out.Bits(static_cast<uint32_t>(distance - kDistanceBase[dcode]),
           kDistanceExtra[dcode]);
}

uint32_t Hash(std::string_view bytes, std::size_t at) {
  const uint32_t three =
      static_cast<uint8_t>(bytes[at]) |
      static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
      static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16;
  // The product wraps at 32 bits and its top 15 index the head table. Different triples can share
  // a slot, so a candidate is still compared byte by byte.
  return (three * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::string DeflateFixed(std::string_view bytes) {
  BitWriter out;
  out.Bits(1, 1);  // the final block
  out.Bits(1, 2);  // of fixed codes
  // The latest place of each hash, and for each place the one before it
  // with the same hash; -1 for none.
  std::vector<int64_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<int64_t> previous(bytes.size(), -1);
  auto insert = [&](std::size_t at) {
    // The last two places have no three bytes to hash and stay out of the chains.
    if (at + kMinMatch <= bytes.size()) {
      const uint32_t hash = Hash(bytes, at);
      previous[at] = head[hash];
      head[hash] = static_cast<int64_t>(at);
    }
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (at + kMinMatch <= bytes.size()) {
      const std::size_t limit = std::min(kMaxMatch, bytes.size() - at);
      int64_t candidate = head[Hash(bytes, at)];
      for (int tries = 0; candidate >= 0 && tries < kChainLimit; ++tries) {
        const auto from = static_cast<std::size_t>(candidate);
        // A chain runs from the newest place to the oldest, so the rest of it lies farther away
        // still.
        if (at - from > kWindow) {
          break;
        }
        std::size_t length = 0;
        // The earlier copy may run into the bytes being matched: in "aaaa" the match at place 1
        // has distance 1 and length 3.
        while (length < limit && bytes[from + length] == bytes[at + length]) {
          ++length;
        }
        // A tie keeps the nearer place, whose distance needs no more extra bits.
        if (length > best_length) {
          best_length = length;
          best_distance = at - from;
          if (length == limit) {
            break;
          }
        }
        candidate = previous[from];
      }
    }
    // Places that merely share a hash can leave a length below 3, which has no length code.
    if (best_length >= kMinMatch) {
      Match(out, best_length, best_distance);
      // Places inside the match are entered too, so that later matches can start from them.
      for (std::size_t i = 0; i < best_length; ++i) {
        insert(at + i);
      }
      at += best_length;
    } else {
      LiteralOrLength(out, static_cast<uint8_t>(bytes[at]));
      insert(at);
      ++at;
    }
  }
  LiteralOrLength(out, 256);  // the end of the block
  return out.Finish();
}

std::string Base64Lines(std::string_view bytes, std::size_t line_length) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t in_line = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]))
                     << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    }
    if (i + 2 < bytes.size()) {
      group |= static_cast<uint8_t>(bytes[i + 2]);
    }
    // Breaking before a group leaves no line feed at the end. The test is for equality, hence the
    // multiple of 4.
    if (in_line == line_length) {
      text += '\n';
      in_line = 0;
    }
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    // A missing byte counts as zero in the group and shows as padding: "M" alone gives "TQ==".
    text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    in_line += 4;
  }
  return text;
}

}  // namespace zorvelin
