#pragma once
// Two SHA-1 digests fed side by side on one core, with the processor's SHA instructions.
// Their rounds form one long chain of dependent instructions, so one digest keeps the core
// waiting on each round's result; two chains that do not wait on each other run in the same
// time, and one core finishes both digests in about 1.1 times what one takes.
//
//   if (Sha1Pair::Supported()) {
//     Sha1Pair pair;
//     pair.Update(whole_file_piece, audio_part_of_it);
//     pair.Update(next_piece, {});  // either side may have no bytes in a call
//     auto [whole, audio] = pair.Final();
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pellar::splitter {

class Sha1Pair {
 public:
  // True when the processor has the instructions; a Sha1Pair is made only then.
  static bool Supported();

  Sha1Pair();
  // Feeds `first` to the first digest and `second` to the second.
  void Update(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
  // The two 20-byte digests of everything fed since the start or the last Final; resets.
  std::array<std::string, 2> Final();

  struct Lane {
    std::array<std::uint32_t, 5> state;
    std::array<std::uint8_t, 64> pending;  // a block begun and not yet full
    std::size_t pending_size;
    std::uint64_t length;  // bytes fed in all
  };

 private:
  void Reset();

  std::array<Lane, 2> lanes_;
};

}  // namespace pellar::splitter
